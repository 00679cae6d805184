/*
 * Turns the argument list into the two start options, leaving the scan for --config to
 * config_path_arg.
 */
#include "app/start/command_line.hpp"

#include "app/config/app_config.hpp"
#include "app/start/run.hpp"

#include <algorithm>
#include <string_view>

namespace app_lib {

std::optional<std::string> config_override(std::span<const std::string> arguments) {
    if (arguments.empty()) return std::nullopt;
    // subspan(1) is undefined on an empty span, which the check above rules out.
    auto found = config_path_arg(arguments.subspan(1));
    if (!found) return std::nullopt;
    return found->string();
}

bool started_hidden(std::span<const std::string> arguments) {
    return std::ranges::find(arguments, config::hidden_option) != arguments.end();
}

}  // namespace app_lib
