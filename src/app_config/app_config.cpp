/*
 * Builds the application configuration from constants and build macros, and answers two lookups
 * against it. generate_context fills a Context, taking the policy text from
 * content_security_policy, the grants from access_table and the pages from embedded_assets.
 * AssetTable::find binary-searches the path-sorted page table. command_allowed looks for grants
 * that list a command and matches the window label against their patterns with glob_match. The
 * updater endpoint and key macros default to empty strings when the build does not define them.
 */
#include "app_config/app_config.hpp"
#include "app_config/identifier.hpp"

#include <algorithm>

#ifndef QUILMARK_UPDATER_ENDPOINT
#define QUILMARK_UPDATER_ENDPOINT ""
#endif
#ifndef QUILMARK_UPDATER_PUBKEY
#define QUILMARK_UPDATER_PUBKEY ""
#endif

namespace quilmark::app_config {

const AssetEntry* AssetTable::find(std::string_view path) const {
    const AssetEntry* end = entries + count;
    // lower_bound needs the entries sorted ascending by path, or lookups can miss. It yields the
    // first entry not less than the key, and the equality test below turns that into an exact
    // match. With a count of 0, it equals end and the result is nullptr.
    const AssetEntry* it = std::lower_bound(entries, end, path,
                                            [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it != end && it->path == path) return it;
    return nullptr;
}

std::string content_security_policy() {
    // Connections and images may also use the ipc and asset schemes. Scripts load only from the
    // page's own origin, while inline styles are allowed.
    return "default-src 'self'; "
           "connect-src 'self' ipc: ipc://localhost asset: asset://localhost blob: data:; "
           "img-src 'self' ipc://localhost asset: asset://localhost data: blob:; "
           "media-src 'self' asset: asset://localhost blob:; "
           "style-src 'self' 'unsafe-inline'; "
           "script-src 'self'";
}

// For pattern "editor-*" and text "editor-42", the literal characters match up to the star. The
// star then records mark 7, and each mismatch at the pattern's end advances mark, so t reaches 9
// and p ends at the pattern's end: a match. An empty pattern matches only empty text.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with single-star backtracking.
    size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // Here star remembers the star's position, and mark is the text position the star
        // currently stops at, so the star starts out matching nothing.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch, the latest star swallows one more text character and matching resumes
            // just after it. Only the latest star is retried.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// The window label and the command name are compared exactly and case-sensitively. Any single
// grant that lists the command and has a matching pattern allows it, so a command can appear in
// several grants.
bool command_allowed(const Context& ctx, std::string_view label, std::string_view command) {
    for (const Grant& g : ctx.grants) {
        if (std::find(g.commands.begin(), g.commands.end(), command) == g.commands.end()) continue;
        for (const std::string& w : g.windows)
            if (glob_match(w, label)) return true;
    }
    return false;
}

namespace {

std::vector<Grant> access_table() {
    const std::vector<std::string> app_windows = {
        "main", "collection", "countdown", "editor-*", "mac-scroll-*", "macos-parity-fixture", "ocr-result-*",
        "overlay-*", "pin-*", "recording", "recording-frame", "recording-frame-*", "tray-menu"};
    std::vector<std::string> cmds;
    // Each name is prefixed with its facility and a colon, so add("event", {"emit"}) yields
    // "event:emit", the form command_allowed searches for.
    auto add = [&](const char* facility, std::initializer_list<const char*> names) {
        for (const char* n : names) cmds.push_back(std::string(facility) + ":" + n);
    };
    add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "supports_multiple_windows", "shell_version", "version"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                 "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu",
                 "set_as_window_menu", "set_as_windows_menu", "set_checked", "set_enabled", "set_icon",
                 "set_text", "text"});
    add("notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                         "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                         "register_action_types", "register_listener", "remove_active", "request_permission", "show"});
    add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"});
    add("resources", {"close"});
    add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                 "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                 "set_visible"});
    add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    add("window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                   "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
                   "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                   "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                   "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
                   "internal_toggle_maximize"});
    // Both "window" calls append to the same list. Order within cmds does not matter, because
    // command_allowed searches it linearly.
    add("window", {"close", "destroy", "hide", "minimize", "set_focus", "set_size", "set_title", "show",
                   "start_dragging"});
    // The first grant gives every application window pattern the shared list. The later grants
    // give single named windows extra commands.
    return {
        Grant{"application-windows", app_windows, cmds},
        Grant{"completion-toast", {"completion-toast"}, {"event:listen", "event:unlisten"}},
        Grant{"submission-feedback", {"submission-feedback"}, {"event:listen", "event:unlisten"}},
        Grant{"main-window-extras", {"main"}, {"window:set_decorations", "window:toggle_maximize"}},
        Grant{"recording-resize", {"recording"}, {"window:set_size"}},
    };
}

}  // namespace

Context generate_context() {
    Context c;
    c.product_name = "Quilmark";
    c.version = "0.2.38";
    c.identifier = kIdentifier;
    c.authors = "halvo";
    c.description = "Captura de pantalla local, ligera y open source";
    c.package_name = "quilmark";

    WindowConfig& w = c.main_window;
    w.label = "main";
    w.url = "index.html";
    w.title = "Quilmark";
    w.width = 1000;
    w.height = 760;
    w.min_width = 780;
    w.min_height = 420;
    w.center = true;
    // The main window is created hidden and transparent, sized 1000 by 760 with a floor of 780 by
    // 420.
    w.visible = false;
    w.transparent = true;

    c.csp = content_security_policy();
    c.asset_scope = {"$TEMP/dornavel/**", "$APPDATA/dornavel/**"};

    std::string endpoint = QUILMARK_UPDATER_ENDPOINT;
    // With an endpoint E the updater gets "E/v1/updates/{{target}}/{{arch}}/{{current_version}}".
    // An empty macro leaves endpoints empty.
    if (!endpoint.empty()) c.updater.endpoints.push_back(endpoint + "/v1/updates/{{target}}/{{arch}}/{{current_version}}");
    c.updater.pubkey = QUILMARK_UPDATER_PUBKEY;

    c.grants = access_table();
    c.assets = embedded_assets();
    return c;
}

}  // namespace quilmark::app_config
