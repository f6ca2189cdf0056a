#pragma once
// What the application and the page extension in the web process say to each
// other about shared memory.

namespace quilmark::page_extension {

// A user message to the page: parameters "(ss)", the event's name and its
// JSON payload, and one memory file descriptor. The extension copies the
// file's bytes into the payload as `data` (an ArrayBuffer) and dispatches the
// event through the page's bridge.
inline constexpr const char* kSharedMessage = "quilmark-shared";

// Set on the page's global object by the extension, so that the page knows
// such events can reach it.
inline constexpr const char* kPresentFlag = "__QUILMARK_SHARED__";

}  // namespace quilmark::page_extension
