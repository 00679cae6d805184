// Impossible states end the program with a short message.
//
// Only for what our own code guarantees (a constraint our own statement
// cannot break, a fixed query that cannot be malformed). A failure that the
// machine decides (a full disk, an I/O error, a busy or read-only database) is
// never impossible: it travels as an error value to a caller that answers it.
// core/base/db_error.hpp states the policy in full.
#pragma once

#include <string_view>

namespace vantro_core {

// Logs the message at Error level (target "vantro_core") and aborts.
[[noreturn]] void impossible(std::string_view message);

}  // namespace vantro_core
