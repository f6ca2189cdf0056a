#pragma once
// The timing log: with --crono every mark appends "<ms since start>\t<stage>\n"
// to crono.log in the working folder; without it a mark costs one flag test.
#include <string_view>

namespace quilmark::crono {

// Turns the log on and takes the start instant (called once at start-up).
void enable();
bool enabled();
// Appends one line; never fails, callable from any thread.
void mark(std::string_view stage);

}  // namespace quilmark::crono
