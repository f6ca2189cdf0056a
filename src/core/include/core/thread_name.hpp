#pragma once
#include <string>
#include <string_view>

namespace quilmark {

// Names the calling thread. Linux keeps at most 15 bytes of a name, so longer
// names ("quilmark-monitoring") are cut there, at a character boundary.
void set_current_thread_name(std::string_view name);
std::string kernel_thread_name(std::string_view name);

}  // namespace quilmark
