#pragma once
// Shared between the bridge's source files.

namespace quilmark::capture_bridge {

// The calling thread is the recorded main thread or owns GLib's default context.
bool on_main_thread();

}  // namespace quilmark::capture_bridge
