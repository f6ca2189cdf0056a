#pragma once
// Quitting when the system asks: a log-out or shutdown (SIGTERM, SIGHUP) or
// Ctrl+C in a terminal (SIGINT) runs the application's own Quit, as the
// tray's Quit item does, so a recording is stopped and saved first and the
// clipboard handed to the clipboard manager.
#include "shell/shell.hpp"

namespace quilmark::startup {

// Turns the three signals into main-loop events (nothing runs inside a
// signal handler) that ask `app` to exit with status 0. A signal the process
// was started with ignored (nohup) stays ignored. After the first one, that
// signal has its default effect again: the same signal while the quit's work
// runs ends the process at once; another of the three is ignored (a session's
// stop sends SIGTERM, then SIGHUP). Main thread, once, in the primary
// instance only.
void quit_on_signals(shell::App& app);

}  // namespace quilmark::startup
