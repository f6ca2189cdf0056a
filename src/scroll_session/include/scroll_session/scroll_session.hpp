#pragma once
// The scrolling capture on the desktop: scroll_begin turns a selected region
// into a session with its windows (edges, masks, preview, toolbar from
// scroll.html) and the sampler thread; scroll_mac_status answers the pages'
// polls; scroll_mac_action stops the sampler and copies, saves, edits or
// discards the long image. Windows other than the toolbar let the mouse through.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"
#include "scroll_session/geometry.hpp"
#include "scroll_session/session.hpp"

namespace quilmark::commands {
class Registry;
}
namespace quilmark::shell {
class App;
class Window;
}  // namespace quilmark::shell

namespace quilmark::scroll_session {

inline constexpr const char* kBusyElsewhere = "请先结束当前录屏或多图整理";
inline constexpr const char* kOtherDisplay = "请在同一屏幕内选择区域";
inline constexpr const char* kActionRunning = "正在处理滚动截图，请稍候";
inline constexpr const char* kNotReady = "滚动截图初始化尚未完成，请稍后取消";
inline constexpr const char* kNoImage = "没有可用的滚动截图";
inline constexpr const char* kUnknownAction = "Unknown scroll action";

// Starts a scrolling capture of the region (any thread but the main one).
Status scroll_begin(shell::App& app, const Rect& region);

// Builds one window of page "scroll.html?mode=<mode>" at `rect`; with
// `pass_through` it takes no mouse input. Main thread.
Status build_scroll_window(shell::App& app, const std::string& label, const std::string& mode, const Box& rect,
                           bool pass_through);
// The windows of the session in the order edges, masks, preview, toolbar.
Status open_scroll_windows(shell::App& app, const Rect& region, const MonitorInfo& monitor, const std::string& id);
// Destroys the session's windows (last first) and empties the slot when it
// still holds this session. Any thread.
void close_scroll_windows(shell::App& app, const std::string& id);
// Destroys the windows, last first. Main thread.
void close_windows(const std::vector<shell::Window*>& list);

// The status poll's answer {id, revision, url, error}; main thread.
Result<std::string> scroll_mac_status(shell::App& app, uint64_t revision, bool image);

// Ends or keeps the session after one action (copy, save, edit, cancel): true
// when the scrolling capture is over. Blocks (for set-up, the sampler, the
// save dialog): on the blocking pool, never on the main thread.
Result<bool> scroll_mac_action(shell::App& app, const std::string& id, const std::string& action);
// Copy, save, edit or submit with the desktop's services; `rect` is the
// region's origin with the image's size (the editor session's region), the
// anchor the region's centre in points (where a submission is acknowledged).
Result<bool> run_long_image_action(shell::App& app, const RgbaImage& image, const Rect& rect,
                                   const std::string& action, std::pair<double, double> anchor);
// Starts "cancel" for the session on the runtime without waiting.
void cancel_session_task(shell::App& app, const std::shared_ptr<ScrollSession>& session);

// scroll_begin, scroll_mac_status and scroll_mac_action.
void register_scroll_commands(commands::Registry& registry);

}  // namespace quilmark::scroll_session
