// The shell's services that the page's bridge (app/bridge/bridge.js) calls,
// with the C++ types of their answers, whose forms (core/json/form.hpp) are
// what the page receives and what its generated type
// (frontend/src/bridge/commands.ts, ServiceAnswers) says. The shell's other
// granted services (config/access_list.hpp) answer as well, but no part of
// the page calls them.
#pragma once

#include "core/json/form.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app_lib::page_contract {

// What the open and save choosers answer: the path, the paths (a chooser of
// several), or null when the user chose nothing.
using ChosenPaths = std::optional<std::variant<std::string, std::vector<std::string>>>;
// The links the program was started with; null: none.
using StartLinks = std::optional<std::vector<std::string>>;

struct ServiceSpec {
    std::string_view key;
    vantro_core::json::form::Type answer;
};

inline constexpr std::array page_services{
    ServiceSpec{"plugin:deep-link|get_current", vantro_core::json::form::type_of<StartLinks>},
    ServiceSpec{"plugin:dialog|open", vantro_core::json::form::type_of<ChosenPaths>},
    ServiceSpec{"plugin:drag|start_drag", vantro_core::json::form::type_of<std::nullptr_t>},
    ServiceSpec{"plugin:path|dirname", vantro_core::json::form::type_of<std::string>},
};

}  // namespace app_lib::page_contract
