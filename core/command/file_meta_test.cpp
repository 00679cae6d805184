/*
 * Checks the JSON text of FileMeta in both directions, and the file name extension. The write
 * tests compare exact text, since the quick read path depends on member order and spacing. The
 * read tests cover accepted forms and exact fault messages. Two further tests run the public
 * parser and the general reader on the same texts, first a fixed list and then generated ones, and
 * require equal results, so that the shortcut cannot change what a stored text means.
 */
#include "core/command/file_meta.hpp"

#include "tests/support/test_values.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using vantro_core::Timestamp;
using vantro_core::command::FileMeta;
using vantro_core::command::Location;

using vantro_test::may1;

TEST(FileMetaWrite, MembersInOrderAndOnlyWhenPresent) {
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((FileMeta{"IMG_1.jpg", {}, {}}.to_json_text()), R"({"original_file_name":"IMG_1.jpg"})");
    FileMeta full{"a\"b.JPG", Timestamp{may1, 123'000'000}, Location{52.370216, -4.5}};
    EXPECT_EQ(full.to_json_text(),
              R"({"original_file_name":"a\"b.JPG","capture_time":"2024-05-01T10:00:00.123+00:00",)"
              R"("location":{"latitude":52.370216,"longitude":-4.5}})");
    // 120,500,000 ns is 120.5 ms, which three digits cannot hold, so the fraction grows to six;
    // the 123 ms above needs three.
    EXPECT_EQ((FileMeta{"x", Timestamp{may1, 120'500'000}, {}}.to_json_text()),
              R"({"original_file_name":"x","capture_time":"2024-05-01T10:00:00.120500+00:00"})");
    // JSON has no literal for infinity, so null stands in its place, while a whole number such as
    // 0 keeps its ".0".
    EXPECT_EQ((FileMeta{"x", {}, Location{std::numeric_limits<double>::infinity(), 0}}.to_json_text()),
              R"({"original_file_name":"x","location":{"latitude":null,"longitude":0.0}})");
}

TEST(FileMetaRead, RoundTripsAndTreatsNullLikeAbsent) {
    // One nanosecond is the smallest step, so the time survives only if all nine fraction digits
    // are written and read back.
    FileMeta full{"IMG_2041.jpg", Timestamp{may1, 1}, Location{0.1, 13.404954}};
    // Comparing the result directly with a FileMeta is false when it holds an error, so no
    // separate success check is needed.
    EXPECT_EQ(FileMeta::parse_json(full.to_json_text()), full);
    FileMeta bare{"", {}, {}};
    EXPECT_EQ(FileMeta::parse_json(R"({"original_file_name":""})"), bare);
    // The outer whitespace, the changed member order and the unknown nested "x" each make the
    // shortcut decline, so this text exercises the general reader.
    EXPECT_EQ(FileMeta::parse_json(R"( {"capture_time":null,"location":null,"original_file_name":"","x":[{}]} )"
                                   "\n"),
              bare);
    // Longitude stands first, so swapped values would show up if members were matched by place and
    // not by name.
    auto integers = FileMeta::parse_json(R"({"original_file_name":"a","location":{"longitude":5,"latitude":-1}})");
    ASSERT_TRUE(integers);
    EXPECT_EQ(integers->location, (Location{-1.0, 5.0}));
}

TEST(FileMetaRead, CaptureTimeFormsConvertToUtc) {
    // Each form names the same instant: 12:00 at +02:00 and 08:30 at -01:30 are both 10:00 UTC.
    // Lower-case "t" and "z", a space as separator and an offset without a colon are accepted too.
    for (const char* time : {"2024-05-01T10:00:00Z", "2024-05-01t10:00:00z", "2024-05-01 12:00:00+02:00",
                             "2024-05-01T12:00:00+0200", "2024-05-01T08:30:00-01:30"}) {
        auto meta = FileMeta::parse_json(std::string(R"({"original_file_name":"a","capture_time":")") + time + "\"}");
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a good result.
        ASSERT_TRUE(meta) << time << ": " << meta.error().text();
        EXPECT_EQ(meta->capture_time, (Timestamp{may1, 0})) << time;
        // The offset of the input is not kept: the time is written back in UTC with "+00:00".
        EXPECT_EQ(meta->to_json_text(), R"({"original_file_name":"a","capture_time":"2024-05-01T10:00:00+00:00"})");
    }
}

TEST(FileMetaRead, Faults) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Columns count from 1 and point to where the fault was noticed. In the first case the second
    // member name ends with its quote at column 46; a missing member is noticed at the closing
    // brace of its own object, so the absent longitude gives column 51, inside the outer record.
    const Case cases[] = {
        {R"({"original_file_name":"a","original_file_name":"b"})",
         "duplicate field `original_file_name` at line 1 column 46"},
        {R"({"capture_time":null})", "missing field `original_file_name` at line 1 column 21"},
        {R"({"original_file_name":"a"}x)", "trailing characters at line 1 column 27"},
        {R"({"original_file_name":"a","capture_time":"2024-05-01T10:00:00"})",
         "premature end of input at line 1 column 62"},
        {R"({"original_file_name":"a","location":{"latitude":1}})", "missing field `longitude` at line 1 column 51"},
        {R"({"original_file_name":"a","location":{"latitude":null,"longitude":1}})",
         "invalid type: null, expected f64 at line 1 column 53"},
        {R"({"original_file_name":null})", "invalid type: null, expected a string at line 1 column 26"},
        {"[]", "invalid length 0, expected struct FileMeta with 3 elements at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto meta = FileMeta::parse_json(c.text);
        // Stops the test before error() is called on a result that holds a value.
        ASSERT_FALSE(meta) << c.text;
        EXPECT_EQ(meta.error().text(), c.message) << c.text;
    }
}

// The whole-text reader takes a shortcut for the compact form it writes; it
// must give exactly what the general record reader gives, value or fault.
vantro_core::json::Result<FileMeta> read_generally(std::string_view text) {
    // Makes the same call as the fallback in parse_json, so it must follow any change there;
    // otherwise the comparisons below would test against a different reader.
    return vantro_core::json::strict::parse_text(
        text, [](vantro_core::json::strict::Reader& r) { return FileMeta::read_json(r); });
}

TEST(FileMetaRead, CompactFormReadsAsTheGeneralReaderReadsIt) {
    // The first texts are well formed, with numbers at the edges of what a double or a 64-bit
    // integer holds. Raw strings keep backslashes as JSON escapes, while the ordinary literals put
    // real bytes, such as 0xff or a tab, into the text.
    const std::vector<std::string> texts = {
        R"({"original_file_name":"IMG_1.jpg"})",
        R"({"original_file_name":""})",
        R"({"original_file_name":"IMG_1.jpg","capture_time":"2024-05-01T10:00:00+00:00"})",
        R"({"original_file_name":"a","capture_time":"2024-05-01T10:00:00.123456789+02:00"})",
        R"({"original_file_name":"a","capture_time":"2024-05-01 12:00:00+0200"})",
        R"({"original_file_name":"a","capture_time":"2024-05-01T10:00:60Z"})",
        R"({"original_file_name":"a","capture_time":null,"location":null})",
        R"({"original_file_name":"a","location":{"latitude":52.370216,"longitude":-4.5}})",
        R"({"original_file_name":"a","capture_time":"2024-05-01T10:00:00+00:00","location":{"latitude":0,"longitude":-0}})",
        R"({"original_file_name":"a","location":{"latitude":-0.0,"longitude":1e3}})",
        R"({"original_file_name":"a","location":{"latitude":1E-400,"longitude":18446744073709551616}})",
        R"({"original_file_name":"a","location":{"latitude":-9223372036854775808,"longitude":0.1}})",
        R"({"original_file_name":"été \u00e9.jpg"})",
        "{\"original_file_name\":\"\xc3\xa9t\xc3\xa9.jpg\"}",
        // Forms the shortcut leaves to the general reader.
        R"({"original_file_name":"a\"b.jpg"})",
        R"({"original_file_name":"a","x":1})",
        R"({"capture_time":null,"original_file_name":"a"})",
        R"({"original_file_name":"a","location":{"longitude":1,"latitude":2}})",
        R"( {"original_file_name":"a"} )",
        R"({"original_file_name":"a"} )",
        R"(["a",null,null])",
        // Faults, each with its message and position.
        "{\"original_file_name\":\"\xff.jpg\"}",
        "{\"original_file_name\":\"a\tb\"}",
        R"({"original_file_name":"a"}x)",
        R"({"original_file_name":"a")",
        R"({"original_file_name":"a)",
        R"({"original_file_name":"a","capture_time":"2024-05-01T10:00:00"})",
        R"({"original_file_name":"a","capture_time":"2024-05-01T10:00:00+00:00x"})",
        R"({"original_file_name":"a","capture_time":nul})",
        R"({"original_file_name":"a","capture_time":nullx})",
        R"({"original_file_name":"a","capture_time":5})",
        R"({"original_file_name":"a","location":{"latitude":01,"longitude":1}})",
        R"({"original_file_name":"a","location":{"latitude":1.,"longitude":1}})",
        R"({"original_file_name":"a","location":{"latitude":+1,"longitude":1}})",
        R"({"original_file_name":"a","location":{"latitude":1e999,"longitude":1}})",
        R"({"original_file_name":"a","location":{"latitude":1-2,"longitude":1}})",
        R"({"original_file_name":"a","location":{"latitude":null,"longitude":1}})",
        R"({"original_file_name":"a","location":{"latitude":1,"longitude":1,"x":2}})",
        R"({"original_file_name":"a","location":{"latitude":1}})",
        R"({"original_file_name":"a","original_file_name":"b"})",
        R"({"original_file_name":null})",
        R"({"original_file_name":"a",})",
        "",
        "{",
    };
    // Equality covers both outcomes: two equal values, or two equal errors. A value on one side
    // and an error on the other fails.
    for (const auto& text : texts) EXPECT_EQ(FileMeta::parse_json(text), read_generally(text)) << text;
}

TEST(FileMetaRead, CompactFormAgreesOnGeneratedTexts) {
    // Texts built from pieces that each may be well formed or not.
    const std::vector<std::string> names = {"\"IMG_1.jpg\"", "\"\"", "\"a\\\\b\"", "\"\xc3\xa9\"", "\"\xed\xa0\x80\"",
                                            "\"a", "null", "\"\x01\""};
    // The fourth piece has month 13, which matches the compact layout but is no valid time. The
    // last has a space after its string, which the shortcut declines.
    const std::vector<std::string> times = {"",
                                            R"(,"capture_time":"2024-05-01T10:00:00+00:00")",
                                            R"(,"capture_time":"2024-05-01T10:00:00.5-0130")",
                                            R"(,"capture_time":"2024-13-01T10:00:00Z")",
                                            R"(,"capture_time":null)",
                                            R"(,"capture_time":"2024-05-01T10:00:00Z" )"};
    // After the plain numbers come near misses such as "00", "1." and "1e", whose characters
    // number() collects in full, so the refusal has to come from the conversion. The last two
    // start with characters it does not collect.
    const std::vector<std::string> numbers = {"0", "-0", "52.370216", "-4.5", "1e2", "1E+2", "2.5e-3", "00", "1.",
                                              ".5", "-", "1e", "123456789012345678901234567890", "null", "\"1\""};
    // The fixed seed gives the same random numbers in each run, so a failing text comes up again
    // when the same build is rerun.
    std::mt19937 random(20240501);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    for (int i = 0; i < 3000; ++i) {
        std::string text = "{\"original_file_name\":" + pick(names) + pick(times);
        // Half of the draws, 2 and 3, build a location from two numbers; 0 leaves it out and 1
        // writes null.
        switch (random() % 4) {
            case 0: break;
            case 1: text += R"(,"location":null)"; break;
            default:
                text += R"(,"location":{"latitude":)" + pick(numbers) + R"(,"longitude":)" + pick(numbers) + "}";
        }
        // About one text in eight ends with a space, which sends an otherwise compact text to the
        // general reader.
        text += random() % 8 == 0 ? "} " : "}";
        EXPECT_EQ(FileMeta::parse_json(text), read_generally(text)) << text;
    }
}

TEST(FileMetaExtension, LastDotLowerCasedAscii) {
    struct Case {
        const char* name;
        std::optional<std::string> extension;
    };
    // "dir.d/file" gives "d/file" because a slash is an ordinary character here. In "photo.HÉIC"
    // the two bytes of "É" stay as they are while the ASCII letters around them change.
    const Case cases[] = {
        {"IMG_1.JPG", "jpg"},       {"archive.tar.GZ", "gz"},  {"noext", std::nullopt},
        {".hidden", std::nullopt},  {"trailing.", ""},         {"dir.d/file", "d/file"},
        {"photo.HÉIC", "h\xc3\x89ic"}, {"..twice", "twice"},
    };
    for (const auto& c : cases) EXPECT_EQ((FileMeta{c.name, {}, {}}.extension()), c.extension) << c.name;
}

}  // namespace
