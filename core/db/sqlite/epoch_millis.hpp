// The SQL function vantro_epoch_millis(X): the moment X names, as INTEGER
// milliseconds since 1970-01-01T00:00:00Z, read the way SQLite's own date and
// time functions read a time value, or NULL when they would not read it.
//
// It gives what `cast(unixepoch(X, 'subsec') * 1000 as integer)` is meant to
// give on SQLite 3.42 and later, on the SQLite of this system (3.40), where
// 'subsec' is unknown and that expression is NULL for every X. (The 3.42
// expression goes through a floating-point number of seconds; this function
// gives the exact millisecond.)
//
// Forms read, as SQLite reads them:
//   - text "[-]YYYY-MM-DD", optionally followed by blanks and/or upper-case
//     "T"s and a time "HH:MM[:SS[.fraction]]" (hours 0-24, minutes and seconds
//     0-59, any number of fraction digits) and an optional zone: blanks, then
//     "Z"/"z" or "+HH:MM"/"-HH:MM" (hours 0-14; the colon is required), then
//     only blanks. Days 1-31 are taken in every month and roll over into the
//     next (2023-02-31 is 2023-03-03). Dates from -4713-11-24 to 9999-12-31.
//   - text holding a time alone, on 2000-01-01;
//   - text "now" (any case): the current time;
//   - a number, or text holding only a number: a Julian day number
//     (0 to 5373484.4999...).
// The seconds with their fraction are rounded to the nearest millisecond.
// Moments before 0000-01-01T00:00:00Z or after 9999-12-31T23:59:59.999Z (in
// UTC, after the zone is applied) give NULL: they have no RFC 3339 text that
// reads back, so a stored time can always be written out and read again.
// (SQLite itself reads moments back to -4713.) Anything else, NULL and BLOBs
// give NULL.
#pragma once

#include "core/db/sqlite/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace vantro_core::db {

inline constexpr std::string_view epoch_millis_function_name = "vantro_epoch_millis";

// The text form above, with `now_millis` standing for "now". The text ends at
// its first NUL byte, as SQLite's parser sees it.
[[nodiscard]] std::optional<std::int64_t> epoch_millis_from_text(std::string_view text, std::int64_t now_millis);

// A Julian day number, as SQLite reads a numeric time value.
[[nodiscard]] std::optional<std::int64_t> epoch_millis_from_julian_day(double julian_day);

// Registers vantro_epoch_millis on the connection (replacing an earlier one).
[[nodiscard]] std::expected<void, DbError> register_epoch_millis_function(Connection& connection);

}  // namespace vantro_core::db
