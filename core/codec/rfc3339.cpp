/*
 * Turns RFC 3339 text into seconds and nanoseconds since 1970 and back, with the calendar
 * arithmetic both directions need. Reading goes left to right through one Scanner: scan_date_time
 * takes the date, separator, time and fraction, then parse takes the offset, while parse_local
 * expects the text to end there. The first failing step decides the error, so a field out of range
 * is reported before a later syntax fault, but the length of the month is checked after the whole
 * text has been scanned. Writing splits the seconds into a day number and a time of day.
 */
#include "core/codec/rfc3339.hpp"

#include <fmt/format.h>

namespace vantro_core::codec::rfc3339 {

namespace {

constexpr std::int64_t seconds_per_day = 86'400;
// 86'340 seconds. Minutes are limited to 59 before the comparison, so this bound is what refuses
// hours 24 to 99.
constexpr int max_offset_seconds = (23 * 60 + 59) * 60;

// The instants whose UTC text has a four-digit year: the only ones read, so
// that whatever is read can be written back and read again.
constexpr std::int64_t first_readable_second = -62'167'219'200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t last_readable_second = 253'402'300'799;   // 9999-12-31T23:59:59Z

// A cursor over the text with the scanning rules of the reader: a field that
// runs into the end of the text is "premature end", a wrong character is
// "invalid characters".
struct Scanner {
    // The unread tail of the caller's text, which must outlive the scanner. A step that succeeds
    // removes what it read.
    std::string_view rest;

    // Exactly `width` ASCII digits.
    [[nodiscard]] std::expected<int, ParseError> digits(std::size_t width) {
        // Length comes first: a lone 'x' where two digits are due is too short, not invalid.
        if (rest.size() < width) return std::unexpected(ParseError::TooShort);
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            char c = rest[i];
            if (c < '0' || c > '9') return std::unexpected(ParseError::Invalid);
            value = value * 10 + (c - '0');
        }
        rest.remove_prefix(width);
        return value;
    }

    [[nodiscard]] std::expected<void, ParseError> literal(char c) {
        if (rest.empty()) return std::unexpected(ParseError::TooShort);
        if (rest.front() != c) return std::unexpected(ParseError::Invalid);
        rest.remove_prefix(1);
        return {};
    }

    // One or more digits after the dot; the first nine give the nanoseconds,
    // the others are skipped.
    [[nodiscard]] std::expected<std::uint32_t, ParseError> fraction() {
        if (rest.empty()) return std::unexpected(ParseError::TooShort);
        std::uint32_t value = 0;
        std::size_t count = 0;
        while (count < rest.size() && rest[count] >= '0' && rest[count] <= '9') {
            // Nine digits reach at most 999'999'999, which fits 32 bits; further digits are
            // counted so that they are consumed, but not added.
            if (count < 9) value = value * 10 + static_cast<std::uint32_t>(rest[count] - '0');
            ++count;
        }
        if (count == 0) return std::unexpected(ParseError::Invalid);
        // Scales a short fraction to nanoseconds: ".25" gives 25 with count 2, and seven
        // multiplications make 250'000'000.
        for (std::size_t i = count; i < 9; ++i) value *= 10;
        rest.remove_prefix(count);
        return value;
    }

    // Offset in seconds east of UTC.
    [[nodiscard]] std::expected<int, ParseError> offset(bool colon_optional) {
        if (rest.empty()) return std::unexpected(ParseError::TooShort);
        if (rest.front() == 'Z' || rest.front() == 'z') {
            rest.remove_prefix(1);
            return 0;
        }
        bool negative = false;
        if (rest.front() == '+') {
            negative = false;
        } else if (rest.front() == '-') {
            negative = true;
        } else {
            return std::unexpected(ParseError::Invalid);
        }
        rest.remove_prefix(1);
        if (rest.size() < 2) return std::unexpected(ParseError::TooShort);
        if (!is_digit(rest[0]) || !is_digit(rest[1])) return std::unexpected(ParseError::Invalid);
        int hours = (rest[0] - '0') * 10 + (rest[1] - '0');
        rest.remove_prefix(2);
        if (colon_optional) {
            if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
        } else {
            auto colon = literal(':');
            if (!colon) return std::unexpected(colon.error());
        }
        if (rest.size() < 2) return std::unexpected(ParseError::TooShort);
        if (!is_digit(rest[1]) || !is_digit(rest[0])) return std::unexpected(ParseError::Invalid);
        // A minute such as "+02:60" has the right characters, so it is out of range rather than
        // invalid.
        if (rest[0] > '5') return std::unexpected(ParseError::OutOfRange);
        int minutes = (rest[0] - '0') * 10 + (rest[1] - '0');
        rest.remove_prefix(2);
        int seconds = hours * 3600 + minutes * 60;
        if (seconds > max_offset_seconds) return std::unexpected(ParseError::OutOfRange);
        return negative ? -seconds : seconds;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
};

// Both bounds are inclusive. A scanning error passes through unchanged, so a wrong character is
// not reported as a range fault.
[[nodiscard]] std::expected<int, ParseError> ranged(std::expected<int, ParseError> value, int low, int high) {
    if (!value) return value;
    if (*value < low || *value > high) return std::unexpected(ParseError::OutOfRange);
    return value;
}

struct Fields {
    int year, month, day, hour, minute, second;
    std::uint32_t nanos = 0;
};

// Date, separator (accepted characters given), time and optional fraction.
[[nodiscard]] std::expected<Fields, ParseError> scan_date_time(Scanner& s, std::string_view separators) {
    Fields f{};
    auto year = s.digits(4);
    if (!year) return std::unexpected(year.error());
    f.year = *year;
    if (auto r = s.literal('-'); !r) return std::unexpected(r.error());
    auto month = ranged(s.digits(2), 1, 12);
    if (!month) return std::unexpected(month.error());
    f.month = *month;
    if (auto r = s.literal('-'); !r) return std::unexpected(r.error());
    // 31 is allowed for any month here; the callers reject dates such as 30 February with
    // is_valid_date.
    auto day = ranged(s.digits(2), 1, 31);
    if (!day) return std::unexpected(day.error());
    f.day = *day;
    if (s.rest.empty()) return std::unexpected(ParseError::TooShort);
    if (separators.find(s.rest.front()) == std::string_view::npos) return std::unexpected(ParseError::Invalid);
    s.rest.remove_prefix(1);
    auto hour = ranged(s.digits(2), 0, 23);
    if (!hour) return std::unexpected(hour.error());
    f.hour = *hour;
    if (auto r = s.literal(':'); !r) return std::unexpected(r.error());
    auto minute = ranged(s.digits(2), 0, 59);
    if (!minute) return std::unexpected(minute.error());
    f.minute = *minute;
    if (auto r = s.literal(':'); !r) return std::unexpected(r.error());
    // 60 is let through for any minute. parse adds it as 60 plain seconds, parse_local turns it
    // into 59.
    auto second = ranged(s.digits(2), 0, 60);
    if (!second) return std::unexpected(second.error());
    f.second = *second;
    if (!s.rest.empty() && s.rest.front() == '.') {
        s.rest.remove_prefix(1);
        auto nanos = s.fraction();
        if (!nanos) return std::unexpected(nanos.error());
        f.nanos = *nanos;
    }
    return f;
}

void append_fraction(std::string& out, std::uint32_t nanos) {
    if (nanos == 0) return;
    // The coarser unit must be tested first, since whole milliseconds are whole microseconds too.
    // 120'500'000 fails this test and passes the next, giving ".120500". The zero padding is
    // needed for values such as 1'000, which must give ".000001".
    if (nanos % 1'000'000 == 0) {
        out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        out += fmt::format(".{:06}", nanos / 1'000);
    } else {
        out += fmt::format(".{:09}", nanos);
    }
}

std::string year_text(std::int64_t year) {
    if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
    // Other years get a sign: 10000 gives "+10000" and -1 gives "-0001". parse cannot read these
    // back, as it wants four digits first.
    return fmt::format("{:+05}", year);
}

}  // namespace

std::string_view message(ParseError error) {
    switch (error) {
        case ParseError::OutOfRange: return "input is out of range";
        case ParseError::Impossible: return "no possible date and time matching input";
        case ParseError::NotEnough: return "input is not enough for unique date and time";
        case ParseError::Invalid: return "input contains invalid characters";
        case ParseError::TooShort: return "premature end of input";
        case ParseError::TooLong: return "trailing input";
    }
    return "input contains invalid characters";
}

// Counts days from 1970-01-01, negative before it. Years are taken to start in March, so the leap
// day comes last and shifts no other month; an era is 400 such years, 146'097 days. 1970-01-01
// becomes year 1969, era 4, yoe 369, doy 306 and doe 135'080, and 584'388 + 135'080 - 719'468 is
// 0. Month and day must already be valid.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 gives
    // era -1 and yoe 399 instead of a negative remainder.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);                       // [0, 399]
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0, 31, 61, 92 and
    // so on.
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // [0, 365]
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                    // [0, 146096]
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    // Moves the origin from 1970-01-01 to 0000-03-01, the start of era 0.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);                 // [0, 146096]
    // Takes out the leap days before dividing by 365. The last day of an era gives 146'096 - 100 +
    // 4 - 1 = 145'999, hence year 399; without the last term it would be year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
    const unsigned mp = (5 * doy + 2) / 153;                       // [0, 11]
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;               // [1, 31]
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;                  // [1, 12]
    // January and February end a March-based year, so they belong to the next calendar year.
    return CivilDate{m <= 2 ? y + 1 : y, m, d};
}

bool is_valid_date(std::int64_t year, unsigned month, unsigned day) {
    static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes the table.
    if (month < 1 || month > 12 || day < 1) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    unsigned length = lengths[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= length;
}

std::string to_text(Timestamp time) {
    std::int64_t days = time.seconds / seconds_per_day;
    std::int64_t of_day = time.seconds % seconds_per_day;
    // The remainder of a negative count is negative: second -1 gives day 0 and -1, corrected to
    // day -1 and 86'399, which is 1969-12-31T23:59:59. The nanoseconds count forward from that
    // second and need no correction.
    if (of_day < 0) {
        of_day += seconds_per_day;
        days -= 1;
    }
    CivilDate date = civil_from_days(days);
    std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(date.year), date.month, date.day,
                                  of_day / 3600, of_day / 60 % 60, of_day % 60);
    append_fraction(out, time.nanos);
    out += "+00:00";
    return out;
}

[[nodiscard]] std::expected<Timestamp, ParseError> parse(std::string_view text, ReadOptions options) {
    Scanner s{text};
    auto fields = scan_date_time(s, "Tt ");
    if (!fields) return std::unexpected(fields.error());
    auto offset = s.offset(options.offset_colon_optional);
    if (!offset) return std::unexpected(offset.error());
    if (!s.rest.empty()) return std::unexpected(ParseError::TooLong);
    const Fields& f = *fields;
    // Must come before days_from_civil, which would turn 30 February into a day of March without
    // an error.
    if (!is_valid_date(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day))) {
        return std::unexpected(ParseError::OutOfRange);
    }
    // The offset counts east of UTC, so it is subtracted: 12:20:30+02:00 becomes 10:20:30. A
    // second of 60 carries into the next minute by the addition alone.
    std::int64_t seconds = days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
                               seconds_per_day +
                           f.hour * 3600 + f.minute * 60 + f.second - *offset;
    // Tested once the offset has been applied: 9999-12-31T23:00:00-01:00 falls in year 10000 and
    // is refused, though its text shows 9999.
    if (seconds < first_readable_second || seconds > last_readable_second) {
        return std::unexpected(ParseError::OutOfRange);
    }
    return Timestamp{seconds, f.nanos};
}

[[nodiscard]] std::expected<LocalDateTime, ParseError> parse_local(std::string_view text) {
    Scanner s{text};
    auto fields = scan_date_time(s, "T");
    if (!fields) return std::unexpected(fields.error());
    if (!s.rest.empty()) return std::unexpected(ParseError::TooLong);
    const Fields& f = *fields;
    if (!is_valid_date(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day))) {
        return std::unexpected(ParseError::OutOfRange);
    }
    // Nothing carries into the minute here, so a leap second is held at 59 and keeps its fraction.
    return LocalDateTime{f.year, f.month, f.day, f.hour, f.minute, f.second == 60 ? 59 : f.second, f.nanos};
}

std::string to_text(const LocalDateTime& time) {
    std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(time.year), time.month, time.day,
                                  time.hour, time.minute, time.second);
    append_fraction(out, time.nanos);
    return out;
}

}  // namespace vantro_core::codec::rfc3339
