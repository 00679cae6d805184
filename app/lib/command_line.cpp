/*
 * Finds two start options by plain scans of the argument list, where the first --config decides
 * the result.
 */
#include "app/lib/command_line.hpp"

#include "app/config/app_config.hpp"

#include <algorithm>
#include <string_view>

namespace app_lib {

namespace {
constexpr std::string_view config_option = "--config";
}

std::optional<std::string> config_path_arg(std::span<const std::string> arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == config_option) {
            // The next argument is taken as it stands, even if it looks like another option.
            if (i + 1 < arguments.size()) return arguments[i + 1];
            return std::nullopt;
        }
        // The '=' test keeps --configs=a from matching; --config=a gives a, and --config= gives an
        // empty string, not nullopt.
        if (argument.size() > config_option.size() && argument.starts_with(config_option) &&
            argument[config_option.size()] == '=') {
            return argument.substr(config_option.size() + 1);
        }
    }
    return std::nullopt;
}

bool started_hidden(std::span<const std::string> arguments) {
    return std::ranges::find(arguments, config::hidden_option) != arguments.end();
}

}  // namespace app_lib
