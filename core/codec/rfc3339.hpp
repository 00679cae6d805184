// RFC 3339 date-time text of a Timestamp, and the local date-time text of the
// download-policy sample.
//
// Written form (every writer of the program): "YYYY-MM-DDTHH:MM:SS", then a
// fraction of a second only when the sub-second part is not zero (3 digits
// when it is a whole number of milliseconds, 6 when a whole number of
// microseconds, else 9), then the offset "+00:00" (never "Z").
//
// Read form: "YYYY-MM-DD", then "T", "t" or one blank, "HH:MM:SS", an optional
// "." with one or more digits (the first nine count), then "Z", "z" or a sign
// with "HH:MM" (from -23:59 to +23:59; with `offset_colon_optional` also
// "HHMM"). Nothing may follow. The instant is converted to UTC. Second 60 (a
// leap second) reads as the first second of the next minute. An instant whose
// UTC date falls outside the years 0000-9999 is refused (out of range), even
// when its text with offset is inside them: what is read can always be written
// back in the written form and read again.
//
// Local date-time: "YYYY-MM-DDTHH:MM:SS" with an optional fraction, no zone.
#pragma once

#include "core/base/timestamp.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantro_core::codec::rfc3339 {

// Why a date-time text does not read. message() gives the reader's fixed text.
enum class ParseError {
    OutOfRange,    // "input is out of range"
    Impossible,    // "no possible date and time matching input"
    NotEnough,     // "input is not enough for unique date and time"
    Invalid,       // "input contains invalid characters"
    TooShort,      // "premature end of input"
    TooLong,       // "trailing input"
};

std::string_view message(ParseError error);

struct ReadOptions {
    // Accept "+HHMM" as well as "+HH:MM".
    bool offset_colon_optional = false;
};

// The RFC 3339 text of `time` in UTC (see the header comment). Never fails.
std::string to_text(Timestamp time);

// Reads an RFC 3339 date-time with offset and converts it to UTC.
[[nodiscard]] std::expected<Timestamp, ParseError> parse(std::string_view text, ReadOptions options = {});

// A wall-clock date and time without zone (the download-policy sample's date).
struct LocalDateTime {
    int year = 1970;
    int month = 1;        // 1..12
    int day = 1;          // 1..31
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..59 (a leap second 60 reads as 59)
    std::uint32_t nanos = 0;
    friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;
};

[[nodiscard]] std::expected<LocalDateTime, ParseError> parse_local(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" with the fraction rule of to_text, no offset.
std::string to_text(const LocalDateTime& time);

// Calendar arithmetic on the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};
CivilDate civil_from_days(std::int64_t days);
bool is_valid_date(std::int64_t year, unsigned month, unsigned day);

}  // namespace vantro_core::codec::rfc3339
