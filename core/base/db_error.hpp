// DbError: the error of a database call.
//
// Kinds: a failure reported by SQLite (result code, extended code, message);
// no row where a row was required; a stored value that does not convert to the
// asked type (with the column it came from); a statement given the wrong number
// of parameters; a path that cannot be handed to SQLite.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace vantro_core::db {

// Why a value did not convert.
enum class ConversionKind {
    InvalidType,    // the storage class does not fit the asked type (NULL included)
    OutOfRange,     // a number outside the range of the asked type
    Invalid,        // the value has the right storage class but not a valid form
    NoSuchColumn,   // the column index or name is not in the result
};

// A conversion failure before it is tied to a column: what the readers of
// single values report.
struct ConversionError {
    ConversionKind kind = ConversionKind::Invalid;
    std::string message;
    friend bool operator==(const ConversionError&, const ConversionError&) = default;
};

struct DbError {
    enum class Kind { Sqlite, NoRow, Conversion, ParameterCount, InvalidPath };

    Kind kind = Kind::Sqlite;
    // Sqlite: primary and extended result code.
    int code = 0;
    int extended_code = 0;
    // Sqlite: SQLite's message; Conversion: the conversion message;
    // InvalidPath: the path as far as it can be shown.
    std::string message;
    // Conversion: the column (its name, or "#<index>" when read by position,
    // or "?<n>" for a parameter that could not be bound).
    std::string column;
    ConversionKind conversion = ConversionKind::Invalid;
    // ParameterCount: the statement's parameter count and the number of values given.
    int found = 0;
    int expected = 0;

    static DbError sqlite(int code, int extended_code, std::string message);
    static DbError no_row();
    static DbError conversion_failure(std::string column, ConversionError error);
    static DbError parameter_count(int found, int expected);
    static DbError invalid_path(std::string path);

    // A readable one-line description, used in log lines and fatal messages.
    std::string to_string() const;

    friend bool operator==(const DbError&, const DbError&) = default;
};

}  // namespace vantro_core::db

template <>
struct fmt::formatter<vantro_core::db::DbError> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const vantro_core::db::DbError& error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};
