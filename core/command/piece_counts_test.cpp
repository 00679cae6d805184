/*
 * Pins the JSON form of piece counts: exact output text, round trips through text and through
 * parsed values, and the full wording of each error. Text errors end with a line and column, while
 * errors from a parsed value have none, because the positions are gone once the text is parsed.
 */
#include "core/command/piece_counts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using vantro_core::Resolution;
using vantro_core::command::PieceCounts;

TEST(PieceCounts, WritesAndReadsBack) {
    PieceCounts counts;
    EXPECT_EQ(counts.to_json(), "{}");
    // Filled in reverse on purpose: the map sorts by enum value, so thumbnail still comes out
    // first. The count is the largest that fits 32 bits.
    counts.counts[Resolution::Original] = 4294967295u;
    counts.counts[Resolution::Thumbnail] = 1;
    EXPECT_EQ(counts.to_json(), R"({"thumbnail":1,"original":4294967295})");
    EXPECT_EQ(PieceCounts::parse_json(counts.to_json()), counts);
    EXPECT_EQ(PieceCounts::from_json_value(counts.to_json_value()), counts);
    EXPECT_EQ(counts.get(Resolution::Original), 4294967295u);
    EXPECT_FALSE(counts.get(Resolution::Full));
}

TEST(PieceCounts, LaterDuplicateWinsAndWhitespaceIsAllowed) {
    // The first count for full, 3, is replaced by 5, and the screen key between the two keeps its
    // own count.
    auto parsed = PieceCounts::parse_json(" {\"full\": 3, \"screen\":2, \"full\" : 5}\n");
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->get(Resolution::Full), 5u);
    EXPECT_EQ(parsed->get(Resolution::Screen), 2u);
    EXPECT_EQ(PieceCounts::parse_json("{}")->counts.size(), 0u);
}

TEST(PieceCounts, TextFaults) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Columns count from 1 and point at the last character consumed. In {"full":-1} the value
    // begins at column 9 and its last digit is at 10; an unknown key is reported at its closing
    // quote, column 12 for Thumbnail. The array is refused before anything is consumed, hence
    // column 0.
    const Case cases[] = {
        {R"({"Thumbnail":1})",
         "unknown variant `Thumbnail`, expected one of `thumbnail`, `screen`, `full`, `original` at line 1 column 12"},
        {R"({"full":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
        {R"({"full":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
        {R"({"full":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
        {R"({"full":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 11"},
        {R"({"full":null})", "invalid type: null, expected u32 at line 1 column 12"},
        {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
        {R"({"full":1} 2)", "trailing characters at line 1 column 12"},
    };
    for (const auto& c : cases) {
        auto parsed = PieceCounts::parse_json(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().text(), c.message) << c.text;
    }
}

TEST(PieceCounts, ParsedValueFaults) {
    EXPECT_EQ(PieceCounts::from_json_value(nlohmann::json::parse(R"({"thumb":1})")).error().text(),
              "unknown variant `thumb`, expected one of `thumbnail`, `screen`, `full`, `original`");
    EXPECT_EQ(PieceCounts::from_json_value(nlohmann::json::parse(R"({"full":-1})")).error().text(),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(PieceCounts::from_json_value(nlohmann::json::parse("[1]")).error().text(),
              "invalid type: sequence, expected a map");
    // A parsed value holds the sorted keys, as the journal's sorted objects do.
    PieceCounts counts;
    // The map orders by enum value, but the dump orders by name, so full moves to the front.
    counts.counts = {{Resolution::Thumbnail, 1}, {Resolution::Screen, 2}, {Resolution::Full, 3}};
    EXPECT_EQ(counts.to_json_value().dump(), R"({"full":3,"screen":2,"thumbnail":1})");
}

}  // namespace
