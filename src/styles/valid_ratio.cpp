/*
 * Tests a ratio by exact comparison with six fixed accepted strings.
 */
#include "styles/valid_ratio.hpp"

namespace quilmark::styles {

bool valid_ratio(std::string_view r) {
    return r == "auto" || r == "1:1" || r == "4:3" || r == "3:4" || r == "16:9" || r == "9:16";
}

}  // namespace quilmark::styles
