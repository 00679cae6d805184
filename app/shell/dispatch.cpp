#include "app/shell/dispatch.hpp"

#include <fmt/format.h>

namespace app_lib {

// No command is registered yet: every name is unknown.
std::expected<CommandAnswer, std::string> dispatch_command(std::string_view name, const nlohmann::json&) {
    return std::unexpected(fmt::format("Command {} not found", name));
}

}  // namespace app_lib
