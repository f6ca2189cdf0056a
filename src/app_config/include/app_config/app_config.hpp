#pragma once
// The application configuration compiled into the executable: identity, the
// main window, the content security policy, the asset scope, the self-update
// settings (kept, read by nothing on this platform), the access table of the
// shell's built-in commands and the embedded pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmark::app_config {

// One embedded page file: its path key ("/index.html") and its bytes,
// compressed with Brotli.
struct AssetEntry {
    std::string_view path;
    const unsigned char* data = nullptr;
    size_t size = 0;           // compressed size
    size_t original_size = 0;  // uncompressed size
};

// The table generated from the built pages; sorted by path.
struct AssetTable {
    const AssetEntry* entries = nullptr;
    size_t count = 0;
    // Exact lookup by path key; never allocates.
    const AssetEntry* find(std::string_view path) const;
};

// The window manager's kind of a window: a notice is kept off the taskbar
// and the pager and is never activated by the window manager.
enum class WindowType { Normal, Notification };

// The shell's window options (inner sizes in points).
struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool center = false;
    bool visible = true;
    bool transparent = false;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    // False: the window never takes the keyboard focus, not even when
    // clicked (a notice shown over the application the user is in).
    bool accept_focus = true;
    // What the window is to the window manager.
    WindowType type = WindowType::Normal;
};

// One grant of the access table: window label patterns ("*" globs) allowed
// to call the listed built-in commands ("window:hide", "event:emit", ...).
struct Grant {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> commands;
};

struct Updater {
    std::vector<std::string> endpoints;
    std::string pubkey;
    bool require_signed_version = true;
    std::string windows_install_mode = "quiet";
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string authors;
    std::string description;
    std::string package_name;
    WindowConfig main_window;
    std::string csp;
    std::vector<std::string> asset_scope;  // "$TEMP/dornavel/**", "$APPDATA/dornavel/**"
    Updater updater;
    std::vector<Grant> grants;
    AssetTable assets;
};

// Builds the whole record from constants.
Context generate_context();

// The embedded pages generated at build time.
AssetTable embedded_assets();

// The content security policy text of every page.
std::string content_security_policy();

// "*" matches any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the window `label` may call the built-in command `command`
// ("facility:name"); a command not in any grant is refused.
bool command_allowed(const Context& ctx, std::string_view label, std::string_view command);

}  // namespace quilmark::app_config
