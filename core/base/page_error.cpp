/*
 * Splits database errors by kind: Sqlite and InvalidPath are handed back as values, while any
 * other kind ends the program through impossible(). That call never returns, so the lines after
 * each check see reported failures only.
 */
#include "core/base/page_error.hpp"

#include "core/base/fatal.hpp"

#include <utility>

namespace vantro_core::db {

bool is_reported_failure(const DbError& error) {
    return error.kind == DbError::Kind::Sqlite || error.kind == DbError::Kind::InvalidPath;
}

PageError database_or_impossible(const DbError& error, std::string_view stop_message) {
    if (!is_reported_failure(error)) impossible(fmt::format("{}: {}", stop_message, error));
    return PageError::database(error);
}

std::unexpected<DbError> reported_or_impossible(DbError error, std::string_view stop_message) {
    if (!is_reported_failure(error)) impossible(fmt::format("{}: {}", stop_message, error));
    return std::unexpected(std::move(error));
}

}  // namespace vantro_core::db
