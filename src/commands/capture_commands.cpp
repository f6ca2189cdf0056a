/*
 * Carries out the capture commands that overlay pages send. capture_still crops the selected
 * region from the frozen screens and draws its annotations, then hands the image to
 * run_capture_action. That function performs pin, copy, save, text, save_as or edit and closes
 * only the overlays of the capture generation the action came from. A copy without annotations
 * first tries a PNG prepared ahead for the same generation and region. The file also serves frozen
 * pictures to pages as a whole PNG, PNG bands or BMP, and forwards page reports to main-loop
 * steps.
 */
#include "commands/capture_commands.hpp"

#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "capture/capture_session.hpp"
#include "capture/freeze.hpp"
#include "capture/frozen.hpp"
#include "capture/payload.hpp"
#include "capture/prepared_copy.hpp"
#include "capture/session.hpp"
#include "clipboard/clipboard.hpp"
#include "commands/ocr_result.hpp"
#include "commands/platform_commands.hpp"
#include "commands/prepared_copy.hpp"
#include "core/pending_blocks.hpp"
#include "core/text.hpp"
#include "crono/crono.hpp"
#include "encode/anotacion.hpp"
#include "encode/png.hpp"
#include "export/save_path.hpp"
#include "app_state/state.hpp"
#include "session_store/session_store.hpp"
#include "mainloop/mainloop.hpp"
#include "monitoring/monitoring.hpp"
#include "naming/naming.hpp"
#include "paths/paths.hpp"
#include "platform/ocr.hpp"
#include "shell/shell.hpp"
#include "storage/storage.hpp"
#include "windows_mgr/overlays.hpp"
#include "windows_mgr/pin_window.hpp"
#include "windows_mgr/windows_mgr.hpp"

namespace quilmark::commands {

namespace fs = std::filesystem;

// Keys keep their order; `path` is null when no file was written. lossy_utf8 keeps a path that is
// not valid UTF-8 from making nlohmann's dump throw.
std::string write_capture_result(const CaptureResult& r) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["path"] = r.path ? nlohmann::ordered_json(text::lossy_utf8(*r.path)) : nlohmann::ordered_json(nullptr);
    o["copied"] = r.copied;
    o["width"] = r.width;
    o["height"] = r.height;
    return o.dump();
}

std::string pin_file_name() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Milliseconds since the epoch modulo 1000 is the millisecond within the second `t` names; 7
    // ms prints as "007".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r rather than localtime, because commands run on worker threads.
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    char name[64];
    std::snprintf(name, sizeof name, "pin-%s%03d.png", stamp, int(ms));
    return name;
}

Result<Rect> read_region_arg(const Call& call, std::string_view key) { return call.arg<Rect>(key); }

Result<std::vector<encode::anotacion::Anotacion>> read_annotations_arg(const Call& call, std::string_view key) {
    auto value = call.json_arg_as_sent(key);
    if (!value) return value.take_error();
    auto list = encode::anotacion::read_annotations(*value);
    // A bad list is reported as an invalid argument naming the command and the key.
    if (!list) return invalid_arg(call.name, key, list.error().display());
    return list;
}

namespace {

void copy_if_wanted(bool wanted, const RgbaImage& image, CaptureResult& result) {
    // A failed copy does not fail the action; it only leaves `copied` false.
    if (wanted) result.copied = bool(clipboard::copy_image(image));
}

Status write_png(const fs::path& path, const RgbaImage& image) {
    return encode::png::write_png_file(path, image, image.width, image.height);
}

// The frozen display named by the `monitorId` argument, held past the lock.
Result<std::shared_ptr<const FrozenDisplay>> frozen_display_arg(const Call& c) {
    // The shared_ptr keeps the display alive after the shared lock is released, even if the
    // screens are frozen again.
    auto id = c.arg<uint32_t>("monitorId");
    if (!id) return id.take_error();
    std::shared_lock lock(c.state->frozen_screens.lock);
    return capture::find_frozen(c.state->frozen_screens.value, *id);
}

// An overlay page's report on its capture ({monitorId, generation}), handed
// to a main-thread step.
Result<Reply> page_report(const Call& c, void (*step)(shell::App&, uint64_t, uint32_t)) {
    auto id = c.arg<uint32_t>("monitorId");
    if (!id) return id.take_error();
    auto generation = c.arg<uint64_t>("generation");
    if (!generation) return generation.take_error();
    // The step runs later on the main loop, after this reply has gone, so the ids are captured by
    // value.
    shell::App* app = c.app;
    mainloop::post([app, step, gen = *generation, monitor = *id] { step(*app, gen, monitor); });
    return Reply::null();
}

// The copy action once the clipboard has taken the picture (or refused it).
Result<CaptureResult> end_copy(shell::App& app, Status copied, CaptureResult result, uint64_t generation) {
    // A clipboard failure returns the error with the overlays still open.
    QM_TRY(copied);
    windows_mgr::close_capture_overlays(app, generation);
    crono::mark("captura-terminada");
    result.copied = true;
    return result;
}

void remember_region(const Call& c, const Rect& region) {
    std::unique_lock lock(c.state->last_region.lock);
    c.state->last_region.value = region;
}

// The copy made ahead for exactly this selection of this capture, when the
// page asked for one: waited for when still in the making.
std::optional<Result<CaptureResult>> copy_prepared(const Call& c, const Rect& region, uint64_t generation) {
    // The key is the generation and the region, so a copy prepared for another selection or
    // capture is never used; without one the caller crops as usual.
    auto made = capture::prepared_copy_slot().take({generation, region});
    if (!made) return std::nullopt;
    crono::mark("copia-preparada");
    remember_region(c, region);
    CaptureResult result;
    result.width = made->width;
    result.height = made->height;
    // The prepared PNG goes to the clipboard as it is, without being encoded again.
    return end_copy(*c.app, clipboard::copy_png(std::move(made->png)), result, generation);
}

}  // namespace

Result<CaptureResult> run_capture_action(shell::App& app, const RgbaImage& image, const Rect& region,
                                         const std::string& action, uint64_t generation) {
    AppState& state = app.state<AppState>();
    // Only the capture the action was taken from is ended by it.
    auto end_capture = [&app, generation] { windows_mgr::close_capture_overlays(app, generation); };
    // Settings are copied once, so the whole action sees one set of values.
    Settings settings = state.settings.copy();
    CaptureResult result;
    result.width = image.width;
    result.height = image.height;

    if (action == "pin") {
        const fs::path pins = state.data_dir / "pins";
        QM_TRY(paths::make_private_dirs(pins));
        const fs::path path = pins / pin_file_name();
        auto png = encode::png::encode_png(image, false);
        if (!png) return png.take_error();
        QM_TRY(storage::write_new_private_file(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
        // The overlays close after the file is written and before the pin window opens at the
        // region.
        end_capture();
        QM_TRY(windows_mgr::open_pin_window(app, region, path));
        result.path = path.string();
        return result;
    }
    if (action == "copy") return end_copy(app, clipboard::copy_image(image), result, generation);
    if (action == "save") {
        auto path = naming::unique_file_name(settings.save_directory, "png");
        // Any naming failure that is not already Io is turned into an Io error with EIO, keeping
        // its message.
        if (!path) return path.error().kind() == AppError::Kind::Io ? path.take_error() : AppError::io_errno(EIO, path.error().display());
        auto written = write_png(*path, image);
        if (!written) {
            std::error_code ec;
            fs::remove(*path, ec);  // the empty name reserved for it
            return written.take_error();
        }
        // The copy happens after the file is written, and is only made when settings ask for it.
        copy_if_wanted(settings.copy_after_capture, image, result);
        end_capture();
        result.path = path->string();
        return result;
    }
    if (action == "text") {
        auto png = encode::png::encode_png(image, true);
        if (!png) return png.take_error();
        auto text = platform::ocr_image(*png);
        if (!text) return text.take_error();
        // An empty result is an error, and the capture stays open.
        if (text->empty()) return AppError::msg(kNoTextInCapture);
        QM_TRY(open_ocr_result_window(app, *text));
        end_capture();
        return result;
    }
    if (action == "save_as") {
        // The overlays step aside for the dialog with their capture, and
        // come back with it when nothing was saved.
        const windows_mgr::OverlaysAside aside = windows_mgr::set_overlays_aside(app);
        auto chosen = exporter::pick_save_path(settings.save_directory, "png", save_dialog);
        // No path means the dialog was left without one; the overlays come back and the result
        // carries no path.
        if (!chosen) {
            windows_mgr::bring_overlays_back(app, aside);
            return result;
        }
        auto written = write_png(*chosen, image);
        if (!written) {
            windows_mgr::bring_overlays_back(app, aside);
            return written.take_error();
        }
        copy_if_wanted(settings.copy_after_capture, image, result);
        end_capture();
        result.path = chosen->string();
        return result;
    }
    if (action == "edit") {
        // The session is created before the overlays close, so a failure leaves the capture open.
        auto session = session_store::create_session(state, image, region);
        if (!session) return session.take_error();
        end_capture();
        QM_TRY(windows_mgr::open_editor_window(app, session->id));
        return result;
    }
    return AppError::msg("acción desconocida: " + action);
}

void register_capture_commands(Registry& registry) {
    // Reads and checks all the arguments before touching the frozen screens.
    registry.add("capture_still", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto region = read_region_arg(c, "region");
        if (!region) return region.take_error();
        auto action = c.arg<std::string>("action");
        if (!action) return action.take_error();
        crono::mark("capture_still " + *action);
        auto annotations = read_annotations_arg(c, "annotations");
        if (!annotations) return annotations.take_error();
        // Read once here, so the action ends only this capture even if a new one starts while it
        // runs.
        const uint64_t generation = capture::current_generation();
        monitoring::record_daily_active(*c.app);
        // Only for copies without annotations, because the prepared PNG has none drawn on it.
        if (*action == "copy" && annotations->empty()) {
            if (auto copied = copy_prepared(c, *region, generation)) {
                if (!*copied) return copied->take_error();
                return Reply::json(write_capture_result(**copied));
            }
        }
        Result<RgbaImage> image = AppError::msg("no hay pantalla congelada");
        {
            std::shared_lock lock(c.state->frozen_screens.lock);
            image = capture::crop_frozen_region(c.state->frozen_screens.value, *region);
        }
        if (!image) return image.take_error();
        crono::mark("recortada");
        remember_region(c, *region);
        // Text recognition gets the bare crop; every other action gets the annotations drawn on.
        if (*action != "text" && !annotations->empty()) encode::anotacion::render_annotations(*image, *annotations);
        auto result = run_capture_action(*c.app, *image, *region, *action, generation);
        if (!result) return result.take_error();
        return Reply::json(write_capture_result(*result));
    });
    registry.add("capture_all_screens", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto action = c.arg<std::string>("action");
        if (!action) return action.take_error();
        const uint64_t generation = capture::current_generation();
        monitoring::record_daily_active(*c.app);
        Result<std::pair<RgbaImage, Rect>> combined = AppError::msg("No screens available");
        {
            std::shared_lock lock(c.state->frozen_screens.lock);
            // Joins every frozen display into one image with the rectangle that holds them; no
            // annotations apply.
            combined = capture::combine_frozen(c.state->frozen_screens.value);
        }
        if (!combined) return combined.take_error();
        auto result = run_capture_action(*c.app, combined->first, combined->second, *action, generation);
        if (!result) return result.take_error();
        return Reply::json(write_capture_result(*result));
    });
    register_prepared_copy(registry);
    registry.add("cancel_capture", Kind::Async, [](const Call& c) -> Result<Reply> {
        // Closes the overlays without a generation, unlike the actions above.
        windows_mgr::close_capture_overlays(*c.app);
        return Reply::null();
    });
    // A band may still be in the making: the wait holds a thread of the
    // blocking pool, never one of the few async workers the page's other
    // reports go through.
    registry.add("freeze_png", Kind::Blocking, [](const Call& c) -> Result<Reply> {
        auto frozen = frozen_display_arg(c);
        if (!frozen) return frozen.take_error();
        // `band` asks for one of the picture's bands instead of the whole,
        // waiting while it is being made; the whole is made when asked for.
        auto band = c.opt_arg<uint32_t>("band");
        if (!band) return band.take_error();
        // With no band asked for, the whole picture is encoded on each request.
        if (!*band) {
            auto png = encode::png::encode_png((*frozen)->image, true);
            if (!png) return png.take_error();
            return Reply::bytes(std::string(png->begin(), png->end()));
        }
        const auto& bands = (*frozen)->png_bands;
        // The band index must fall within the picture's bands, which may be absent altogether.
        if (!bands || **band >= bands->size())
            return AppError::msg("el monitor " + std::to_string((*frozen)->monitor.id) + " no tiene la franja " +
                                 std::to_string(**band));
        // A picture that went to its page in shared memory has its bands
        // made only now, for a page that could not take it so.
        capture::start_png_bands(*frozen);
        // Waits at most ten seconds for the band.
        auto bytes = bands->wait(**band, std::chrono::seconds(10));
        if (!bytes) return bytes.take_error();
        return Reply::bytes(std::string(bytes->begin(), bytes->end()));
    });
    registry.add("freeze_bytes", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto frozen = frozen_display_arg(c);
        if (!frozen) return frozen.take_error();
        // The raw picture as BMP, made on each request.
        return Reply::bytes(capture::encode_bmp((*frozen)->image));
    });
    registry.add("overlay_bootstrap", Kind::Async, [](const Call& c) -> Result<Reply> {
        auto id = c.arg<uint32_t>("monitorId");
        if (!id) return id.take_error();
        // The page's starting data is built from the app state for its monitor.
        auto payload = capture::overlay_payload(*c.state, *id);
        if (!payload) return payload.take_error();
        return Reply::json(capture::payload_json(*payload));
    });
    registry.add("overlay_listo", Kind::Async, [](const Call& c) {
        return page_report(c, [](shell::App& app, uint64_t generation, uint32_t monitor) {
            // Runs on the main loop with the generation, so a report from an earlier capture can
            // be told apart.
            windows_mgr::show_ready_overlay(app, generation, monitor);
        });
    });
    registry.add("overlay_pintada", Kind::Async, [](const Call& c) {
        // Marked as it arrives, so the timing log orders it before whatever it
        // causes (a page's own marks travel apart and may arrive later).
        if (auto id = c.arg<uint32_t>("monitorId")) crono::mark("pintada-" + std::to_string(*id));
        return page_report(c, [](shell::App& app, uint64_t generation, uint32_t monitor) {
            windows_mgr::show_painted_overlay(app, generation, monitor);
        });
    });
}

}  // namespace quilmark::commands
