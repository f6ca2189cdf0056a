#pragma once
// The GLib main loop owns every window, web view, menu and the clipboard.
// Other threads hand it work with post (fire and forget) or post_and_wait.
#include <functional>

namespace quilmark::mainloop {

// True on the thread that runs (owns) the default main context.
bool is_main_thread();

// Queues `fn` on the main loop. When the loop never runs, `fn` is destroyed
// unrun (with everything it owns) at the latest at process end.
void post(std::function<void()> fn);

// Runs `fn` on the main loop and waits for it to finish; runs it inline when
// already on the main thread. Never call it while holding a lock that main
// loop code may take.
void post_and_wait(const std::function<void()>& fn);

}  // namespace quilmark::mainloop
