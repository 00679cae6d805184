/*
 * Checks the RFC 3339 writer and reader against fixed tables, then against each other. The tables
 * pin exact text, exact instants and, for refused text, the error value and its message. A round
 * trip alone would miss a mistake made the same way in both directions; the fixed dates in the
 * tables guard against that. Many rows share the instant jan15, so that different spellings of one
 * moment must give the same seconds.
 */
#include "core/codec/rfc3339.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace {

namespace rfc3339 = vantro_core::codec::rfc3339;
using rfc3339::ParseError;
using vantro_core::Timestamp;

// 2024-01-15T10:20:30Z
constexpr std::int64_t jan15 = 1'705'314'030;

TEST(Rfc3339Write, FractionDigitsAndOffset) {
    struct Case {
        Timestamp time;
        const char* text;
    };
    // -500 ms must print as the last second of 1969 with a fraction that counts forward, .500. The
    // jan15 rows go through the forms with 3, 6 and 9 digits, including fractions with leading
    // zeros.
    const Case cases[] = {
        {{0, 0}, "1970-01-01T00:00:00+00:00"},
        {Timestamp::from_millis(-500), "1969-12-31T23:59:59.500+00:00"},
        {{jan15, 123'456'789}, "2024-01-15T10:20:30.123456789+00:00"},
        {{jan15, 250'000'000}, "2024-01-15T10:20:30.250+00:00"},
        {{jan15, 120'500'000}, "2024-01-15T10:20:30.120500+00:00"},
        {{jan15, 1'000}, "2024-01-15T10:20:30.000001+00:00"},
        {{jan15, 1}, "2024-01-15T10:20:30.000000001+00:00"},
        {{951'782'400, 0}, "2000-02-29T00:00:00+00:00"},
        {{-62'135'596'800, 0}, "0001-01-01T00:00:00+00:00"},
        {{253'402'300'799, 999'000'000}, "9999-12-31T23:59:59.999+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339::to_text(c.time), c.text);
}

TEST(Rfc3339Read, AcceptedForms) {
    struct Case {
        const char* text;
        Timestamp expected;
        rfc3339::ReadOptions options{};
    };
    // Each offset is subtracted from the written time: 00:19:30 on the 16th less 13:59 is 10:20:30
    // on the 15th. Fraction digits after the ninth are dropped. Second 60 lands 30 seconds after
    // jan15, at 10:21:00.
    const Case cases[] = {
        {"2024-01-15T10:20:30Z", {jan15, 0}},
        {"2024-01-15t10:20:30z", {jan15, 0}},
        {"2024-01-15 10:20:30+00:00", {jan15, 0}},
        {"2024-01-15T12:20:30+02:00", {jan15, 0}},
        {"2024-01-15T05:50:30-04:30", {jan15, 0}},
        {"2024-01-16T00:19:30+13:59", {jan15, 0}},
        {"2024-01-15T10:20:30.5Z", {jan15, 500'000'000}},
        {"2024-01-15T10:20:30.1234567891234Z", {jan15, 123'456'789}},
        {"1969-12-31T23:59:59.500Z", {-1, 500'000'000}},
        {"2024-01-15T10:20:60Z", {jan15 + 30, 0}},
        {"2024-01-15T12:20:30+0200", {jan15, 0}, {.offset_colon_optional = true}},
        {"2024-01-15T12:20:30+02:00", {jan15, 0}, {.offset_colon_optional = true}},
    };
    for (const auto& c : cases) {
        auto parsed = rfc3339::parse(c.text, c.options);
        // The text after << is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a value.
        ASSERT_TRUE(parsed) << c.text << ": " << rfc3339::message(parsed.error());
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(Rfc3339Read, RefusedFormsAndTheirMessages) {
    struct Case {
        const char* text;
        ParseError error;
        const char* message;
    };
    // Text that ends inside a field is too short, while a wrong character is invalid: "+02" ends
    // early, "+0200" has a digit where the colon is due. In "2024-1-15" the month field reads
    // "1-". 29 February 2023 passes the scan and fails on the length of the month.
    const Case cases[] = {
        {"2024-01-15", ParseError::TooShort, "premature end of input"},
        {"2024-01-15T10:20:30", ParseError::TooShort, "premature end of input"},
        {"2024-01-15T10:20:30.", ParseError::TooShort, "premature end of input"},
        {"2024-01-15T10:20:30+02", ParseError::TooShort, "premature end of input"},
        {"2024-01-15T10:20:30+0200", ParseError::Invalid, "input contains invalid characters"},
        {"2024-01-15X10:20:30Z", ParseError::Invalid, "input contains invalid characters"},
        {"2024-01-15T10:20:30.Z", ParseError::Invalid, "input contains invalid characters"},
        {"2024-1-15T10:20:30Z", ParseError::Invalid, "input contains invalid characters"},
        {"2024-01-15T10:20:30 Z", ParseError::Invalid, "input contains invalid characters"},
        {"2024-01-15T10:20:30UTC", ParseError::Invalid, "input contains invalid characters"},
        {"2024-13-15T10:20:30Z", ParseError::OutOfRange, "input is out of range"},
        {"2023-02-29T10:20:30Z", ParseError::OutOfRange, "input is out of range"},
        {"2024-01-15T24:00:00Z", ParseError::OutOfRange, "input is out of range"},
        {"2024-01-15T10:20:30+24:00", ParseError::OutOfRange, "input is out of range"},
        {"2024-01-15T10:20:30+02:60", ParseError::OutOfRange, "input is out of range"},
        {"2024-01-15T10:20:30Zx", ParseError::TooLong, "trailing input"},
        {"2024-01-15T10:20:30+02:00 ", ParseError::TooLong, "trailing input"},
        {"", ParseError::TooShort, "premature end of input"},
    };
    for (const auto& c : cases) {
        auto parsed = rfc3339::parse(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
        EXPECT_EQ(rfc3339::message(parsed.error()), c.message) << c.text;
    }
}

// Only instants whose UTC year has four digits are read: each one read here
// writes back and reads again to the same instant.
TEST(Rfc3339Read, InstantsOutsideYearsZeroToNineThousandNineHundredNinetyNineAreRefused) {
    // Repeated here because the reader's own bounds are local to its source file; the two must
    // change together.
    constexpr std::int64_t first = -62'167'219'200;  // 0000-01-01T00:00:00Z
    constexpr std::int64_t last = 253'402'300'799;   // 9999-12-31T23:59:59Z
    struct Case {
        const char* text;
        std::optional<Timestamp> expected;  // nullopt: out of range
    };
    // What counts is the UTC second, not the written year. 22:59:60-01:00 on the last day is one
    // second past the end, and 0000-01-01T01:00:00+01:00 is exactly the first second.
    // 00:59:59.999+01:00 misses the start by a millisecond and is refused, because its whole
    // second is first - 1.
    const Case cases[] = {
        {"9999-12-31T23:59:59Z", Timestamp{last, 0}},
        {"9999-12-31T23:59:59.999999999Z", Timestamp{last, 999'999'999}},
        {"9999-12-31T23:59:59+01:00", Timestamp{last - 3600, 0}},
        {"9999-12-31T22:59:59-01:00", Timestamp{last, 0}},
        {"9999-12-31T23:00:00-00:59", Timestamp{last - 59, 0}},
        {"9999-12-31T22:59:60-01:00", std::nullopt},
        {"9999-12-31T23:00:00-01:00", std::nullopt},
        {"9999-12-31T23:59:59-01:00", std::nullopt},
        {"9999-12-31T23:59:60Z", std::nullopt},
        {"9999-12-31T23:59:59-23:59", std::nullopt},
        {"0000-01-01T00:00:00Z", Timestamp{first, 0}},
        {"0000-01-01T01:00:00+01:00", Timestamp{first, 0}},
        {"0000-01-01T00:00:00-01:00", Timestamp{first + 3600, 0}},
        {"0000-01-01T00:59:59.999+01:00", std::nullopt},
        {"0000-01-01T00:00:00+00:01", std::nullopt},
        {"0000-01-01T00:00:00+23:59", std::nullopt},
    };
    for (const auto& c : cases) {
        // These texts have 'Z' or a colon in the offset, so the option must make no difference.
        for (const bool colon_optional : {false, true}) {
            auto parsed = rfc3339::parse(c.text, {.offset_colon_optional = colon_optional});
            if (!c.expected) {
                ASSERT_FALSE(parsed) << c.text << " read as " << rfc3339::to_text(*parsed);
                EXPECT_EQ(parsed.error(), ParseError::OutOfRange) << c.text;
                continue;
            }
            ASSERT_TRUE(parsed) << c.text << ": " << rfc3339::message(parsed.error());
            EXPECT_EQ(*parsed, *c.expected) << c.text;
            auto again = rfc3339::parse(rfc3339::to_text(*parsed));
            ASSERT_TRUE(again) << c.text << " written as " << rfc3339::to_text(*parsed);
            EXPECT_EQ(*again, *parsed) << c.text;
        }
    }
}

TEST(Rfc3339, RoundTripKeepsEveryNanosecond) {
    std::mt19937_64 rng(7);
    // Runs from 0001-01-01 to the last second of 9999. Every third value below has zero
    // nanoseconds, to exercise the form without a fraction; a random count nearly always takes the
    // nine-digit form.
    std::uniform_int_distribution<std::int64_t> seconds(-62'135'596'800, 253'402'300'799);
    std::uniform_int_distribution<std::uint32_t> nanos(0, 999'999'999);
    for (int i = 0; i < 2000; ++i) {
        Timestamp t{seconds(rng), i % 3 == 0 ? 0u : nanos(rng)};
        auto back = rfc3339::parse(rfc3339::to_text(t));
        ASSERT_TRUE(back) << rfc3339::to_text(t);
        EXPECT_EQ(*back, t);
    }
}

TEST(Rfc3339, CivilDaysAgreeBothWays) {
    EXPECT_EQ(rfc3339::days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(rfc3339::days_from_civil(1969, 12, 31), -1);
    // 30 years of 365 days, 7 leap days from 1972 to 1996, and the 60 days of January and February
    // 2000 make 11'017.
    EXPECT_EQ(rfc3339::days_from_civil(2000, 3, 1), 11'017);
    // Reaches about 2190 years to each side of 1970, so negative years and eras are covered too.
    for (std::int64_t day = -800'000; day <= 800'000; day += 13) {
        auto civil = rfc3339::civil_from_days(day);
        ASSERT_TRUE(rfc3339::is_valid_date(civil.year, civil.month, civil.day));
        ASSERT_EQ(rfc3339::days_from_civil(civil.year, civil.month, civil.day), day);
    }
    // 2000 is a leap year as a multiple of 400; 1900 is a multiple of 100 but not of 400.
    EXPECT_TRUE(rfc3339::is_valid_date(2000, 2, 29));
    EXPECT_FALSE(rfc3339::is_valid_date(1900, 2, 29));
    EXPECT_FALSE(rfc3339::is_valid_date(2024, 4, 31));
}

TEST(Rfc3339Local, ReadsWallClockTimeWithOptionalFraction) {
    auto plain = rfc3339::parse_local("2024-07-14T18:05:09");
    ASSERT_TRUE(plain);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*plain, (rfc3339::LocalDateTime{2024, 7, 14, 18, 5, 9, 0}));
    auto fraction = rfc3339::parse_local("2024-07-14T18:05:09.25");
    ASSERT_TRUE(fraction);
    EXPECT_EQ(fraction->nanos, 250'000'000u);
    EXPECT_EQ(rfc3339::to_text(*fraction), "2024-07-14T18:05:09.250");

    // A local time has no zone, so 'Z' is left over as trailing input. The blank separator on the
    // next line is refused here although parse accepts it.
    EXPECT_EQ(rfc3339::parse_local("2024-07-14T18:05:09Z").error(), ParseError::TooLong);
    EXPECT_EQ(rfc3339::parse_local("2024-07-14 18:05:09").error(), ParseError::Invalid);
    EXPECT_EQ(rfc3339::parse_local("2024-07-14").error(), ParseError::TooShort);
    EXPECT_EQ(rfc3339::parse_local("2024-02-30T18:05:09").error(), ParseError::OutOfRange);
}

}  // namespace
