// The page's file drag-and-drop notifications. The shell catches drags over
// the web view before WebKit and sends the page four events:
//   "vantro://drag-enter"  {"paths":[...],"position":{"x":..,"y":..}}
//   "vantro://drag-over"   {"position":{"x":..,"y":..}}
//   "vantro://drag-drop"   {"paths":[...],"position":{"x":..,"y":..}}
//   "vantro://drag-leave"  null
// Positions are in physical pixels: the widget's logical position times the
// window's scale factor. Paths are the local files among the dragged URIs.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace app_lib::shell {

inline constexpr std::string_view drag_enter_event = "vantro://drag-enter";
inline constexpr std::string_view drag_over_event = "vantro://drag-over";
inline constexpr std::string_view drag_drop_event = "vantro://drag-drop";
inline constexpr std::string_view drag_leave_event = "vantro://drag-leave";

[[nodiscard]] nlohmann::json drag_position(double x, double y, int scale_factor);
// With paths (enter, drop); without (over).
[[nodiscard]] nlohmann::json drag_payload(const std::vector<std::string>& paths, double x, double y, int scale_factor);
[[nodiscard]] nlohmann::json drag_payload(double x, double y, int scale_factor);

}  // namespace app_lib::shell
