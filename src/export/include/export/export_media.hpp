#pragma once
// The editor's export: one ExportRequest for one editor session is cropped,
// scaled, annotated, framed, written as PNG or JPEG (through a hidden
// temporary file in the target folder, so a failed export leaves nothing
// behind and keeps the file it would replace) and optionally copied to the
// clipboard. Pure: the clipboard and the progress events come in as hooks.
// (Namespace `exporter`: `export` is a keyword.)
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "encode/anotacion.hpp"
#include "encode/escalar.hpp"
#include "app_state/state.hpp"

namespace quilmark::exporter {

// The largest output, frame included, that an export may ask for (the same
// cap as the combined capture). Bigger requests are refused before any image
// work.
inline constexpr uint64_t kMaxExportPixels = 100'000'000;
inline constexpr uint32_t kMaxMargin = 400;

struct ExportRequest {
    std::string session_id;
    std::string format;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t quality = 0;
    uint32_t margin = 0;
    std::string background;
    bool shadow = false;
    std::vector<encode::anotacion::Anotacion> annotations;
    std::optional<encode::escalar::Recorte> crop;
    std::optional<std::string> file;
    std::optional<std::string> destination;
    bool copy_to_clipboard = false;
};

struct ExportResult {
    std::string path;
    uint64_t bytes = 0;
    bool copied = false;
    std::optional<std::string> copy_error;
    uint64_t elapsed_ms = 0;
};

// Reads the request: an object by key (unknown keys ignored) or an array of
// the 13 values in order. Errors are AppError::Msg with the description that
// follows "invalid args `request` …".
Result<ExportRequest> read_export_request(const nlohmann::json& value);
// A crop: {x1, y1, x2, y2} or [x1, y1, x2, y2]; null is no crop.
Result<std::optional<encode::escalar::Recorte>> read_recorte(const nlohmann::json& value);

// {"path","bytes","copied","copyError","elapsedMs"}, compact.
std::string export_result_json(const ExportResult& result);
// {"stage","done","total"}, compact.
std::string export_progress_json(const std::string& stage, uint64_t done, uint64_t total);

// The framed output size of a request: (Wt + 2m + Wt mod 2) x (Ht + 2m + Ht
// mod 2) with a margin, Wt x Ht without one.
struct OutputSize {
    uint64_t width = 0;
    uint64_t height = 0;
};
OutputSize output_size(const ExportRequest& request);

// Each mark's coordinates mapped into the crop (normalised and clamped).
std::vector<encode::anotacion::Anotacion> map_into_crop(const std::vector<encode::anotacion::Anotacion>& marks,
                                                        const encode::escalar::Recorte& crop);

// The file to write: the trimmed `file` (its folder created) when its name
// ends in `ext`, the name the user confirmed; a name made from it here (`ext`
// appended, or "dornavel.<ext>" for a name that is a folder or not UTF-8)
// never replaces a file: the first of "<name>.<ext>", "<name>-2.<ext>", ...
// that is free. Without `file`, a unique "dornavel-<timestamp>.<ext>" in
// `destination` or, failing that, `save_directory`. A name made here is
// reserved (created empty).
struct OutputPath {
    std::filesystem::path path;
    bool reserved = false;  // an empty file was created for the name
};
Result<OutputPath> export_output_path(const ExportRequest& request, const std::string& ext,
                                      const std::filesystem::path& save_directory);

struct ExportHooks {
    std::function<void(const std::string& stage, uint64_t done, uint64_t total)> progress;
    std::function<Status(const std::filesystem::path&)> copy_to_clipboard;
};

// The whole export for the session of `state`.
Result<ExportResult> export_media(AppState& state, const ExportRequest& request, const ExportHooks& hooks);

}  // namespace quilmark::exporter
