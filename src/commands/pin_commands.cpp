// The pin page's commands on its pinned image.
#include "commands/pin_commands.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "clipboard/clipboard.hpp"
#include "commands/ocr_result.hpp"
#include "core/text.hpp"
#include "encode/decode.hpp"
#include "app_state/state.hpp"
#include "monitoring/monitoring.hpp"
#include "naming/naming.hpp"
#include "platform/ocr.hpp"
#include "shell/shell.hpp"

namespace quilmark::commands {

namespace fs = std::filesystem;

namespace {

// The path's components without the empty ones that trailing separators
// leave and without "." (repeated separators are already folded).
std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    // Iterating a path yields the root as its own part, so "/a/pins/" gives "/", "a", "pins" and a
    // trailing empty part that is dropped.
    for (const fs::path& part : p)
        if (!part.empty() && part != ".") out.push_back(part);
    return out;
}

// Reads the whole file as raw bytes.
Result<std::vector<uint8_t>> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Any failure to open is reported as a missing file, with the path in the error.
    if (!in) return AppError::io(std::make_error_code(std::errc::no_such_file_or_directory), path.string());
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() marks a read error; reaching end of file alone does not set it.
    if (in.bad()) return AppError::io(std::make_error_code(std::errc::io_error), path.string());
    return bytes;
}

}  // namespace

// Accepts a path only when it is absolute, has no ".." part and starts with every component of
// data_dir/pins, compared part by part. Example with data_dir "/d": "/d/pins/a.png" passes,
// "/d/pinsX/a.png" fails at "pinsX", and "pins/a.png" fails as not absolute. The path is returned
// as given, not normalised.
Result<fs::path> ensure_pinned_path(const fs::path& data_dir, const std::string& path) {
    const fs::path given(path);
    // ".." is rejected before the prefix check, since "/d/pins/../x" would otherwise match the
    // prefix.
    for (const fs::path& part : given)
        if (part == "..") return AppError::msg(kNotAPinnedCapture);
    const auto pins = components(data_dir / "pins");
    const auto parts = components(given);
    // A path with fewer parts than the prefix cannot contain it; a path equal to the pins folder
    // itself passes.
    if (!given.is_absolute() || parts.size() < pins.size()) return AppError::msg(kNotAPinnedCapture);
    for (size_t i = 0; i < pins.size(); ++i)
        if (parts[i] != pins[i]) return AppError::msg(kNotAPinnedCapture);
    return given;
}

Status pinned_text(shell::App& app, const std::string& path) {
    // Recorded before the path check, so a rejected call still counts.
    monitoring::record_daily_active(app);
    auto checked = ensure_pinned_path(app.state<AppState>().data_dir, path);
    if (!checked) return checked.take_error();
    auto bytes = read_file(*checked);
    if (!bytes) return bytes.take_error();
    auto text = platform::ocr_image(*bytes);
    if (!text) return text.take_error();
    // An image with no recognised text gives kNoTextFound instead of opening an empty result
    // window.
    if (text->empty()) return AppError::msg(kNoTextFound);
    return open_ocr_result_window(app, *text);
}

Result<std::string> save_pinned(shell::App& app, const std::string& path) {
    auto& state = app.state<AppState>();
    auto checked = ensure_pinned_path(state.data_dir, path);
    if (!checked) return checked.take_error();
    // The destination folder comes from a snapshot of the current settings.
    const std::string folder = state.settings.copy().save_directory;
    auto target = naming::unique_file_name(folder, "png");
    if (!target) return target.take_error();
    std::error_code ec;
    // overwrite_existing lets the copy replace the empty file that unique_file_name reserved under
    // the target name.
    fs::copy_file(*checked, *target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // The reserved name would stay behind as an empty file.
        std::error_code ignored;
        fs::remove(*target, ignored);
        // The error names the source file, not the target.
        return AppError::io(ec, checked->string());
    }
    // The saved path goes back to the page converted lossily to UTF-8.
    return text::lossy_utf8(target->string());
}

Status copy_pinned(shell::App& app, const std::string& path) {
    auto checked = ensure_pinned_path(app.state<AppState>().data_dir, path);
    if (!checked) return checked.take_error();
    auto image = encode::read_image_file(*checked);
    if (!image) {
        AppError e = image.take_error();
        // Failures of any other kind are rewrapped as image errors with the same text, so a failed
        // read always reaches the page as an image error.
        if (e.kind() != AppError::Kind::Image) return AppError::image(e.display());
        return e;
    }
    return clipboard::copy_image(*image);
}

void register_pin_commands(Registry& registry) {
    // All three commands are Async, so reading the file, OCR and copying run in the task the
    // registry spawns.
    registry.add("pinned_text", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto path = c.arg<std::string>("path");
        if (!path) return path.take_error();
        auto done = pinned_text(*c.app, *path);
        if (!done) return done.take_error();
        return Reply::null();
    });
    registry.add("save_pinned", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto path = c.arg<std::string>("path");
        if (!path) return path.take_error();
        auto saved = save_pinned(*c.app, *path);
        if (!saved) return saved.take_error();
        // The saved path is returned as a JSON string.
        return Reply::json(nlohmann::json(*saved).dump());
    });
    registry.add("copy_pinned", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto path = c.arg<std::string>("path");
        if (!path) return path.take_error();
        auto done = copy_pinned(*c.app, *path);
        if (!done) return done.take_error();
        return Reply::null();
    });
}

}  // namespace quilmark::commands
