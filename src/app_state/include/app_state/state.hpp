#pragma once
// The application's own shared state, registered once by the setup hook and
// reachable from every command and callback. Each field has its own lock or
// atomic, so unrelated subsystems never wait for each other.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/types.hpp"
#include "hotkeys/shortcut.hpp"
#include "settings/settings.hpp"

namespace quilmark {

// One editor session (file session.json in its folder).
struct SessionData {
    std::string id;
    std::string dir;
    Rect region;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string image_path;
    // The stored image's pixels, kept in memory while the session is in the
    // map so that an export need not decode capture.png again.
    std::shared_ptr<const RgbaImage> pixels;
};

// Which of the application's global shortcuts are registered.
struct ShortcutStatus {
    bool capture = false;
    bool print_screen = false;
    bool win_shift_s = false;
};

// A value behind a reader-writer lock.
template <class T>
struct Guarded {
    mutable std::shared_mutex lock;
    T value{};
    T copy() const {
        std::shared_lock l(lock);
        return value;
    }
};

struct CollectionState {
    std::vector<std::string> paths;
    bool active = false;
    bool capturing = false;
    bool page_ready = false;
    // The paths are being handed to task creation without the lock held.
    bool submitting = false;
    // The collection was reset while submitting: the hand-over deletes the
    // files once task creation no longer reads them.
    bool discard_submitted = false;
};

struct AiSubmission {
    std::atomic<bool> busy{false};
    std::mutex mutex;
    std::optional<uint64_t> last_submitted;
};

struct AppState {
    AppState(std::filesystem::path dir, Settings s) : data_dir(std::move(dir)) { settings.value = std::move(s); }

    const std::filesystem::path data_dir;
    std::shared_ptr<std::atomic<bool>> capture_busy = std::make_shared<std::atomic<bool>>(false);
    Guarded<Settings> settings;
    // In freezing order: the display under the pointer first.
    Guarded<std::vector<std::shared_ptr<const FrozenDisplay>>> frozen_screens;
    Guarded<std::map<std::string, SessionData>> editor_sessions;
    Guarded<ShortcutStatus> shortcut_state;
    // The global shortcuts registered and not yet unregistered, in
    // registration order, without duplicates.
    Guarded<std::vector<hotkeys::Shortcut>> registered_shortcuts;
    // The registered shortcut that last served as the capture shortcut; kept
    // registered until a newly chosen capture shortcut has been registered.
    // Guarded by registered_shortcuts.lock.
    std::optional<hotkeys::Shortcut> capture_shortcut_in_use;
    Guarded<std::optional<Rect>> last_region;
    AiSubmission ai_submission;
    struct {
        std::mutex lock;
        CollectionState value;
    } collection_state;
    std::mutex ai_tasks_lock;
};

}  // namespace quilmark
