/*
 * Cuts a thread name to whole UTF-8 sequences within 15 bytes, then names the calling thread with
 * it.
 */
#include "core/thread_name.hpp"

#include <pthread.h>

#include "core/text.hpp"

namespace quilmark {

std::string kernel_thread_name(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        size_t start = i;
        text::next_code_point(name, i);
        // A sequence ending past byte 15 is dropped whole: quilmark-monitoring gives
        // quilmark-monito.
        if (i > 15) break;
        out.append(name.substr(start, i - start));
    }
    return out;
}

void set_current_thread_name(std::string_view name) {
    pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
}

}  // namespace quilmark
