#pragma once
// The collection window (label "collection", page collection.html): a small
// bar between the captures of a multi-image collection. It is made once and
// kept; the collection state decides whether it is seen.
#include <cstddef>
#include <string>

#include "core/result.hpp"

namespace quilmark {
struct CollectionState;
}

namespace quilmark::shell {
class App;
}

namespace quilmark::windows_mgr {

inline constexpr const char* kCollectionLabel = "collection";
inline constexpr const char* kCollectionEvent = "quilmark://collection";

// What the window and the pages need of the collection state, copied under
// its lock.
struct CollectionView {
    bool active = false;
    bool capturing = false;
    bool page_ready = false;
    size_t count = 0;
};
// The caller holds the state's lock.
CollectionView collection_view(const CollectionState& state);

// Visible only between the captures of an active collection, once its page
// has reported ready.
inline bool collection_window_visible(const CollectionView& v) { return v.active && !v.capturing && v.page_ready; }

// The event's payload: {"active":…,"count":…}.
std::string collection_payload(const CollectionView& v);

// Creates the window, hidden, unless it exists (then it is left as it is).
Status open_collection_window(shell::App& app);

// Sends the state to every window and shows or hides the collection window
// accordingly (when it exists). Failures are ignored. Call without locks.
void show_collection_state(shell::App& app, const CollectionView& view);

}  // namespace quilmark::windows_mgr
