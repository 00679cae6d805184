#include "core/file/io_error.hpp"

#include <fmt/format.h>

namespace vantro_core::file {

IoError IoError::interrupted(std::filesystem::path path) {
    return IoError{Operation::Record, std::move(path), std::make_error_code(std::errc::interrupted)};
}

std::string IoError::text() const {
    const char* what = "cannot read";
    switch (operation) {
        case Operation::Read:
            what = "cannot read";
            break;
        case Operation::ExistenceTest:
            what = "cannot tell whether this exists:";
            break;
        case Operation::Write:
            what = "cannot write";
            break;
        case Operation::Record:
            what = "cannot record";
            break;
    }
    return fmt::format("{} {}: {}", what, path.string(), code.message());
}

}  // namespace vantro_core::file
