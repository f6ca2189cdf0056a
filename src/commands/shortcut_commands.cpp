/*
 * Keeps the global hotkeys in line with the settings and reports on them. sync_global_shortcuts
 * holds the registered-shortcuts lock for the whole pass and reads a settings copy. It unregisters
 * what is no longer wanted, registers what is missing, then publishes a ShortcutStatus under its
 * own lock. shortcut_status and print_screen_state read that status back for the pages.
 * handle_shortcut starts a capture on each key press, and use_win_shift_s stores the
 * take_win_shift_s setting before triggering a sync through the hooks.
 */
#include "commands/shortcut_commands.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "capture/capture_session.hpp"
#include "hotkeys/registrar.hpp"
#include "shell/shell.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::commands {

using hotkeys::Shortcut;

namespace {

// Linear search by Shortcut equality.
bool contains(const std::vector<Shortcut>& list, const Shortcut& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

void sync_global_shortcuts(AppState& state) {
    std::unique_lock registered_lock(state.registered_shortcuts.lock);
    std::vector<Shortcut>& registered = state.registered_shortcuts.value;
    const Settings settings = state.settings.copy();

    // What the settings want, in this order, each shortcut once.
    std::vector<Shortcut> wanted;
    // Parses one shortcut text and adds it to wanted unless it is already there. An unreadable
    // text is not wanted and leaves its slot empty. A capture shortcut equal to a fixed one is
    // registered once, and both status flags report it.
    auto want = [&](const std::string& text) {
        auto value = hotkeys::parse(text);
        if (value && !contains(wanted, *value)) wanted.push_back(*value);
        return value;
    };
    const std::optional<Shortcut> capture = want(settings.capture_shortcut);
    std::optional<Shortcut> print_screen, win_shift_s;
    if (settings.print_screen_capture) print_screen = want(kPrintScreenShortcut);
    if (settings.take_win_shift_s) win_shift_s = want(kWinShiftSShortcut);

    // On failure the shortcut stays in registered, so a later sync tries to unregister it again.
    auto unregister = [&](const Shortcut& s) {
        auto done = hotkeys::unregister_shortcut(s);
        if (done) std::erase(registered, s);
        else std::fprintf(stderr, "hotkey unregister failed: %s\n", done.error().display().c_str());
    };

    // The shortcut that served the capture so far, when the settings no longer
    // want it: it stays registered until the new capture shortcut is, so that
    // a refused (or unreadable) choice never leaves the user without one.
    std::optional<Shortcut>& in_use = state.capture_shortcut_in_use;
    std::optional<Shortcut> held;
    // Example: the capture moves from A to B, and A was in use and registered, so A is held. If B
    // then fails to register, A keeps working and stays in_use.
    if (in_use && !contains(wanted, *in_use) && contains(registered, *in_use)) held = in_use;

    // Iterates a copy because unregister erases from registered.
    for (const Shortcut& s : std::vector<Shortcut>(registered))
        if (!contains(wanted, s) && s != held) unregister(s);

    // Registered in wanted's order: the capture shortcut first, then the enabled fixed ones.
    for (const Shortcut& s : wanted) {
        if (contains(registered, s)) continue;
        auto done = hotkeys::register_shortcut(s);
        if (done) registered.push_back(s);
        else std::fprintf(stderr, "hotkey registration failed: %s\n", done.error().display().c_str());
    }

    // Only once the new capture shortcut is registered is the held one released. If it failed and
    // nothing was held, in_use is cleared.
    if (capture && contains(registered, *capture)) {
        in_use = capture;
        if (held) unregister(*held);
    } else if (!held) {
        in_use.reset();
    }

    ShortcutStatus status;
    // Each flag is true only when the setting wants that shortcut and it is registered now.
    status.capture = capture && contains(registered, *capture);
    status.print_screen = print_screen && contains(registered, *print_screen);
    status.win_shift_s = win_shift_s && contains(registered, *win_shift_s);
    // The status lock is taken while the registered-shortcuts lock is still held.
    std::unique_lock status_lock(state.shortcut_state.lock);
    state.shortcut_state.value = status;
}

void handle_shortcut(shell::App& app, const Shortcut&, bool pressed) {
    // Key releases are ignored; each press starts a capture.
    if (!pressed) return;
    auto started = windows_mgr::start_capture(app);
    if (!started) {
        const std::string text = started.error().display();
        std::fprintf(stderr, "no se ha podido abrir el overlay: %s\n", text.c_str());
        // The failure goes both to stderr and to the app, with the same display text.
        capture::report_capture_failure(app, text);
    }
}

std::string shortcut_status(AppState& state) {
    const ShortcutStatus s = state.shortcut_state.copy();
    nlohmann::ordered_json out;
    out["capture"] = s.capture;
    out["printScreen"] = s.print_screen;
    out["winShiftS"] = s.win_shift_s;
    return out.dump();
}

std::string print_screen_state(AppState& state) {
    bool enabled = false, active = false;
    {
        // Both values are read under shared locks held together, so the pair comes from one
        // moment.
        std::shared_lock settings_lock(state.settings.lock);
        std::shared_lock status_lock(state.shortcut_state.lock);
        enabled = state.settings.value.print_screen_capture;
        active = state.shortcut_state.value.print_screen;
    }
    nlohmann::ordered_json out;
    out["enabled"] = enabled;
    out["active"] = active;
    // Reported as true whatever the settings hold.
    out["takenByWindows"] = true;
    return out.dump();
}

// Only enabling is handled; disabling answers Unsupported. Enabling succeeds only when the setting
// is already on and its disabled_hotkeys_restore text contains an S in either case; otherwise it
// answers Unsupported with no change. Example: a restore text "xs" passes, while an absent restore
// fails.
Result<bool> use_win_shift_s(AppState& state, bool enabled, const SettingsHooks& hooks) {
    Settings copy = state.settings.copy();
    if (!enabled) return AppError::unsupported();
    std::optional<std::string> restore;
    if (copy.take_win_shift_s && copy.disabled_hotkeys_restore) restore = copy.disabled_hotkeys_restore;
    const std::string text = restore.value_or("");
    const bool has_s = std::any_of(text.begin(), text.end(),
                                   [](unsigned char c) { return std::toupper(c) == 'S'; });
    if (!has_s) return AppError::unsupported();

    copy.take_win_shift_s = true;
    copy.disabled_hotkeys_restore = restore;
    {
        std::unique_lock lock(state.settings.lock);
        // The record is stored in memory before the save is attempted.
        state.settings.value = copy;
    }
    auto saved = hooks.save ? hooks.save(copy) : settings::save_settings(copy);
    if (!saved) return saved.take_error();
    // The sync runs only after a successful save.
    if (hooks.sync_global_shortcuts) hooks.sync_global_shortcuts();
    return true;
}

void register_shortcut_commands(Registry& registry, const SettingsHooks& hooks) {
    registry.add("shortcut_status", Kind::Async,
                 [](const Call& c) -> Result<Reply> { return Reply::json(shortcut_status(*c.state)); });
    registry.add("print_screen_state", Kind::Async,
                 [](const Call& c) -> Result<Reply> { return Reply::json(print_screen_state(*c.state)); });
    // This desktop has no system Print Screen tool to hand the key over from.
    registry.add("use_print_screen", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto enabled = c.arg<bool>("enabled");
        if (!enabled) return enabled.take_error();
        // The argument is still checked, so a malformed call reports that error instead of
        // Unsupported.
        return AppError::unsupported();
    });
    registry.add("use_win_shift_s", Kind::Async, [hooks](const Call& c) -> Result<Reply> {
        auto enabled = c.arg<bool>("enabled");
        if (!enabled) return enabled.take_error();
        auto done = use_win_shift_s(*c.state, *enabled, hooks);
        if (!done) return done.take_error();
        return Reply::json("true");
    });
}

}  // namespace quilmark::commands
