#include "core/db/sqlite/epoch_millis.hpp"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace vantro_core::db {
namespace {

// Julian day number of 1970-01-01T00:00:00Z, in milliseconds.
constexpr std::int64_t unix_epoch_julian_ms = 210'866'760'000'000;
// The last millisecond of 9999-12-31, as a Julian day number in milliseconds.
constexpr std::int64_t max_julian_ms = 464'269'060'799'999;
// 0000-01-01T00:00:00Z: SQLite reads earlier moments (back to -4713), but a
// Timestamp before year 0 has no RFC 3339 text that reads back.
constexpr std::int64_t min_julian_ms = unix_epoch_julian_ms - 62'167'219'200'000;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What the parser has found so far.
struct DateTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    bool has_time = false;
    int hour = 0;
    int minute = 0;
    double second = 0.0;  // with its fraction
    int zone_minutes = 0;
};

// Reads `count` digits into a number from `min` to `max`, which must be
// followed by `next` (0: anything). Advances `p` past the digits and, when one
// is required, the separator.
[[nodiscard]] bool read_number(const char*& p, int count, int min, int max, char next, int& out) {
    const char* q = p;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (!is_digit(*q)) return false;
        value = value * 10 + (*q - '0');
        ++q;
    }
    if (value < min || value > max || (next != 0 && *q != next)) return false;
    out = value;
    p = next != 0 ? q + 1 : q;
    return true;
}

// Blanks, then "Z"/"z" or "+HH:MM"/"-HH:MM", then blanks to the end. An
// empty zone is UTC. True when the rest of the text is such a zone.
[[nodiscard]] bool parse_zone(const char* p, DateTime& dt) {
    while (is_space(*p)) ++p;
    dt.zone_minutes = 0;
    const char c = *p;
    int sign = 0;
    if (c == '-') {
        sign = -1;
    } else if (c == '+') {
        sign = 1;
    } else if (c == 'Z' || c == 'z') {
        ++p;
        while (is_space(*p)) ++p;
        return *p == 0;
    } else {
        return c == 0;
    }
    ++p;
    int hours = 0;
    int minutes = 0;
    if (!read_number(p, 2, 0, 14, ':', hours)) return false;
    if (!read_number(p, 2, 0, 59, 0, minutes)) return false;
    dt.zone_minutes = sign * (minutes + hours * 60);
    while (is_space(*p)) ++p;
    return *p == 0;
}

// "HH:MM[:SS[.fraction]]" and a zone.
[[nodiscard]] bool parse_time(const char* p, DateTime& dt) {
    int hour = 0;
    int minute = 0;
    if (!read_number(p, 2, 0, 24, ':', hour)) return false;
    if (!read_number(p, 2, 0, 59, 0, minute)) return false;
    int second = 0;
    double fraction = 0.0;
    if (*p == ':') {
        ++p;
        if (!read_number(p, 2, 0, 59, 0, second)) return false;
        if (*p == '.' && is_digit(p[1])) {
            double scale = 1.0;
            ++p;
            while (is_digit(*p)) {
                fraction = fraction * 10.0 + (*p - '0');
                scale *= 10.0;
                ++p;
            }
            fraction /= scale;
        }
    }
    dt.has_time = true;
    dt.hour = hour;
    dt.minute = minute;
    dt.second = second + fraction;
    return parse_zone(p, dt);
}

// "[-]YYYY-MM-DD", then blanks and "T"s, then an optional time.
[[nodiscard]] bool parse_date(const char* p, DateTime& dt) {
    bool negative = false;
    if (*p == '-') {
        ++p;
        negative = true;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    if (!read_number(p, 4, 0, 9999, '-', year)) return false;
    if (!read_number(p, 2, 1, 12, '-', month)) return false;
    if (!read_number(p, 2, 1, 31, 0, day)) return false;
    while (is_space(*p) || *p == 'T') ++p;
    if (!parse_time(p, dt)) {
        if (*p != 0) return false;
        dt.has_time = false;
    }
    dt.year = negative ? -year : year;
    dt.month = month;
    dt.day = day;
    return true;
}

// The Julian day in milliseconds, with SQLite's own arithmetic (integer
// division toward zero, a double for the day, the seconds rounded to the
// nearest millisecond). None outside the years -4713 to 9999.
[[nodiscard]] std::optional<std::int64_t> julian_ms(const DateTime& dt) {
    int y = dt.year;
    int m = dt.month;
    const int d = dt.day;
    if (y < -4713 || y > 9999) return std::nullopt;
    if (m <= 2) {
        y--;
        m += 12;
    }
    const int a = y / 100;
    const int b = 2 - a + (a / 4);
    const int x1 = 36525 * (y + 4716) / 100;
    const int x2 = 306001 * (m + 1) / 10000;
    auto ms = static_cast<std::int64_t>((x1 + x2 + d + b - 1524.5) * 86400000);
    if (dt.has_time) {
        const double second_ms = dt.second * 1000 + 0.5;
        if (!std::isfinite(second_ms)) return std::nullopt;
        ms += dt.hour * 3600000 + dt.minute * 60000 + static_cast<std::int64_t>(second_ms);
        ms -= static_cast<std::int64_t>(dt.zone_minutes) * 60000;
    }
    return ms;
}

[[nodiscard]] std::optional<std::int64_t> epoch_from_julian_ms(std::int64_t ms) {
    if (ms < min_julian_ms || ms > max_julian_ms) return std::nullopt;
    return ms - unix_epoch_julian_ms;
}

// A whole text that is a decimal number: blanks, an optional sign, digits
// with an optional point (at least one digit), an optional exponent, blanks.
[[nodiscard]] std::optional<double> parse_number(std::string_view text) {
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    while (is_space(at(i))) ++i;
    const std::size_t start = i;
    if (at(i) == '+' || at(i) == '-') ++i;
    std::size_t digits = 0;
    while (is_digit(at(i))) ++i, ++digits;
    if (at(i) == '.') {
        ++i;
        while (is_digit(at(i))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (at(i) == 'e' || at(i) == 'E') {
        ++i;
        if (at(i) == '+' || at(i) == '-') ++i;
        std::size_t exponent_digits = 0;
        while (is_digit(at(i))) ++i, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    const std::size_t end = i;
    while (is_space(at(i))) ++i;
    if (i != text.size()) return std::nullopt;
    const std::string number(text.substr(start, end - start));
    return std::strtod(number.c_str(), nullptr);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::int64_t current_millis() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void epoch_millis_sql_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc != 1) return;  // SQLite only calls it with one argument
    std::optional<std::int64_t> result;
    switch (sqlite3_value_type(argv[0])) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: result = epoch_millis_from_julian_day(sqlite3_value_double(argv[0])); break;
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
            if (text != nullptr) result = epoch_millis_from_text(text, current_millis());
            break;
        }
        default: break;
    }
    if (result) {
        sqlite3_result_int64(context, *result);
    } else {
        sqlite3_result_null(context);
    }
}

}  // namespace

[[nodiscard]] std::optional<std::int64_t> epoch_millis_from_julian_day(double julian_day) {
    if (!(julian_day >= 0.0 && julian_day < 5373484.5)) return std::nullopt;
    return epoch_from_julian_ms(static_cast<std::int64_t>(julian_day * 86400000.0 + 0.5));
}

[[nodiscard]] std::optional<std::int64_t> epoch_millis_from_text(std::string_view text, std::int64_t now_millis) {
    // The parser works on a NUL-terminated text that ends at its first NUL.
    const std::string owned(text.substr(0, text.find('\0')));
    const char* p = owned.c_str();

    DateTime dt;
    if (parse_date(p, dt)) {
        auto ms = julian_ms(dt);
        return ms ? epoch_from_julian_ms(*ms) : std::nullopt;
    }
    dt = DateTime{};
    if (parse_time(p, dt)) {
        auto ms = julian_ms(dt);
        return ms ? epoch_from_julian_ms(*ms) : std::nullopt;
    }
    if (equals_ignoring_ascii_case(owned, "now")) return now_millis;
    if (auto number = parse_number(owned)) return epoch_millis_from_julian_day(*number);
    return std::nullopt;
}

[[nodiscard]] std::expected<void, DbError> register_epoch_millis_function(Connection& connection) {
    const std::string name(epoch_millis_function_name);
    const int rc = sqlite3_create_function_v2(connection.raw(), name.c_str(), 1, SQLITE_UTF8, nullptr,
                                              &epoch_millis_sql_function, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(connection.error_from(rc));
    return {};
}

}  // namespace vantro_core::db
