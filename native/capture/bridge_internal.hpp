#pragma once
// Shared between the bridge's source files.

typedef struct _XDisplay Display;

namespace quilmark::capture_bridge {

// The calling thread is the recorded main thread or owns GLib's default context.
bool on_main_thread();

// Runs `fn` with the bridge's own Xlib connection and its root window, under
// the bridge's lock; false when the server cannot be reached.
bool with_connection(void (*fn)(void* context, ::Display* dpy, unsigned long root), void* context);

}  // namespace quilmark::capture_bridge
