/*
 * Turns an export request into an image file on disk. read_export_request accepts the request as a
 * JSON object or a 13-element array and fills it field by field through read_field and small typed
 * readers, whose error texts all follow one pattern. export_media then resolves the session,
 * checks the framed size, loads the pixels, crops, scales, draws annotations (remapped by
 * map_into_crop when cropped), frames, encodes, and writes to the file chosen by
 * export_output_path, reporting progress through hooks. The outcome and progress events go back as
 * compact JSON.
 */
#include "export/export_media.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <shared_mutex>

#include "core/json_describe.hpp"
#include "core/text.hpp"
#include "encode/decode.hpp"
#include "encode/jpg.hpp"
#include "encode/marco.hpp"
#include "encode/png.hpp"
#include "naming/naming.hpp"
#include "session_store/session_store.hpp"
#include "storage/storage.hpp"

namespace quilmark::exporter {

namespace fs = std::filesystem;
using encode::anotacion::Anotacion;
using encode::escalar::Recorte;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

AppError bad(const std::string& what) { return AppError::msg(what); }

// Only an unsigned JSON integer that fits T is accepted. A negative integer reaches the second
// check, since unsigned ones return earlier; floats, strings and the rest get the type message.
// Example: 300 read as u8 gives "invalid value: integer `300`, expected u8".
template <class T>
Result<T> read_uint(const json& v, const char* expected) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u <= uint64_t(std::numeric_limits<T>::max())) return T(u);
        return bad("invalid value: integer `" + v.dump() + "`, expected " + expected);
    }
    if (v.is_number_integer()) return bad("invalid value: integer `" + v.dump() + "`, expected " + expected);
    return bad("invalid type: " + describe_json(v) + ", expected " + expected);
}

Result<std::string> read_string(const json& v) {
    if (!v.is_string()) return bad("invalid type: " + describe_json(v) + ", expected a string");
    return v.get<std::string>();
}

Result<bool> read_bool(const json& v) {
    if (!v.is_boolean()) return bad("invalid type: " + describe_json(v) + ", expected a boolean");
    return v.get<bool>();
}

// Null means absent; any other non-string is an error.
Result<std::optional<std::string>> read_opt_string(const json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    auto s = read_string(v);
    if (!s) return s.take_error();
    return std::optional<std::string>(std::move(*s));
}

// Integers are accepted too, read as double and then narrowed to float.
Result<float> read_float(const json& v) {
    if (!v.is_number()) return bad("invalid type: " + describe_json(v) + ", expected f32");
    return float(v.get<double>());
}

// The index order here is the array form's order, and kRequired runs parallel to it: sessionId,
// format, width, height, quality and copyToClipboard must be present in object form.
constexpr const char* kKeys[13] = {"sessionId", "format",     "width",       "height",      "quality",
                                   "margin",    "background", "shadow",      "annotations", "crop",
                                   "file",      "destination", "copyToClipboard"};
constexpr bool kRequired[13] = {true, true, true, true, true, false, false, false, false, false, false, false, true};

// One field of the request by its index in kKeys.
Status read_field(ExportRequest& r, int index, const json& v) {
    switch (index) {
        case 0: {
            auto s = read_string(v);
            if (!s) return s.take_error();
            r.session_id = std::move(*s);
            return {};
        }
        case 1: {
            auto s = read_string(v);
            if (!s) return s.take_error();
            r.format = std::move(*s);
            return {};
        }
        case 2:
        case 3:
        case 5: {
            auto n = read_uint<uint32_t>(v, "u32");
            if (!n) return n.take_error();
            (index == 2 ? r.width : index == 3 ? r.height : r.margin) = *n;
            return {};
        }
        case 4: {
            auto n = read_uint<uint8_t>(v, "u8");
            if (!n) return n.take_error();
            r.quality = *n;
            return {};
        }
        case 6: {
            auto s = read_string(v);
            if (!s) return s.take_error();
            r.background = std::move(*s);
            return {};
        }
        case 7:
        case 12: {
            auto b = read_bool(v);
            if (!b) return b.take_error();
            (index == 7 ? r.shadow : r.copy_to_clipboard) = *b;
            return {};
        }
        case 8: {
            auto list = encode::anotacion::read_annotations(v);
            // The annotation reader's error is rewrapped as a plain message carrying its payload.
            if (!list) return bad(list.error().payload());
            r.annotations = std::move(*list);
            return {};
        }
        case 9: {
            auto c = read_recorte(v);
            if (!c) return c.take_error();
            r.crop = *c;
            return {};
        }
        case 10:
        case 11: {
            auto s = read_opt_string(v);
            if (!s) return s.take_error();
            (index == 10 ? r.file : r.destination) = std::move(*s);
            return {};
        }
        default: return {};
    }
}

}  // namespace

// Only shape and types are checked here; the order and range of the four values are left to the
// crop code.
Result<std::optional<Recorte>> read_recorte(const json& v) {
    if (v.is_null()) return std::optional<Recorte>{};
    float f[4];
    if (v.is_array()) {
        if (v.size() != 4) return bad("invalid length " + std::to_string(v.size()) + ", expected struct Recorte with 4 elements");
        for (size_t i = 0; i < 4; ++i) {
            auto x = read_float(v[i]);
            if (!x) return x.take_error();
            f[i] = *x;
        }
    } else if (v.is_object()) {
        const char* names[4] = {"x1", "y1", "x2", "y2"};
        for (size_t i = 0; i < 4; ++i) {
            auto it = v.find(names[i]);
            if (it == v.end()) return bad(std::string("missing field `") + names[i] + "`");
            auto x = read_float(*it);
            if (!x) return x.take_error();
            f[i] = *x;
        }
    } else {
        return bad("invalid type: " + describe_json(v) + ", expected struct Recorte");
    }
    return std::optional<Recorte>(Recorte{f[0], f[1], f[2], f[3]});
}

// In the array form every slot goes through read_field, so a null there fails every reader except
// those for crop, file and destination.
Result<ExportRequest> read_export_request(const json& v) {
    ExportRequest r;
    if (v.is_array()) {
        if (v.size() != 13) return bad("invalid length " + std::to_string(v.size()) + ", expected struct ExportRequest with 13 elements");
        for (int i = 0; i < 13; ++i) QM_TRY(read_field(r, i, v[size_t(i)]));
        return r;
    }
    if (!v.is_object()) return bad("invalid type: " + describe_json(v) + ", expected struct ExportRequest");
    for (int i = 0; i < 13; ++i) {
        auto it = v.find(kKeys[i]);
        // An optional field given as null is absent (its default).
        if (it == v.end() || (!kRequired[i] && it->is_null() && i != 9 && i != 10 && i != 11)) {
            if (kRequired[i]) return bad(std::string("missing field `") + kKeys[i] + "`");
            continue;
        }
        QM_TRY(read_field(r, i, *it));
    }
    return r;
}

std::string export_result_json(const ExportResult& r) {
    ordered_json j = ordered_json::object();
    j["path"] = r.path;
    j["bytes"] = r.bytes;
    j["copied"] = r.copied;
    // An absent copy error is written as JSON null, so the key is always present.
    j["copyError"] = r.copy_error ? ordered_json(*r.copy_error) : ordered_json(nullptr);
    j["elapsedMs"] = r.elapsed_ms;
    return j.dump();
}

std::string export_progress_json(const std::string& stage, uint64_t done, uint64_t total) {
    ordered_json j = ordered_json::object();
    j["stage"] = stage;
    j["done"] = done;
    j["total"] = total;
    return j.dump();
}

// Zero sides count as 1 and the margin is capped at kMaxMargin. With a margin, an odd side gains
// one pixel to become even: 101 × 60 with margin 10 gives 122 × 80.
OutputSize output_size(const ExportRequest& r) {
    const uint64_t w = std::max<uint32_t>(r.width, 1), h = std::max<uint32_t>(r.height, 1);
    const uint64_t m = std::min(r.margin, kMaxMargin);
    if (m == 0) return {w, h};
    return {w + 2 * m + w % 2, h + 2 * m + h % 2};
}

// Marks are in fractions of the whole image; dividing by the crop's extent makes them fractions of
// the crop. With crop x 0.25–0.75, x 0.5 maps to 0.5 and x 0.9 to 1.3. The 2^-23 floor keeps a
// zero-width crop from dividing by zero.
std::vector<Anotacion> map_into_crop(const std::vector<Anotacion>& marks, const Recorte& crop) {
    const Recorte c = encode::escalar::normalize_crop(crop);
    const float tiny = std::ldexp(1.0f, -23);
    const float sx = std::max(c.x2 - c.x1, tiny), sy = std::max(c.y2 - c.y1, tiny);
    std::vector<Anotacion> out = marks;
    for (Anotacion& m : out) {
        m.x1 = (m.x1 - c.x1) / sx;
        m.x2 = (m.x2 - c.x1) / sx;
        m.y1 = (m.y1 - c.y1) / sy;
        m.y2 = (m.y2 - c.y1) / sy;
        for (auto& p : m.points) {
            p.x = (p.x - c.x1) / sx;
            p.y = (p.y - c.y1) / sy;
        }
    }
    return out;
}

namespace {

// Whitespace-only and empty strings both count as blank.
bool is_blank(const std::string& s) { return text::trim(text::lossy_utf8(s)).empty(); }

// Only the text after the last dot counts, and it must be exactly three characters, compared
// case-insensitively with the first three of ext: "shot.PNG" matches "png", "shot.jpeg" never
// does. A leading dot alone is not an extension.
bool extension_matches(const fs::path& name, const std::string& ext) {
    const std::string n = name.native();
    const size_t dot = n.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string e = n.substr(dot + 1);
    if (e.size() != 3 || !text::is_valid_utf8(e)) return false;
    for (size_t i = 0; i < 3; ++i)
        if (std::tolower(static_cast<unsigned char>(e[i])) != std::tolower(static_cast<unsigned char>(ext[i]))) return false;
    return true;
}

}  // namespace

Result<OutputPath> export_output_path(const ExportRequest& r, const std::string& ext, const fs::path& save_directory) {
    if (r.file && !is_blank(*r.file)) {
        fs::path p = text::trim(*r.file);
        const fs::path name = p.filename();
        // The name the user confirmed, or the base of the one made from it.
        std::optional<std::string> made_from;
        // A name that is empty (the path ends in a separator), "." or ".." names a folder;
        // appending "" keeps the whole path as that folder.
        if (name.empty() || name == "." || name == "..") {
            p /= "";
            made_from = "dornavel";
        } else if (!text::is_valid_utf8(name.native())) {
            p.remove_filename();
            made_from = "dornavel";
        } else if (!extension_matches(name, ext)) {
            p.remove_filename();
            made_from = name.native();
        }
        std::error_code ec;
        // A confirmed name may replace an existing file, so the result is not marked reserved;
        // only its missing parent folders are created.
        if (!made_from) {
            if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
            if (ec) return AppError::io(ec);
            return OutputPath{p, false};
        }
        // Nobody confirmed replacing a name made here: an existing file of
        // that name stays, and the export takes the next free one beside it.
        if (!p.empty()) fs::create_directories(p, ec);
        if (ec) return AppError::io(ec);
        auto free = naming::first_free_name(p, *made_from, ext);
        if (!free) return free.take_error();
        return OutputPath{*free, true};
    }
    const fs::path folder = r.destination && !is_blank(*r.destination) ? fs::path(*r.destination) : save_directory;
    auto name = naming::unique_file_name(folder, ext, true);
    if (!name) return name.take_error();
    return OutputPath{*name, true};
}

namespace {

// The id is checked before it is used to build a path. A session in memory wins; otherwise its
// session.json is read from disk, and any open or read failure reports the session as unknown.
Result<SessionData> resolve_session(const AppState& state, const std::string& id) {
    if (!session_store::usable_id(id)) return AppError::unknown_session(id);
    if (auto s = session_store::find_session(state, id)) return *s;
    const fs::path file = *session_store::session_dir(state.data_dir, id) / "session.json";
    std::ifstream in(file, std::ios::binary);
    if (!in) return AppError::unknown_session(id);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return AppError::unknown_session(id);
    return session_store::parse_session_json(text);
}

// Dots group the digits in threes from the right: 100000000 becomes "100.000.000".
std::string pixels_text(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return out;
}

}  // namespace

// The steps run in a fixed order: the size check comes before any pixel work, the format check
// only after rendering, and the output path is chosen only after encoding succeeds, so a failed
// encode reserves no name.
Result<ExportResult> export_media(AppState& state, const ExportRequest& r, const ExportHooks& hooks) {
    const auto start = std::chrono::steady_clock::now();
    auto progress = [&](const char* stage, uint64_t done, uint64_t total) {
        if (hooks.progress) hooks.progress(stage, done, total);
    };

    // Session.
    auto session = resolve_session(state, r.session_id);
    if (!session) return session.take_error();

    // Target, refused when it is too big to be made at all.
    const uint32_t wt = std::max<uint32_t>(r.width, 1), ht = std::max<uint32_t>(r.height, 1);
    const uint32_t margin = std::min(r.margin, kMaxMargin);
    const OutputSize out = output_size(r);
    // Both sides are at least 1, so an empty request still yields a 1 × 1 output.
    if (out.width * out.height > kMaxExportPixels) {
        return AppError::msg("la imagen exportada es demasiado grande: " + std::to_string(out.width) + " × " +
                             std::to_string(out.height) + " px (máximo " + pixels_text(kMaxExportPixels) +
                             " píxeles)");
    }
    const auto background = encode::marco::background_from_name(r.background);

    progress("reading", 0, 1);

    // Load: the session's pixels when the map holds them, else capture.png.
    std::shared_ptr<const RgbaImage> source = session->pixels;
    // Shared pixels avoid a disk read; without them the session's image file is decoded.
    if (!source) {
        auto loaded = encode::read_image_file(session->image_path);
        if (!loaded) {
            // A load failure after the session was removed reports the session as unknown.
            // Otherwise image errors pass through unchanged, and any other error becomes an image
            // error carrying its I/O message or payload.
            if (!session_store::session_exists(state, r.session_id)) return AppError::unknown_session(r.session_id);
            if (loaded.error().kind() == AppError::Kind::Image) return loaded.take_error();
            return AppError::image(loaded.error().io_code() ? loaded.error().io_code().message()
                                                            : loaded.error().payload());
        }
        source = std::make_shared<const RgbaImage>(std::move(*loaded));
    }

    // Crop, then scale; each makes a new image only when it changes something.
    std::optional<RgbaImage> work;
    bool cropped = false;
    if (r.crop) {
        const auto px = encode::escalar::crop_to_pixels(*r.crop, source->width, source->height);
        // A crop that covers the whole image is skipped, and cropped stays false, so the
        // annotations are then used without remapping.
        if (!(px.x == 0 && px.y == 0 && px.width == source->width && px.height == source->height)) {
            work = encode::escalar::crop(*source, px);
            cropped = true;
        }
    }
    const RgbaImage& before_scale = work ? *work : *source;
    if (before_scale.width != wt || before_scale.height != ht)
        work = encode::escalar::resize_to(before_scale, wt, ht);
    // Neither crop nor scale changed anything, so work is a copy of the source, since the steps
    // below modify image.
    if (!work) work = *source;
    RgbaImage image = std::move(*work);
    // Dropping the shared reference lets the source pixels be freed before annotating, framing and
    // encoding.
    source.reset();

    // Annotations.
    if (!r.annotations.empty()) {
        if (cropped)
            encode::anotacion::render_annotations(image, map_into_crop(r.annotations, *r.crop));
        else
            encode::anotacion::render_annotations(image, r.annotations);
    }

    // Frame.
    if (margin > 0) image = encode::marco::apply_frame(image, margin, background, r.shadow);

    // Format.
    if (r.format != "png" && r.format != "jpg") return AppError::msg("formato de imagen desconocido: " + r.format);
    const bool png = r.format == "png";

    auto bytes = png ? encode::png::encode_png(image, false) : encode::jpg::encode_jpeg(image, r.quality);
    if (!bytes) return bytes.take_error();

    // Output path and write.
    std::string save_directory;
    {
        // The save folder is copied under a shared lock so that settings can change while the file
        // is written.
        std::shared_lock lock(state.settings.lock);
        save_directory = state.settings.value.save_directory;
    }
    auto target = export_output_path(r, r.format, save_directory);
    if (!target) return target.take_error();
    const std::string_view contents(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // The callback makes the write fail with unknown_session if the session disappears during the
    // export.
    auto written = storage::replace_file(target->path, contents, storage::PartFile::Export, [&]() -> Status {
        if (!session_store::session_exists(state, r.session_id)) return AppError::unknown_session(r.session_id);
        return {};
    });
    if (!written) {
        std::error_code ec;
        // Only a name reserved here is removed on failure; a confirmed file that was to be
        // replaced is left alone.
        if (target->reserved) fs::remove(target->path, ec);
        return written.take_error();
    }

    progress("done", 1, 1);

    ExportResult result;
    std::error_code ec;
    // The byte count is read back from disk and is 0 when the size cannot be read.
    const auto size = fs::file_size(target->path, ec);
    result.bytes = ec ? 0 : uint64_t(size);
    // A clipboard failure does not fail the export: copied is false and the error text is
    // returned. Without a hook the copy always fails with a fixed message.
    if (r.copy_to_clipboard) {
        Status copied = hooks.copy_to_clipboard ? hooks.copy_to_clipboard(target->path)
                                                : Status(AppError::msg("Unable to copy the image"));
        result.copied = bool(copied);
        if (!copied) result.copy_error = copied.error().display();
    }
    result.elapsed_ms = uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // A path that is not UTF-8 is converted lossily for the JSON result.
    result.path = text::lossy_utf8(target->path.native());
    return result;
}

}  // namespace quilmark::exporter
