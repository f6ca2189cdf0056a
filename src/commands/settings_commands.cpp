/*
 * Implements the settings commands. Each writer takes the settings lock and saves a candidate
 * record, through the hooks' save or the default saver. Only after that save does it store the
 * record in AppState; the capture flow is the exception. Follow-up effects run once the lock is
 * released: re-registering shortcuts, relabelling the tray or announcing a new ratio.
 * register_settings_commands binds these functions to named page commands, and each command checks
 * its arguments before calling.
 */
#include "commands/settings_commands.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "styles/valid_ratio.hpp"

namespace quilmark::commands {

namespace {
// A set save hook replaces the default saver entirely; the default runs only when the hook is
// empty.
Status save_with(const SettingsHooks& hooks, const Settings& s) {
    return hooks.save ? hooks.save(s) : settings::save_settings(s);
}
}  // namespace

std::string get_settings(AppState& state) { return settings::serialize_settings(state.settings.copy()); }

// Saves and stores the incoming record with the stored ratio and style kept, so a failed save
// leaves the state untouched. Returns the record as stored. Shortcut sync runs when asked or when
// any of the three shortcut fields changed. Example: retry_shortcuts false and only the language
// changed skips the sync but relabels the tray.
Result<Settings> set_settings(AppState& state, Settings incoming, bool retry_shortcuts, const SettingsHooks& hooks) {
    Settings old;
    {
        std::unique_lock lock(state.settings.lock);
        old = state.settings.value;
        // This command never changes the ratio or the style.
        incoming.ai_output_ratio = old.ai_output_ratio;
        incoming.ai_style = old.ai_style;
        // The save happens while the lock is held, so no other writer can come between the save
        // and the store.
        auto saved = save_with(hooks, incoming);
        if (!saved) return saved.take_error();
        state.settings.value = incoming;
    }
    // Compared against the previous record taken under the lock; the hooks below run after the
    // lock is released.
    if (retry_shortcuts || incoming.capture_shortcut != old.capture_shortcut ||
        incoming.print_screen_capture != old.print_screen_capture ||
        incoming.take_win_shift_s != old.take_win_shift_s) {
        if (hooks.sync_global_shortcuts) hooks.sync_global_shortcuts();
    }
    // Every change is applied before the answer, including when the answer
    // is Unsupported because of startWithWindows.
    Status relabel;
    if (incoming.language != old.language && hooks.relabel_tray) relabel = hooks.relabel_tray();
    // Checked before the relabel error, so a start_with_windows change answers Unsupported even
    // when relabelling also failed.
    if (incoming.start_with_windows != old.start_with_windows) return AppError::unsupported();
    if (!relabel) return relabel.take_error();
    return incoming;
}

Status set_capture_flow(AppState& state, CaptureFlow flow, const SettingsHooks& hooks) {
    std::unique_lock lock(state.settings.lock);
    // The record keeps the new flow even when the save fails.
    state.settings.value.capture_flow = flow;
    return save_with(hooks, state.settings.value);
}

Result<std::string> set_ai_output_ratio(AppState& state, const std::string& ratio, const SettingsHooks& hooks) {
    // The ratio is checked before any lock is taken; an invalid one changes nothing and emits
    // nothing.
    if (!styles::valid_ratio(ratio)) return AppError::msg("不支持的输出比例");
    {
        std::unique_lock lock(state.settings.lock);
        // Works on a copy so the stored record changes only after the save succeeds.
        Settings copy = state.settings.value;
        copy.ai_output_ratio = ratio;
        auto saved = save_with(hooks, copy);
        if (!saved) return saved.take_error();
        state.settings.value = std::move(copy);
    }
    // Emitted only after a successful save, with the lock already released.
    if (hooks.emit_output_ratio) hooks.emit_output_ratio(ratio);
    return ratio;
}

void register_settings_commands(Registry& registry, const SettingsHooks& hooks) {
    registry.add("get_settings", Kind::Async, [](const Call& c) -> Result<Reply> {
        return Reply::json(get_settings(*c.state));
    });
    registry.add("set_settings", Kind::Async, [hooks](const Call& c) -> Result<Reply> {
        auto s = c.arg<Settings>("settings");
        if (!s) return s.take_error();
        // retryShortcuts is optional and absent means false, but a value that cannot be read fails
        // the whole command.
        auto retry = c.opt_arg<bool>("retryShortcuts");
        if (!retry) return retry.take_error();
        auto stored = set_settings(*c.state, std::move(*s), retry->value_or(false), hooks);
        if (!stored) return stored.take_error();
        // Answers the record as stored, so the page sees the ratio and style this command kept.
        return Reply::json(settings::serialize_settings(*stored));
    });
    registry.add("set_capture_flow", Kind::Async, [hooks](const Call& c) -> Result<Reply> {
        auto flow = c.arg<CaptureFlow>("flow");
        if (!flow) return flow.take_error();
        auto s = set_capture_flow(*c.state, *flow, hooks);
        if (!s) return s.take_error();
        return Reply::null();
    });
    registry.add("set_ai_output_ratio", Kind::Async, [hooks](const Call& c) -> Result<Reply> {
        auto ratio = c.arg<std::string>("ratio");
        if (!ratio) return ratio.take_error();
        auto r = set_ai_output_ratio(*c.state, *ratio, hooks);
        if (!r) return r.take_error();
        return Reply::json(nlohmann::json(*r).dump());
    });
    // No window material on this desktop: the call answers false.
    registry.add("set_settings_material", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto enabled = c.arg<bool>("enabled");
        if (!enabled) return enabled.take_error();
        auto dark = c.arg<bool>("dark");
        if (!dark) return dark.take_error();
        // The arguments and the calling window are still required, so a malformed call fails
        // instead of answering false.
        auto window = c.window();
        if (!window) return window.take_error();
        return Reply::json("false");
    });
}

}  // namespace quilmark::commands
