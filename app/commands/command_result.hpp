// What a command body yields: its value for the page (written as compact JSON,
// keys in the order built), or the error text the page's call is rejected with.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace app_lib::commands {

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

}  // namespace app_lib::commands
