// The paths pages ask for: the asset scheme's request path (percent-decoded
// as the shell decodes it) may be served only when the file it names, links
// and dot segments resolved, lies inside the allowed folder; a pinned
// capture's path only when it lies, component by component, in pins/; and
// the page scheme answers from the asset table, never from the disk.
#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app_config/app_config.hpp"
#include "commands/pin_commands.hpp"
#include "fuzz_target.hpp"
#include "shell/shell.hpp"

namespace fs = std::filesystem;

const char* const fuzz::kTargetName = "asset_paths";

std::vector<std::string> fuzz::dictionary() {
    return {"/",     "..",    "../",   "./",      "%2e",     "%2E%2E", "%2f",   "%2F",  "%5c",   "\\",
            "%00",   "%25",   "//",    "link_out", "link_in", "a.txt",  "sub/",  "secret", "pins/", "work-evil",
            "%c0%af", "%ff",  "\xc0\xae", "~",     "?",       "#",      ";",     "index.html", "/index"};
}

namespace {

struct Tree {
    fs::path root, work, data;
    quilmark::app_config::AssetTable assets;
    Tree() {
        std::string t = (fs::temp_directory_path() / "qm-fuzz-assets-XXXXXX").string();
        root = mkdtemp(t.data());
        work = root / "work";
        data = root / "data";
        fs::create_directories(work / "sub");
        fs::create_directories(data / "pins");
        fs::create_directories(root / "secret");
        fs::create_directories(root / "work-evil");
        std::ofstream(work / "a.txt") << "a";
        std::ofstream(work / "sub" / "b.txt") << "b";
        std::ofstream(root / "secret" / "s.txt") << "s";
        std::ofstream(root / "work-evil" / "x.txt") << "x";
        std::ofstream(data / "pins" / "p.png") << "p";
        fs::create_directory_symlink(root / "secret", work / "link_out");
        fs::create_symlink(work / "a.txt", work / "link_in");
        fs::create_symlink("../../secret/s.txt", work / "sub" / "rel_out");
        assets = quilmark::app_config::embedded_assets();
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

// The shell's decoding of a request path (g_uri_unescape_segment).
std::optional<std::string> decode(std::string_view s) {
    char* d = g_uri_unescape_segment(s.data(), s.data() + s.size(), nullptr);
    if (!d) return std::nullopt;
    std::string out(d);
    g_free(d);
    return out;
}

// What the operating system opens for `p`: its real path, if any.
std::optional<fs::path> opened(const fs::path& p) {
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return std::nullopt;
    fs::path out(real);
    free(real);
    return out;
}

bool strictly_inside(const fs::path& p, const fs::path& dir) {
    auto rel = p.lexically_relative(dir);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

void check_asset(const fs::path& path) {
    Tree& t = tree();
    if (!path.is_absolute() || !quilmark::shell::path_in_scope(path, {t.work})) return;
    auto real = opened(path);
    fuzz::require(real.has_value(), "a path in scope that does not resolve was allowed");
    fuzz::require(strictly_inside(*real, fs::canonical(t.work)), "a path outside the asset folder was allowed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Tree& t = tree();
    const std::string raw(reinterpret_cast<const char*>(data), size);
    auto decoded = decode(raw);
    if (decoded) {
        check_asset(fs::path(*decoded));
        check_asset(t.work / *decoded);
        // The page scheme: a miss falls back to the main page, from the table.
        fuzz::require(quilmark::shell::lookup_page(t.assets, *decoded) != nullptr || t.assets.find("/index.html") == nullptr,
                      "the page scheme answered nothing");
    }
    const std::string pinned = decoded && !decoded->empty() && decoded->front() == '/' ? *decoded
                                                                                      : (t.data / "pins").string() + "/" + raw;
    if (auto ok = quilmark::commands::ensure_pinned_path(t.data, pinned)) {
        for (const auto& part : *ok) fuzz::require(part != "..", "a pinned path with .. was accepted");
        const fs::path pins = (t.data / "pins").lexically_normal();
        const fs::path given = ok->lexically_normal();
        fuzz::require(strictly_inside(given, pins) || given.lexically_relative(pins) == ".",
                      "a pinned path outside pins/ was accepted");
    }
    return 0;
}
