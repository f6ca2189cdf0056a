#pragma once
// The process-wide quit signal. Once the application has decided to quit,
// long work (requests in flight, a sign-in waiting for the browser, the
// hourly update sleep) ends early instead of holding the exit.
#include <chrono>

namespace quilmark::quit {

// Raises the signal (once and for all) and wakes every sleeper.
void request();
bool requested();

// Sleeps for `d`; false at once, or as soon as, the quit signal is raised.
bool sleep_for(std::chrono::milliseconds d);

}  // namespace quilmark::quit
