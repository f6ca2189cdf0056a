#include "app_state/state.hpp"
