/*
 * The recording bridge: records one region of one display into one movie
 * file (a segment) with the region's picture and, when asked, system audio
 * and the microphone. Each function writes its message into the caller's
 * buffer: at most capacity - 1 bytes of UTF-8 and a NUL byte (nothing when the
 * capacity is 0).
 */
#ifndef QUILMARK_RECORDING_H
#define QUILMARK_RECORDING_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One started recording; the caller holds it until quilmark_record_release. */
typedef struct quilmark_recording quilmark_recording;

/*
 * Starts recording the region (global display points) into `path` and waits
 * up to 20 s for the first frame. 0 and *out_handle on success; 1 and a
 * message otherwise (*out_handle stays null). Never call it on the main thread.
 */
int32_t quilmark_record_start(double x, double y, double width, double height, const char* path, bool system_audio,
                              bool microphone, bool show_cursor, quilmark_recording** out_handle, char* message,
                              size_t capacity);

/* 0 while recording without failure; 1 and the failure, or "录屏会话已结束" once finished. */
int32_t quilmark_record_status(quilmark_recording* handle, char* message, size_t capacity);

/* Stops and finishes the movie (up to 20 s): 0 when it is written; 1 and a message. */
int32_t quilmark_record_stop(quilmark_recording* handle, char* message, size_t capacity);

/* Stops when still running and gives the handle back; null is accepted. */
void quilmark_record_release(quilmark_recording* handle);

#ifdef __cplusplus
}
#endif

#endif /* QUILMARK_RECORDING_H */
