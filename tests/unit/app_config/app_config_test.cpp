/*
 * Checks the generated app context (identity, main window, content-security policy, asset scope),
 * the per-window command allow list with its glob patterns, the compressed asset table and page
 * lookup, and the path check for the asset scope. The lookup test builds its own Brotli table with
 * make_table, whose OwnedTable owns the bytes that its AssetEntry records point into. The
 * embedded-table test instead compares the compiled table with the built front end on disk and
 * skips when that is absent.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app_config/app_config.hpp"
#include "paths/paths.hpp"
#include "shell/shell.hpp"

using namespace quilmark;
namespace fs = std::filesystem;

// The window starts hidden and centered; the policy must begin with the given default and connect
// sources, allow scripts from self and never mention unsafe-eval.
TEST(Config, IdentityMainWindowAndPolicy) {
    auto c = app_config::generate_context();
    EXPECT_EQ(c.product_name, "Quilmark");
    EXPECT_EQ(c.version, "0.2.38");
    EXPECT_EQ(c.identifier, "com.halvo.dornavel");
    EXPECT_EQ(c.main_window.label, "main");
    EXPECT_EQ(c.main_window.url, "index.html");
    EXPECT_EQ(c.main_window.width, 1000);
    EXPECT_EQ(c.main_window.height, 760);
    EXPECT_EQ(c.main_window.min_width, 780);
    EXPECT_EQ(c.main_window.min_height, 420);
    EXPECT_FALSE(c.main_window.visible);
    EXPECT_TRUE(c.main_window.center);
    EXPECT_EQ(c.csp.rfind("default-src 'self'; connect-src 'self' ipc: ipc://localhost asset: ", 0), 0u);
    EXPECT_NE(c.csp.find("; script-src 'self'"), std::string::npos);
    EXPECT_EQ(c.csp.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(c.asset_scope, (std::vector<std::string>{"$TEMP/dornavel/**", "$APPDATA/dornavel/**"}));
}

// A star matches any run, even an empty one; with no star the whole label must match.
TEST(Config, GlobPatterns) {
    using app_config::glob_match;
    EXPECT_TRUE(glob_match("editor-*", "editor-0"));
    EXPECT_TRUE(glob_match("editor-*", "editor-"));
    EXPECT_FALSE(glob_match("editor-*", "editor"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("a*b*c", "axxbyyc"));
    EXPECT_FALSE(glob_match("a*b*c", "axxbyy"));
    EXPECT_FALSE(glob_match("main", "main2"));
}

// Rights go by label pattern: editor-3 gets window rights that the bare label editor does not, and
// an empty label gets none.
TEST(Config, AccessTable) {
    auto c = app_config::generate_context();
    struct Case {
        const char* label;
        const char* command;
        bool allowed;
    };
    const Case cases[] = {
        {"completion-toast", "event:listen", true},
        {"completion-toast", "event:emit", false},
        {"completion-toast", "window:hide", false},
        {"submission-feedback", "event:unlisten", true},
        {"collection", "window:start_dragging", true},
        {"collection", "event:listen", true},
        {"editor-3", "window:set_title", true},
        {"editor", "window:set_title", false},
        {"main", "window:toggle_maximize", true},
        {"main", "window:set_decorations", true},
        {"editor-1", "window:toggle_maximize", false},
        {"recording", "window:set_size", true},
        {"overlay-0", "event:emit", true},
        {"tray-menu", "window:hide", true},
        {"main", "window:set_position", false},
        {"main", "dialog:open", false},
        {"main", "global-shortcut:register", false},
        {"main", "updater:check", false},
        {"", "app:version", false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(app_config::command_allowed(c, k.label, k.command), k.allowed) << k.label << " " << k.command;
}

namespace {
// entries hold pointers into blobs, so the OwnedTable must outlive any AssetTable taken from it.
struct OwnedTable {
    std::vector<std::vector<uint8_t>> blobs;
    std::vector<std::string> keys;
    std::vector<app_config::AssetEntry> entries;
    app_config::AssetTable table() const { return {entries.data(), entries.size()}; }
};

// Files are sorted by path before compression, so the entries come out in key order.
OwnedTable make_table(std::vector<std::pair<std::string, std::string>> files) {
    std::sort(files.begin(), files.end());
    OwnedTable t;
    t.keys.reserve(files.size());
    for (auto& [k, v] : files) {
        // The buffer takes Brotli's worst-case size plus slack; on return size holds the real
        // compressed length, used to shrink it.
        size_t size = BrotliEncoderMaxCompressedSize(v.size()) + 16;
        std::vector<uint8_t> out(size);
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, v.size(),
                              reinterpret_cast<const uint8_t*>(v.data()), &size, out.data());
        out.resize(size);
        t.blobs.push_back(std::move(out));
        t.keys.push_back(k);
    }
    // Entries are added only after every key and blob is in place, so the addresses they take stay
    // put; the last field is the uncompressed length.
    for (size_t i = 0; i < files.size(); ++i)
        t.entries.push_back({t.keys[i], t.blobs[i].data(), t.blobs[i].size(), files[i].second.size()});
    return t;
}
}  // namespace

// An empty path and "/" serve index.html, a page without ".html" or a folder with or without its
// slash finds its file, and an unknown asset falls back to the main page. find itself matches
// exactly, letter case included.
TEST(Assets, PageLookupFallsBackAsThePagesExpect) {
    auto owned = make_table({{"/index.html", "main"}, {"/overlay.html", "overlay"},
                             {"/fixtures/index.html", "fixtures"}, {"/assets/ipc-abcd1234.js", "ipc"}});
    auto t = owned.table();
    auto served = [&](std::string_view path) { return *shell::decompress(*shell::lookup_page(t, path)); };
    EXPECT_EQ(served(""), "main");
    EXPECT_EQ(served("/"), "main");
    EXPECT_EQ(served("/overlay.html"), "overlay");
    EXPECT_EQ(served("/overlay"), "overlay");
    EXPECT_EQ(served("/fixtures"), "fixtures");
    EXPECT_EQ(served("/fixtures/"), "fixtures");
    EXPECT_EQ(served("/assets/ipc-abcd1234.js"), "ipc");
    EXPECT_EQ(served("/assets/ipc-abcd1235.js"), "main");
    EXPECT_EQ(t.find("/assets/ipc-abcd1235.js"), nullptr);
    EXPECT_EQ(t.find("/Overlay.html"), nullptr);
}

// Every built page file is in the compiled table with its exact bytes.
TEST(Assets, EmbeddedTableHoldsTheBuiltPages) {
    auto t = app_config::embedded_assets();
    fs::path dist = QM_DIST_DIR;
    // QM_DIST_DIR holds the built front end; without its index.html the test skips.
    if (!fs::exists(dist / "index.html")) GTEST_SKIP() << "front end not built";
    size_t files = 0;
    bool saw_ipc = false;
    for (auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        ++files;
        // A key is the path relative to the dist folder with forward slashes and a leading "/".
        std::string key = "/" + fs::relative(e.path(), dist).generic_string();
        saw_ipc |= key.starts_with("/assets/ipc-") && key.ends_with(".js");
        std::ifstream in(e.path(), std::ios::binary);
        std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto* entry = t.find(key);
        ASSERT_NE(entry, nullptr) << key;
        auto got = shell::decompress(*entry);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, want) << key;
    }
    // Every file found and equal counts mean the table holds nothing extra.
    EXPECT_EQ(files, t.count);
    EXPECT_TRUE(saw_ipc);
}

TEST(Assets, ScopeAllowsOnlyPathsInsideItsRoots) {
    // A fresh uuid keeps runs from sharing a directory.
    fs::path root = fs::temp_directory_path() / ("qm-scope-" + paths::new_uuid());
    fs::create_directories(root / "dornavel" / "pins");
    fs::create_directories(root / "home");
    std::ofstream(root / "dornavel" / "pins" / "a.png") << "x";
    std::ofstream(root / "home" / "secret.txt") << "x";
    fs::create_symlink(root / "home" / "secret.txt", root / "dornavel" / "link.txt");
    std::vector<fs::path> roots = {root / "dornavel", root / "missing"};
    EXPECT_TRUE(shell::path_in_scope(root / "dornavel" / "pins" / "a.png", roots));
    EXPECT_FALSE(shell::path_in_scope(root / "home" / "secret.txt", roots));
    EXPECT_FALSE(shell::path_in_scope(root / "dornavel" / ".." / "home" / "secret.txt", roots));
    EXPECT_FALSE(shell::path_in_scope(root / "dornavel" / "link.txt", roots));
    EXPECT_FALSE(shell::path_in_scope(root / "dornavel", roots));
    fs::remove_all(root);
}
