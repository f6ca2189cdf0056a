#include "startup/quit_signals.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <iterator>

namespace quilmark::startup {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGHUP, SIGINT};

struct Watch {
    int signal = 0;
    guint source = 0;
};
Watch watches[std::size(kQuitSignals)];
shell::App* quitting = nullptr;

const char* signal_name(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "SIGINT";
    }
}

bool ignored_at_start(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The signal that asked for the quit; 0 before one did.
int quit_signal = 0;

// The first signal runs the quit. Only that same signal again ends the process
// at once, as it would without us, however busy the main loop is with the
// quit (Ctrl+C pressed again, a second SIGTERM). Another of the three during
// the quit is ignored: a session's stop sends SIGTERM and then SIGHUP to
// every process it holds, and the SIGHUP must not cut short the save of a
// recording; the session's own SIGKILL after its stop timeout stays the outer
// bound.
gboolean on_quit_signal(gpointer data) {
    const int signal = GPOINTER_TO_INT(data);
    if (quit_signal != 0) {
        std::fprintf(stderr, "quit: %s ignored, the quit asked by %s runs\n", signal_name(signal),
                     signal_name(quit_signal));
        std::fflush(stderr);
        return G_SOURCE_CONTINUE;
    }
    quit_signal = signal;
    for (Watch& w : watches) {
        if (!w.source || w.signal != signal) continue;
        g_source_remove(w.source);
        w.source = 0;
        std::signal(w.signal, SIG_DFL);
    }
    std::fprintf(stderr, "quit: %s received\n", signal_name(signal));
    std::fflush(stderr);
    if (quitting) quitting->exit(0);
    return G_SOURCE_REMOVE;
}

}  // namespace

void quit_on_signals(shell::App& app) {
    quitting = &app;
    for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
        const int signal = kQuitSignals[i];
        if (watches[i].source || ignored_at_start(signal)) continue;
        watches[i] = {signal, g_unix_signal_add(signal, on_quit_signal, GINT_TO_POINTER(signal))};
    }
}

}  // namespace quilmark::startup
