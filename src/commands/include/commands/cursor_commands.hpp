#pragma once
// Small commands pages call during a capture: copy_cursor_color (the colour
// of the frozen picture under the pointer, to the clipboard as text) and
// crono_marca (a page's mark in the timing log).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "app_state/state.hpp"

namespace quilmark::commands {

// "#rrggbb" (lower case) as "rgb(r, g, b)".
std::string hex_to_rgb_text(const std::string& hex);

// The colour text of the frozen pixel under the pointer (global points):
// the first display containing it, the pixel mapped by the picture's scale,
// in the given format (absent or "hex", or "rgb"). Errors in the order
// "鼠标所在屏幕没有可用的截图", "取色位置超出截图范围", "不支持的颜色格式".
Result<std::string> frozen_color_at(const std::vector<std::shared_ptr<const FrozenDisplay>>& frozen, int64_t x,
                                    int64_t y, const std::optional<std::string>& format);

// Registers copy_cursor_color and crono_marca (async).
void register_cursor_commands(Registry& registry);

}  // namespace quilmark::commands
