#pragma once
// The multi-image collection in the application: up to ten captures gathered
// between captures and sent as one multi-image AI task, its commands, its
// window's state, and the collection left by the last run.
#include <filesystem>

#include "core/result.hpp"
#include "core/types.hpp"

namespace quilmark {
struct AppState;
struct CollectionState;
}  // namespace quilmark

namespace quilmark::shell {
class App;
}

namespace quilmark::commands {
class Registry;
}

namespace quilmark::collection {

// data_dir/collection.
std::filesystem::path folder_of(const AppState& state);

// Sends the state ({active, count}) to every window, then shows the
// collection window between the captures of an active collection (once its
// page is ready) and hides it otherwise. Failures are ignored.
void emit_state(shell::App& app, const CollectionState& snapshot);

// Empties the collection (its files deleted), sends the state and ends any
// capture in progress.
void reset(shell::App& app);

// The long image of a scrolling capture into the collection: the collection
// window made when missing, the image added, the collection marked active
// and its state sent. "正在处理，请稍候" while another step holds the state.
Status add_long_image(shell::App& app, const RgbaImage& image);

// At start: the collection the last run left (listed files that still
// exist) becomes the active collection between captures, and the collection
// window is made so that its page shows it once loaded; anything else in the
// folder goes.
void restore_at_start(shell::App& app);

// collection_begin, collection_next, collection_done, collection_exit,
// collection_resume, collection_ready and collection_status.
void register_collection_commands(commands::Registry& registry);

}  // namespace quilmark::collection
