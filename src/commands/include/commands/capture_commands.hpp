#pragma once
// The overlay page's commands: capture_still (cut the selection, burn in the
// annotations, run the action), capture_all_screens, cancel_capture, the
// frozen picture as PNG or bitmap (freeze_png, freeze_bytes), and the page's
// own start (overlay_bootstrap, overlay_listo, overlay_pintada).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "core/result.hpp"
#include "core/types.hpp"
#include "encode/anotacion.hpp"

namespace quilmark::shell {
class App;
}

namespace quilmark::commands {

inline constexpr const char* kNoTextInCapture = "No he encontrado texto en esa captura.";

// What an action answers.
struct CaptureResult {
    std::optional<std::string> path;
    bool copied = false;
    uint32_t width = 0;
    uint32_t height = 0;
};

// {"path", "copied", "width", "height"} in this order, compact.
std::string write_capture_result(const CaptureResult& result);

// "pin-%Y%m%d-%H%M%S%3f.png" for the local time now.
std::string pin_file_name();

// The `region` argument; a missing or malformed one fails with the
// registry's argument text for the command and key.
Result<Rect> read_region_arg(const Call& call, std::string_view key);
// The `annotations` argument, read as the annotation model reads it.
Result<std::vector<encode::anotacion::Anotacion>> read_annotations_arg(const Call& call, std::string_view key);

// Runs pin, copy, save, text or save_as on the picture; any other action
// fails with "acción desconocida: <action>" and the capture goes on. A
// successful action ends the capture of `generation` (the one the picture
// was taken from), never a later one.
Result<CaptureResult> run_capture_action(shell::App& app, const RgbaImage& image, const Rect& region,
                                         const std::string& action, uint64_t generation);

void register_capture_commands(Registry& registry);

}  // namespace quilmark::commands
