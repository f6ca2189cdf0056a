#pragma once
// Start-up, the application builder's handlers and the setup hook.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "core/result.hpp"
#include "shell/shell.hpp"

namespace quilmark::startup {

// Set when a quit had to wait for a recording to stop.
extern std::atomic<bool> quit_pending;

// The program's entry: --crono, the configuration on an 8 MiB stack, the
// application with its handlers, and the event loop. Returns the exit code.
int run(int argc, char** argv);

// Whether the arguments switch the timing log on: an argument exactly "--crono".
bool wants_crono(const std::vector<std::string>& args);

// The data, configuration and working folders are one process's at a time,
// from before anything in them is read or tidied until the process ends. An
// instance that is ending lets go as its process ends, which this start waits
// for; one that runs on without having taken this start's command line (it
// has another session bus, or none) keeps them, and this start ends at once
// with a message and status 1, having touched nothing.
void hold_own_folders(const std::filesystem::path& work);

// The setup hook, run once while the application is built.
Status setup_app(shell::App& app);

// Removes the entries of `sessions` last modified more than 86,400 s before
// `now`; entries whose status cannot be read, or dated in the future, stay.
void sweep_sessions(const std::filesystem::path& sessions, std::chrono::system_clock::time_point now);

// What start-up does to the folders of the application's own files: the
// working, data and configuration folders are tightened to the user alone
// (a link the user made to one of them leads to its folder, no link inside
// is followed), and the leftovers of cut-short writes are removed from the
// data and configuration folders; from the save folder, only write_atomic's
// own temporary files are.
void tidy_own_folders(const std::filesystem::path& work, const std::filesystem::path& save_directory);

// The command registry with every command whose body this build has.
commands::Registry build_registry(shell::App& app);

// Setup steps: the shortcut handler and the first synchronisation of the
// global shortcuts; the tray icon with its menu in the user's language.
void install_global_shortcuts(shell::App& app);
Status install_tray(shell::App& app);

// The tray's menu events: the four actions reach commands::handle_tray_action.
void handle_menu_event(shell::App& app, const std::string& id);

// --capture starts a capture; any other launch shows the settings window.
void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
void handle_window_event(shell::Window& window, shell::WindowEvent& event);
void handle_run_event(shell::App& app, shell::ExitRequest& request);
bool handle_invoke(shell::App& app, const commands::Registry& registry, shell::Invoke&& invoke);

}  // namespace quilmark::startup
