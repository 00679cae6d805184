/*
 * Finds the date an image's EXIF data gives for its capture and turns it into a UTC instant. The
 * EXIF search yields a checked wall-clock reading, with a UTC offset if one could be parsed. The
 * conversion counts that reading as seconds since the epoch as if it were UTC, then subtracts an
 * offset: the recorded one, or else the one the machine's local time rules give. Local rules can
 * map a wall-clock time to two instants or to none, and the helpers before the public functions
 * settle both cases.
 */
#include "core/image_utils/capture_time.hpp"

#include "core/image_utils/exif.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <string_view>

namespace vantro_core::image_utils {
namespace {

constexpr std::int64_t kDay = 86'400;

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::uint32_t days_in_month(std::int64_t y, std::uint32_t m) {
    static constexpr std::array<std::uint32_t, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12, since it indexes the table; parse_date_time tests it
    // before calling.
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, std::uint32_t m, std::uint32_t d) {
    // The year is counted from March, which puts the leap day last, so January and February belong
    // to the year before.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too, which keeps the year within the era between 0 and 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<std::uint32_t>(y - era * 400);
    const std::uint32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the year becomes 1969, era 4, year of
    // era 369, day of year 306 and day of era 135080; 584388 + 135080 - 719468 gives 0.
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
std::uint32_t two_digits(std::string_view s, std::size_t at) {
    return static_cast<std::uint32_t>((s[at] - '0') * 10 + (s[at + 1] - '0'));
}

// "YYYY:MM:DD HH:MM:SS", anything after the 19th character ignored.
[[nodiscard]] std::optional<CaptureReading> parse_date_time(std::string_view s) {
    if (s.size() < 19) return std::nullopt;
    if (s[4] != ':' || s[7] != ':' || s[13] != ':' || s[16] != ':' || s[10] != ' ') return std::nullopt;
    // two_digits does no checking of its own, so every position it will read is proved a digit
    // here.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (!is_digit(s[i])) return std::nullopt;
    }
    CaptureReading r;
    r.year = static_cast<std::int32_t>(two_digits(s, 0) * 100 + two_digits(s, 2));
    r.month = two_digits(s, 5);
    r.day = two_digits(s, 8);
    r.hour = two_digits(s, 11);
    r.minute = two_digits(s, 14);
    r.second = two_digits(s, 17);
    // The month is tested before days_in_month uses it. An all-zero date fails here on its month.
    if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > days_in_month(r.year, r.month)) return std::nullopt;
    if (r.hour > 23 || r.minute > 59 || r.second > 59) return std::nullopt;
    return r;
}

// Decodes one UTF-8 code point at `at`; none for an invalid sequence.
[[nodiscard]] std::optional<char32_t> next_code_point(std::string_view s, std::size_t& at) {
    const text::utf8::Decoded d = text::utf8::decode(s, at);
    if (!d.valid) return std::nullopt;
    at += d.length;
    return d.code_point;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// "+HH:MM", "-HH MM", "−HHMM" (U+2212), with white space around and any run
// of colons and white space between hours and minutes; anything after the
// minutes is ignored. Seconds east of UTC, under 24 hours either way.
[[nodiscard]] std::optional<std::int32_t> parse_offset(std::string_view s) {
    std::vector<char32_t> text;
    for (std::size_t at = 0; at < s.size();) {
        const auto cp = next_code_point(s, at);
        // Invalid UTF-8 anywhere refuses the whole text, even after the minutes.
        if (!cp) return std::nullopt;
        text.push_back(*cp);
    }
    auto first = std::ranges::find_if_not(text, is_white_space);
    auto last = std::find_if_not(text.rbegin(), text.rend(), is_white_space).base();
    // Text that is empty or all white space leaves nothing between the two ends, and must stop
    // here before first is dereferenced.
    if (first >= last) return std::nullopt;
    std::span<const char32_t> t(&*first, static_cast<std::size_t>(last - first));

    std::size_t at = 0;
    int sign = 0;
    if (t[0] == U'+') sign = 1;
    if (t[0] == U'-' || t[0] == U'\u2212') sign = -1;
    if (sign == 0) return std::nullopt;
    ++at;
    auto digit_pair = [&](std::size_t i) -> std::optional<std::int32_t> {
        if (t.size() < i + 2 || t[i] < U'0' || t[i] > U'9' || t[i + 1] < U'0' || t[i + 1] > U'9') {
            return std::nullopt;
        }
        return static_cast<std::int32_t>((t[i] - U'0') * 10 + (t[i + 1] - U'0'));
    };
    // Hours need two digits: "+05:30" and "+0530" are read, "+5:30" is not.
    const auto hours = digit_pair(at);
    if (!hours) return std::nullopt;
    at += 2;
    while (at < t.size() && (t[at] == U':' || is_white_space(t[at]))) ++at;
    const auto minutes = digit_pair(at);
    if (!minutes || *minutes > 59 || *hours > 23) return std::nullopt;
    // The sign covers the minutes as well: "-05:30" gives -(18000 + 1800) = -19800.
    return sign * (*hours * 3600 + *minutes * 60);
}

[[nodiscard]] std::optional<std::string_view> first_string(const exif::Field& field) {
    const auto strings = exif::ascii_strings(field);
    if (!strings || strings->empty()) return std::nullopt;
    return strings->front();
}

struct DateField {
    std::uint16_t date_tag;
    std::uint16_t offset_tag;
    bool in_exif_ifd;
};
// In order of preference. The flag says where the date is looked up; the matching offset is looked
// up in the Exif directory for all three.
constexpr std::array<DateField, 3> kDateFields{{
    {exif::kTagDateTimeOriginal, exif::kTagOffsetTimeOriginal, true},
    {exif::kTagDateTimeDigitized, exif::kTagOffsetTimeDigitized, true},
    {exif::kTagDateTime, exif::kTagOffsetTime, false},
}};

// The UTC offset (seconds east) in force at an instant, by local rules.
[[nodiscard]] std::optional<std::int64_t> local_offset_at(std::int64_t instant) {
    const auto t = static_cast<std::time_t>(instant);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    return local.tm_gmtoff;
}

// The instants whose local wall clock reads `wall` (seconds since the epoch
// as if the wall clock were UTC); the earliest of them, or none when that
// wall-clock time is skipped.
[[nodiscard]] std::optional<std::int64_t> earliest_local_instant(std::int64_t wall) {
    std::vector<std::int64_t> offsets;
    // Probing up to a day either side collects the offsets in force before and after a nearby
    // clock change. Repeated offsets are harmless.
    for (const std::int64_t probe : {wall - kDay, wall - kDay / 2, wall, wall + kDay / 2, wall + kDay}) {
        if (auto offset = local_offset_at(probe)) {
            offsets.push_back(*offset);
            if (auto again = local_offset_at(wall - *offset)) offsets.push_back(*again);
        }
    }
    std::optional<std::int64_t> best;
    for (const std::int64_t offset : offsets) {
        const std::int64_t instant = wall - offset;
        // An offset counts only if it is in force at the instant it leads to. If clocks go back
        // from +2 h to +1 h at 01:00 UTC, 02:30 fits both 00:30 and 01:30 UTC, and 00:30 is taken.
        // If they go forward from +1 h to +2 h at that time, 02:30 fits neither.
        if (local_offset_at(instant) == offset && (!best || instant < *best)) best = instant;
    }
    return best;
}

}  // namespace

[[nodiscard]] std::optional<CaptureReading> exif_capture_datetime(std::span<const std::uint8_t> image_bytes) {
    const auto block = exif::ExifBlock::find(image_bytes);
    if (!block) return std::nullopt;
    const auto data = exif::parse(block->tiff());
    if (!data) return std::nullopt;
    // The primary image's three dates are tried before the thumbnail's.
    for (const exif::ImageIfds* image : {&data->primary, &data->thumbnail}) {
        for (const DateField& wanted : kDateFields) {
            const exif::Field* field = (wanted.in_exif_ifd ? image->exif : image->main).find(wanted.date_tag);
            if (field == nullptr) continue;
            const auto text = first_string(*field);
            // Only an absent tag moves the search on. A date that is present but unreadable ends
            // it with no result, rather than giving way to a less preferred date.
            if (!text) return std::nullopt;
            auto reading = parse_date_time(*text);
            if (!reading) return std::nullopt;
            if (const exif::Field* offset_field = image->exif.find(wanted.offset_tag)) {
                if (const auto offset_text = first_string(*offset_field)) {
                    // An offset that cannot be parsed leaves this empty, and capture_time_utc then
                    // falls back to local rules.
                    reading->offset_seconds = parse_offset(*offset_text);
                }
            }
            return reading;
        }
    }
    return std::nullopt;
}

[[nodiscard]] std::optional<Timestamp> capture_time_utc(std::span<const std::uint8_t> image_bytes) {
    const auto reading = exif_capture_datetime(image_bytes);
    if (!reading) return std::nullopt;
    const std::int64_t wall = days_from_civil(reading->year, reading->month, reading->day) * kDay +
                              reading->hour * 3600 + reading->minute * 60 + reading->second;
    // Offsets are seconds east, so they are subtracted: 12:00 at +02:00 is 10:00 UTC.
    if (reading->offset_seconds) return Timestamp{wall - *reading->offset_seconds, 0};

    // localtime_r is not required to load the time zone setting itself, so it is loaded before the
    // first lookup.
    tzset();
    if (const auto instant = earliest_local_instant(wall)) return Timestamp{*instant, 0};
    // A skipped wall-clock time: the offset in force at the same wall-clock
    // time one day earlier.
    const auto day_before = earliest_local_instant(wall - kDay);
    if (!day_before) return std::nullopt;
    // With clocks going from +1 h to +2 h at 01:00 UTC, a skipped 02:30 takes the earlier day's +1
    // h and becomes 01:30 UTC, which local clocks show as 03:30.
    const std::int64_t offset = (wall - kDay) - *day_before;
    return Timestamp{wall - offset, 0};
}

}  // namespace vantro_core::image_utils
