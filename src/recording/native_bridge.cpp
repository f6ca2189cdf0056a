// The recording thread's bridge table filled with the real native functions.
#include "quilmark_capture.h"
#include "quilmark_recording.h"
#include "recording/recorder.hpp"

namespace quilmark::recording {

NativeBridge real_bridge() {
    NativeBridge b;
    b.start = quilmark_record_start;
    b.status = quilmark_record_status;
    b.stop = quilmark_record_stop;
    b.release = quilmark_record_release;
    b.microphone_status = quilmark_microphone_status;
    b.microphone_request = quilmark_microphone_request;
    return b;
}

}  // namespace quilmark::recording
