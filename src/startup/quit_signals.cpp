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

gboolean on_quit_signal(gpointer data) {
    const int signal = GPOINTER_TO_INT(data);
    // From here on the signals end the process as they would without us,
    // however busy the main loop is with the quit.
    for (Watch& w : watches) {
        if (!w.source) continue;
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
