#include "core/db/sqlite/epoch_millis.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantro_core::db {
namespace {

constexpr std::int64_t now = 1'700'000'000'000;

struct MillisCase {
    std::string text;
    std::optional<std::int64_t> millis;
};

// 2024-01-15T10:20:30Z
constexpr std::int64_t base = 1'705'314'030'000;
// 0000-01-01T00:00:00Z
constexpr std::int64_t first_readable = -62'167'219'200'000;

const std::vector<MillisCase> millis_cases = {
    // Fractions of 3 and 9 digits, rounded to the nearest millisecond.
    {"2024-01-15T10:20:30.123Z", base + 123},
    {"2024-01-15T10:20:30.123456789Z", base + 123},
    {"2024-01-15T10:20:30.123500000Z", base + 124},
    {"2024-01-15T10:20:30.9996Z", base + 1000},
    {"2024-01-15T10:20:30.1+00:00", base + 100},
    {"2024-01-15T10:20:30Z", base},
    {"2024-01-15T10:20:30z", base},
    {"2024-01-15T10:20:30", base},
    {"2024-01-15 10:20:30", base},
    {"2024-01-15  T10:20:30", base},
    {"2024-01-15T10:20", base - 30'000},
    {"2024-01-15T10:20:30 Z ", base},
    // Offsets with a colon are applied; without one the text is not read.
    {"2024-01-15T12:20:30.123456789+02:00", base + 123},
    {"2024-01-15T05:50:30-04:30", base},
    {"2024-01-15T10:20:30 +00:00", base},
    {"2024-01-15T12:20:30+0200", std::nullopt},
    {"2024-01-15T12:20:30+15:00", std::nullopt},
    {"2024-01-15T12:20:30+02:00x", std::nullopt},
    // A lower-case t is not a separator; a date alone is midnight.
    {"2024-01-15t10:20:30Z", std::nullopt},
    {"2024-01-15", base - (10 * 3600 + 20 * 60 + 30) * 1000},
    {"2024-01-15x", std::nullopt},
    // Days up to 31 roll over into the next month; hour 24 is accepted.
    {"2023-02-31T00:00:00Z", 1'677'801'600'000},
    {"2024-01-15T24:00:00Z", base + (13 * 3600 + 39 * 60 + 30) * 1000},
    {"2024-13-01T00:00:00Z", std::nullopt},
    {"2024-01-32T00:00:00Z", std::nullopt},
    {"2024-01-15T10:60:00Z", std::nullopt},
    {"24-01-15T10:20:30Z", std::nullopt},
    // Before 1970, and the calendar's edges.
    {"1969-12-31T23:59:59.500Z", -500},
    {"1970-01-01T00:00:00Z", 0},
    {"9999-12-31T23:59:59.999Z", 253'402'300'799'999},
    {"9999-12-31T23:59:59.999+01:00", 253'402'297'199'999},
    {"9999-12-31T23:59:59-01:00", std::nullopt},
    {"0000-01-01T00:00:00Z", first_readable},
    {"0000-01-01T00:00:00-01:00", first_readable + 3'600'000},
    // Moments before year 0 in UTC are not read (SQLite reads them).
    {"0000-01-01T00:30:00+01:00", std::nullopt},
    {"-0001-01-01T00:00:00Z", std::nullopt},
    {"-4713-01-01T00:00:00Z", std::nullopt},
    {"1721059.5", first_readable},
    {"1721059.4", std::nullopt},
    // A time alone is on 2000-01-01; "now" is the current time; a number is
    // a Julian day number.
    {"10:20:30.5", 946'722'030'500},
    {"NoW", now},
    {"2440587.5", 0},
    {" 2440588 ", 43'200'000},
    {"2440587.5e", std::nullopt},
    {"-1", std::nullopt},
    {"", std::nullopt},
    {"garbage", std::nullopt},
};

TEST(EpochMillis, ReadsTextAsSqliteDoesAndRoundsToTheMillisecond) {
    for (const auto& c : millis_cases) {
        EXPECT_EQ(epoch_millis_from_text(c.text, now), c.millis) << c.text;
    }
}

// SQLite's own julianday() reads time values with the same parser; on this
// SQLite (3.40) it is the reference for every form the function accepts.
TEST(EpochMillis, AgreesWithSqlitesOwnDateParser) {
    auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(register_epoch_millis_function(*c).has_value());
    auto s = c->prepare(
        "select vantro_epoch_millis(?1), "
        "cast(round((julianday(?1) - 2440587.5) * 86400000.0) as integer)");
    ASSERT_TRUE(s.has_value());
    for (const auto& entry : millis_cases) {
        if (entry.text == "NoW") continue;  // SQLite's "now" is its own clock
        ASSERT_TRUE(s->bind_all(entry.text).has_value());
        ASSERT_TRUE(*s->step());
        Row row(*s);
        auto ours = row.get<std::optional<std::int64_t>>(0);
        auto sqlite = row.get<std::optional<std::int64_t>>(1);
        ASSERT_TRUE(ours.has_value());
        ASSERT_TRUE(sqlite.has_value());
        if (ours->has_value() || !sqlite->has_value()) {
            EXPECT_EQ(*ours, *sqlite) << entry.text;
        } else {
            EXPECT_LT(**sqlite, first_readable) << entry.text << ": only moments before year 0 are left out";
        }
        EXPECT_EQ(*ours, entry.millis) << entry.text;
        ASSERT_TRUE(sqlite3_reset(s->raw()) == SQLITE_OK);
    }
}

TEST(EpochMillis, SqlFunctionTakesNumbersAsJulianDaysAndGivesNullForTheRest) {
    auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(register_epoch_millis_function(*c).has_value());
    auto s = c->prepare(
        "select vantro_epoch_millis(2440588), vantro_epoch_millis(2440587.5), vantro_epoch_millis(null), "
        "vantro_epoch_millis(x'00'), vantro_epoch_millis(-3)");
    ASSERT_TRUE(*s->step());
    Row row(*s);
    EXPECT_EQ(*row.get<std::optional<std::int64_t>>(0), 43'200'000);
    EXPECT_EQ(*row.get<std::optional<std::int64_t>>(1), 0);
    EXPECT_EQ(*row.get<std::optional<std::int64_t>>(2), std::nullopt);
    EXPECT_EQ(*row.get<std::optional<std::int64_t>>(3), std::nullopt);
    EXPECT_EQ(*row.get<std::optional<std::int64_t>>(4), std::nullopt);
}

}  // namespace
}  // namespace vantro_core::db
