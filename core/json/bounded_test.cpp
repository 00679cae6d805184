/*
 * Checks the nesting limit from both sides: text at the limit must read as nlohmann's own parser
 * reads it, and text one level deeper must be refused as too deep. Further cases cover brackets
 * that must not count, stray closing brackets and plain malformed text, with the two kinds of
 * refusal kept apart. The last test sets small limits of its own and goes through the byte
 * overload.
 */
#include "core/json/bounded.hpp"

#include "tests/support/hostile_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vantro_core::json::BoundedParseError;
using vantro_core::json::max_nesting;
using vantro_core::json::nests_deeper_than;
using vantro_core::json::parse_bounded;

TEST(BoundedJson, ReadsWhatNestsAtMostTheLimitAndRefusesTheRest) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<BoundedParseError> refused;  // none: it reads
    };
    // The deep value after a shallow one has max_nesting levels of its own plus the outer array,
    // 129 against 128; the closed "[]" before it adds nothing. The unclosed case is both malformed
    // and too deep, and expects TooDeep because the scan runs before the parser.
    const Case cases[] = {
        {"a scalar", " 7 ", std::nullopt},
        {"arrays at the limit", vantro_test::nested_arrays(max_nesting), std::nullopt},
        {"arrays past the limit", vantro_test::nested_arrays(max_nesting + 1), BoundedParseError::TooDeep},
        {"objects at the limit", vantro_test::nested_objects(max_nesting), std::nullopt},
        {"objects past the limit", vantro_test::nested_objects(max_nesting + 1), BoundedParseError::TooDeep},
        {"mixed past the limit", vantro_test::nested_mixed(max_nesting + 1), BoundedParseError::TooDeep},
        {"a deep value after a shallow one", "[[]," + vantro_test::nested_arrays(max_nesting) + "]",
         BoundedParseError::TooDeep},
        {"unclosed past the limit", vantro_test::unclosed_arrays(1'000'000), BoundedParseError::TooDeep},
        // Brackets inside strings are text, an escaped quote does not end one.
        {"brackets in a string", "[\"" + std::string(1000, '[') + "\"]", std::nullopt},
        {"brackets after an escaped quote", "{\"a\":\"\\\"" + std::string(1000, '{') + "\\\\\"}", std::nullopt},
        {"brackets in a key", "{\"" + std::string(1000, '[') + "\":1}", std::nullopt},
        {"a wide array", vantro_test::wide_array(10'000), std::nullopt},
        // Closing brackets never earn room for more opening ones.
        {"closed too often", "]]]" + vantro_test::nested_arrays(max_nesting + 1), BoundedParseError::TooDeep},
        {"no JSON", "oops", BoundedParseError::NotJson},
        {"empty", "", BoundedParseError::NotJson},
        {"cut short", "[1,", BoundedParseError::NotJson},
        {"two values", "[] []", BoundedParseError::NotJson},
        {"unbalanced", "[]]", BoundedParseError::NotJson},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_bounded(c.text);
        if (!c.refused) {
            ASSERT_TRUE(read.has_value());
            // Comparing with an unbounded parse shows that the limit changes nothing in what is
            // read.
            EXPECT_EQ(*read, nlohmann::json::parse(c.text));
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), *c.refused);
        }
    }
}

TEST(BoundedJson, TheLimitIsTheCallersToSet) {
    EXPECT_FALSE(nests_deeper_than("1", 0));
    EXPECT_TRUE(nests_deeper_than("[]", 0));
    EXPECT_FALSE(nests_deeper_than("[{}]", 2));
    // Array, object and inner array make three levels, one more than the limit of 2; the line
    // before has two and passes.
    EXPECT_TRUE(nests_deeper_than("[{\"a\":[]}]", 2));
    EXPECT_FALSE(parse_bounded("[[1]]", 1).has_value());
    EXPECT_TRUE(parse_bounded("[[1]]", 2).has_value());
    const std::string bytes = "[[2]]";
    // The view points into `bytes`, which must outlive it.
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(parse_bounded(span, 2), nlohmann::json::parse(bytes));
    EXPECT_EQ(parse_bounded(span, 1).error(), BoundedParseError::TooDeep);
}

}  // namespace
