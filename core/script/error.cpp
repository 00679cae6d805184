/*
 * Appends line and position to an error's message unless its line is 0.
 */
#include "core/script/error.hpp"

#include <fmt/format.h>

namespace vantro_core::script {

std::string Error::text() const {
    if (line == 0) return message;
    return fmt::format("{} (line {}, position {})", message, line, position);
}

}  // namespace vantro_core::script
