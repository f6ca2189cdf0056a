#pragma once
// The displays as the server lists them now, read over the bridge's connection.
#include <vector>

#include "bridge_geometry.hpp"
#include "connection.hpp"

namespace quilmark::capture_bridge {

std::vector<DisplayGeom> current_displays(const Connection& c, bool with_models);

}  // namespace quilmark::capture_bridge
