#pragma once
// The settings commands: get_settings, set_settings, set_capture_flow,
// set_ai_output_ratio and set_settings_material. Every write of the record
// happens under the exclusive settings lock and saves the whole file through
// storage::write_atomic while that lock is held.
#include <functional>
#include <string>

#include "commands/registry.hpp"
#include "app_state/state.hpp"

namespace quilmark::commands {

// What set_settings and set_ai_output_ratio act on beyond the record. A hook
// left empty is a step this build does not have.
struct SettingsHooks {
    std::function<void()> sync_global_shortcuts;
    std::function<Status()> relabel_tray;
    std::function<void(const std::string& ratio)> emit_output_ratio;
    // Saves the record (settings::save_settings unless replaced).
    std::function<Status(const Settings&)> save;
};

std::string get_settings(AppState& state);
Result<Settings> set_settings(AppState& state, Settings incoming, bool retry_shortcuts, const SettingsHooks& hooks);
Status set_capture_flow(AppState& state, CaptureFlow flow, const SettingsHooks& hooks);
Result<std::string> set_ai_output_ratio(AppState& state, const std::string& ratio, const SettingsHooks& hooks);

// Registers the five commands with their argument readers.
void register_settings_commands(Registry& registry, const SettingsHooks& hooks);

}  // namespace quilmark::commands
