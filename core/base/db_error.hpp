// DbError: the error of a database call.
//
// Kinds: a failure reported by SQLite (result code, extended code, message);
// no row where a row was required; a stored value that does not convert to the
// asked type (with the column it came from); a statement given the wrong number
// of parameters; a path that cannot be handed to SQLite.
//
// The failure policy of the core: which failures are values, which stop.
//
//   Environmental failures are values. The machine, not our code, decides
//   them: a full disk (SQLITE_FULL), an I/O error (SQLITE_IOERR_*), a database
//   still busy or locked after the busy timeout (SQLITE_BUSY, SQLITE_LOCKED), a
//   read-only file or file system (SQLITE_READONLY_*), a file that cannot be
//   opened (SQLITE_CANTOPEN), memory that cannot be had (SQLITE_NOMEM).
//   DbError::is_environmental() names them. They never stop the program: they
//   reach the caller through the same std::expected results as every other
//   error, the transaction they interrupted is rolled back, and the caller
//   answers them: a page operation answers an error (front_dao's PageError of
//   kind Database), a sync step ends its pass with the error (the loop pauses
//   and tries again), the journal replay leaves the entry a placeholder and
//   ends the read step with the error, so it is read again after the pause.
//   Nothing logs such a failure and then commits as if it had succeeded.
//
//   Impossible states stop the program (core/base/fatal.hpp): what our own code
//   guarantees and the environment cannot break: a constraint that our own
//   statement cannot violate, a fixed query whose SQL or parameter count is
//   wrong, a stored value that our own code wrote and that does not read back.
//   Such a failure is a defect; going on would act on a database we no longer
//   understand.
#pragma once

#include <fmt/format.h>

#include <expected>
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

    // A failure of the machine rather than of our code (see the policy above):
    // full, I/O, busy or locked, read-only, cannot open, out of memory.
    bool is_environmental() const;

    // A readable one-line description, used in log lines and fatal messages.
    std::string to_string() const;

    friend bool operator==(const DbError&, const DbError&) = default;
};

// For callers whose other failures are impossible states: an environmental
// failure is handed on as the error; any other stops the program with
// "<stop_message>: <error>".
std::unexpected<DbError> environmental_or_impossible(DbError error, std::string_view stop_message);

}  // namespace vantro_core::db

template <>
struct fmt::formatter<vantro_core::db::DbError> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const vantro_core::db::DbError& error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(error.to_string(), ctx);
    }
};
