/*
 * Builds each kind of DbError, separates failures of the machine from those of the program, and
 * renders any of them as one line. Each factory sets the kind and the fields that belong to it and
 * leaves the rest at their defaults, so errors built alike compare equal.
 */
#include "core/base/db_error.hpp"

#include "core/base/fatal.hpp"

#include <sqlite3.h>

#include <utility>

namespace vantro_core::db {

DbError DbError::sqlite(int code, int extended_code, std::string message) {
    DbError e;
    e.kind = Kind::Sqlite;
    e.code = code;
    e.extended_code = extended_code;
    e.message = std::move(message);
    return e;
}

DbError DbError::no_row() {
    DbError e;
    e.kind = Kind::NoRow;
    return e;
}

DbError DbError::conversion_failure(std::string column, ConversionError error) {
    DbError e;
    e.kind = Kind::Conversion;
    e.column = std::move(column);
    e.conversion = error.kind;
    e.message = std::move(error.message);
    return e;
}

// Both are ints and easily swapped: (3, 2) reads as "the statement has 3 where 2 were expected".
DbError DbError::parameter_count(int found, int expected) {
    DbError e;
    e.kind = Kind::ParameterCount;
    e.found = found;
    e.expected = expected;
    return e;
}

DbError DbError::invalid_path(std::string path) {
    DbError e;
    e.kind = Kind::InvalidPath;
    e.message = std::move(path);
    return e;
}

bool DbError::is_environmental() const {
    if (kind != Kind::Sqlite) return false;
    // Matches primary codes only: an extended code such as SQLITE_IOERR_READ (266, primary 10)
    // passed as `code` would fall through to false.
    switch (code) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_NOMEM:
            return true;
        default:
            return false;
    }
}

std::unexpected<DbError> environmental_or_impossible(DbError error, std::string_view stop_message) {
    // SQLITE_BUSY is handed on, while SQLITE_CONSTRAINT, a missing row or a failed conversion
    // stops the program.
    if (!error.is_environmental()) impossible(fmt::format("{}: {}", stop_message, error));
    return std::unexpected(std::move(error));
}

std::string DbError::to_string() const {
    switch (kind) {
        case Kind::Sqlite:
            return fmt::format("sqlite error {} (extended {}): {}", code, extended_code, message);
        case Kind::NoRow:
            return "query returned no rows";
        case Kind::Conversion:
            return fmt::format("conversion failed for column {}: {}", column, message);
        case Kind::ParameterCount:
            return fmt::format("wrong number of parameters: the statement has {} where {} were expected", found,
                               expected);
        case Kind::InvalidPath:
            return fmt::format("path cannot be passed to sqlite: {}", message);
    }
    // Reached only by a value outside Kind; with no default label, compilers can warn about a kind
    // left unhandled.
    return "unknown database error";
}

}  // namespace vantro_core::db
