/*
 * Screen-capture bridge: plain C functions over the X server (XRandR monitors,
 * MIT-SHM images of the root window, EWMH work areas) and PulseAudio.
 *
 * Coordinates are global display points with a top-left origin. One point is
 * one pixel unless the desktop sets a whole-number scale through GDK_SCALE,
 * in which case a point is that many pixels (as GTK sees the screen).
 *
 * The bridge owns its own connection to the X server (opened on first use,
 * used under one lock), never the toolkit's. Every function may be called from
 * any thread, except where stated otherwise.
 */
#ifndef QUILMARK_CAPTURE_H
#define QUILMARK_CAPTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of quilmark_capture_rgba. */
enum {
    QUILMARK_CAPTURE_OK = 0,
    QUILMARK_CAPTURE_NO_PERMISSION = 1, /* never answered on X11: there is no such permission */
    QUILMARK_CAPTURE_NO_DISPLAY = 2,    /* no display holds the whole rectangle, or its bounds are empty */
    QUILMARK_CAPTURE_TIMEOUT = 3,       /* no picture within 10 seconds */
    QUILMARK_CAPTURE_FAILED = 4,        /* no X server, the image request failed, or no memory */
    QUILMARK_CAPTURE_INVALID = 5,       /* not finite, not positive, a side above 16384 px or above 1e8 px */
    QUILMARK_CAPTURE_MAIN_THREAD = 6    /* called on the main loop's thread */
};

/* Microphone authorization status values. */
enum {
    QUILMARK_MIC_NOT_DETERMINED = 0,
    QUILMARK_MIC_RESTRICTED = 1,
    QUILMARK_MIC_DENIED = 2,
    QUILMARK_MIC_AUTHORIZED = 3
};

/*
 * Takes one picture of the rectangle (x, y, width, height). Stores null, 0, 0, 0
 * into the outputs first; on code 0 stores a malloc'd buffer of width x height
 * pixels, 4 bytes each (R, G, B, A; alpha premultiplied, here always 255), rows
 * top to bottom without padding, its byte count and its pixel size. Free the
 * buffer with quilmark_capture_free. Blocks for at most 10 seconds; answers 6
 * on the main thread (see quilmark_capture_set_main_thread).
 */
int32_t quilmark_capture_rgba(double x, double y, double width, double height, uint8_t** out_pixels,
                              intptr_t* out_len, uint32_t* out_width, uint32_t* out_height);

/*
 * Where quilmark_capture_rgba_into puts a picture: storage of the caller's.
 * storage(context, width, height, len) is called at most once, once the
 * picture's pixel size is known, and returns where to write its len bytes (at
 * least that many), or null to give up. written(context, pixels, count), when
 * not null, is called for each run of `count` pixels as soon as it is in place,
 * from several threads at once for runs that never overlap; together the runs
 * cover the picture once.
 */
typedef struct quilmark_capture_sink {
    void* context;
    uint8_t* (*storage)(void* context, uint32_t width, uint32_t height, intptr_t len);
    void (*written)(void* context, uint8_t* pixels, intptr_t count);
} quilmark_capture_sink;

/*
 * Same as quilmark_capture_rgba, except that the pixels are written into the
 * sink's storage instead of a buffer of the bridge's, on other threads while
 * this call waits. On code 0, *out_pixels is what storage returned; a null
 * answer makes the capture fail with 4. Once this returns, whatever the code
 * (a timeout included), nothing is written into the storage and no function
 * of the sink is called any more. Never pass the storage to
 * quilmark_capture_free. Answers 5 when sink or its storage is null.
 */
int32_t quilmark_capture_rgba_into(double x, double y, double width, double height,
                                   const quilmark_capture_sink* sink, uint8_t** out_pixels, intptr_t* out_len,
                                   uint32_t* out_width, uint32_t* out_height);

/* Releases a buffer of quilmark_capture_rgba; null is accepted. */
void quilmark_capture_free(void* pixels);

/*
 * When (x, y, width, height) equals the bounds of a display, writes its visible
 * frame (the area not covered by panels and docks, in global points) into
 * out[0..3] as x, y, width, height and returns 1; otherwise returns 0 and leaves
 * out untouched. The frame comes from the desktop's _GTK_WORKAREAS_D<n>, else
 * _NET_WORKAREA cut to the display; without either it is the display bounds.
 */
int32_t quilmark_visible_frame(double x, double y, double width, double height, double* out);

/*
 * Same lookup; the height of the strip between the top of the display and the
 * top of its visible frame, rounded up to a whole point, never negative;
 * -1.0 when no display has exactly these bounds.
 */
double quilmark_scroll_top_inset(double x, double y, double width, double height);

/* 3 (authorized) when the sound server has a default source, else 2 (denied). */
int32_t quilmark_microphone_status(void);

/* -1 on the main thread; otherwise the status (already decided here). */
int32_t quilmark_microphone_request(void);

/*
 * Records the calling thread as the application's main thread, the one that
 * runs the main loop and must never block on a capture. Call it once, on that
 * thread, at start. Besides the recorded thread, a thread that currently owns
 * GLib's default main context counts as the main thread.
 */
void quilmark_capture_set_main_thread(void);

/* One display of the active display list. */
typedef struct quilmark_display {
    double x, y, width, height;    /* bounds in global points */
    uint32_t pixel_width;          /* current mode, in pixels */
    uint32_t pixel_height;
    uint32_t model;                /* EDID product code of its output, 0 when none */
    int32_t is_primary;            /* the primary monitor; the first one when none is */
} quilmark_display;

/*
 * The identifiers of the active displays in the server's order, at most
 * max_count of them. Returns 0 on success; 1 when the X server cannot be
 * reached; 2 when it offers no monitor list (RandR before 1.5).
 */
int32_t quilmark_active_displays(uint32_t* ids, uint32_t max_count, uint32_t* out_count);

/* Describes the display with this identifier: 1 and fills out, or 0 when it is gone. */
int32_t quilmark_display_describe(uint32_t id, quilmark_display* out);

/* Flags of a listed window. */
#define QUILMARK_WINDOW_DESKTOP_OR_DOCK 1 /* a desktop or a dock/panel */
#define QUILMARK_WINDOW_HIDDEN 2          /* minimised or otherwise not shown */

/* Called once per top-level window, front to back: its title (UTF-8, may be
 * empty), its bounds with the window manager's frame in global points, the
 * owning process (-1 when unknown) and its flags. */
typedef void (*quilmark_window_fn)(void* context, const char* title, double x, double y, double width,
                                   double height, int64_t pid, int32_t flags);

/*
 * Lists the top-level windows on screen, front to back: the window manager's
 * _NET_CLIENT_LIST_STACKING (reversed) with _NET_FRAME_EXTENTS, or, without a
 * window manager, the mapped children of the root window that are not
 * override-redirect. Returns 1 when listed, 0 when the server cannot be reached.
 */
int32_t quilmark_window_list(quilmark_window_fn fn, void* context);

/* The pointer in global points (rounded down): 1 and fills x and y, else 0. */
int32_t quilmark_pointer_location(int32_t* x, int32_t* y);

#ifdef __cplusplus
}
#endif

#endif /* QUILMARK_CAPTURE_H */
