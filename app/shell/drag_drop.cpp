/*
 * Builds the JSON for drag events, with both payload forms sharing one position conversion.
 */
#include "app/shell/drag_drop.hpp"

#include <cmath>

namespace app_lib::shell {

nlohmann::json drag_position(double x, double y, int scale_factor) {
    // A scale of zero or less counts as 1. Halves round away from zero: 0.25 at scale 2 gives 0.5,
    // sent as 1.
    double scale = scale_factor > 0 ? scale_factor : 1;
    return {{"x", std::lround(x * scale)}, {"y", std::lround(y * scale)}};
}

nlohmann::json drag_payload(const std::vector<std::string>& paths, double x, double y, int scale_factor) {
    return {{"paths", paths}, {"position", drag_position(x, y, scale_factor)}};
}

nlohmann::json drag_payload(double x, double y, int scale_factor) {
    return {{"position", drag_position(x, y, scale_factor)}};
}

}  // namespace app_lib::shell
