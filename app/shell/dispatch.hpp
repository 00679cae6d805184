// The program's own commands, called by the page by name ("list_albums").
// The platform layer hands every call that passed the origin check here.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app_lib {

// A command's answer: JSON for the page, or raw bytes that the page receives
// as an ArrayBuffer.
using CommandAnswer = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Any thread but the main one may block here. An unknown name answers
// "Command {name} not found".
[[nodiscard]] std::expected<CommandAnswer, std::string> dispatch_command(std::string_view name,
                                                                         const nlohmann::json& args);

}  // namespace app_lib
