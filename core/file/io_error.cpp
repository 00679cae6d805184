/*
 * Builds the two errors that come with a fixed code and turns any IoError into one line of text.
 * Most operations pick an opening phrase and share the final format.
 */
#include "core/file/io_error.hpp"

#include <fmt/format.h>

namespace vantro_core::file {

IoError IoError::interrupted(std::filesystem::path path) {
    // This code is what is_interrupted() tests for, so the two must change together.
    return IoError{Operation::Record, std::move(path), std::make_error_code(std::errc::interrupted)};
}

IoError IoError::database(std::filesystem::path path, std::string detail) {
    return IoError{Operation::Database, std::move(path), std::make_error_code(std::errc::io_error), std::move(detail)};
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
        case Operation::Database:
            // Database errors return early because their message is in `detail`; the generic
            // io_error code is not printed.
            if (path.empty()) return fmt::format("the database failed: {}", detail);
            return fmt::format("cannot record {} in the database: {}", path.string(), detail);
    }
    return fmt::format("{} {}: {}", what, path.string(), code.message());
}

}  // namespace vantro_core::file
