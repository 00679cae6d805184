/*
 * Writes and flushes the message before aborting, since std::abort runs no destructors that could
 * flush it.
 */
#include "core/base/fatal.hpp"

#include "core/base/log.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>

namespace vantro_core {

void impossible(std::string_view message) {
    log::write(log::Level::Error, "vantro_core", message);
    spdlog::default_logger()->flush();
    std::abort();
}

}  // namespace vantro_core
