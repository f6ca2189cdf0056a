#pragma once
// The quilmark executable's own start, before anything of the application is
// loaded: a start while the application already runs hands its command line
// over and ends, having loaded GLib and GIO only; any other start loads the
// application (GTK, WebKit and the rest) into this process and runs it.
#include <optional>
#include <string>
#include <string_view>

namespace quilmark::launcher {

// Hands `argv` to the instance registered on the session bus as `identifier`,
// as GApplication's remote side does: org.gtk.Application.CommandLine on the
// identifier's object path, with the working folder in the platform data and
// a command-line object whose Print and PrintError reach this process's
// output and error output. Waits for the instance's answer and returns it as
// this process's exit status (1, with the error on the error output, when
// the call fails). Nothing when no instance runs or there is no session bus:
// then this start is a first one.
std::optional<int> hand_over(std::string_view identifier, int argc, char** argv);

// GApplication's object path for an identifier: "/" and the identifier with
// its dots as slashes and its dashes as underscores.
std::string object_path(std::string_view identifier);

// Loads the application library and runs its entry with `argv`; answers its
// exit status. When the library cannot be loaded, says why on the error
// output and answers 127.
int run_application(int argc, char** argv);

}  // namespace quilmark::launcher
