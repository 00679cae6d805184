// Impossible states end the program with a short message.
#pragma once

#include <string_view>

namespace vantro_core {

// Logs the message at Error level (target "vantro_core") and aborts.
[[noreturn]] void impossible(std::string_view message);

}  // namespace vantro_core
