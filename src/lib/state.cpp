#include "lib/state.hpp"
