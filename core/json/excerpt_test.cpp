#include "core/json/excerpt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vantro_core::json::excerpt;
using Json = nlohmann::json;

std::string whole_text(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Values of every kind, nested, with text to escape, characters of several
// bytes and bytes that are not UTF-8.
std::vector<Json> sample_values() {
    return {
        Json(nullptr),
        Json(true),
        Json(-42),
        Json(18446744073709551615u),
        Json(1.5),
        Json("plain"),
        Json("quote \" backslash \\ line\nbreak \x01 é 😀 \xff\xfe end"),
        Json::array(),
        Json::object(),
        Json::parse(R"([1,[],{},[2,[3,{"k":[4]}]],"x"])"),
        Json::parse(R"({"a":{"b":[1,2,{"c":null}]},"é 😀":"ü","empty":{},"list":[]})"),
        Json{{"key \xc3", Json::array({"\xe2\x82", 1})}},
    };
}

TEST(JsonExcerpt, IsTheBeginningOfTheWholeTextCutAtACharacter) {
    for (const int indent : {-1, 0, 2}) {
        for (const Json& value : sample_values()) {
            const std::string whole = whole_text(value, indent);
            SCOPED_TRACE(whole);
            for (std::size_t budget = 0; budget <= whole.size() + 2; ++budget) {
                const auto shown = excerpt(value, budget, indent);
                EXPECT_EQ(shown.cut, budget < whole.size()) << budget;
                EXPECT_TRUE(whole.starts_with(shown.text)) << budget;
                EXPECT_LE(shown.text.size(), budget);
                // Only a character cut in two is left out, and only whole.
                const std::size_t expected = std::min(budget, whole.size());
                EXPECT_GE(shown.text.size() + 3, expected) << budget;
                if (shown.text.size() < expected) {
                    EXPECT_EQ(static_cast<unsigned char>(whole[shown.text.size()]) & 0xC0, 0xC0) << budget;
                }
            }
        }
    }
}

// A value that would take gigabytes to write whole is walked only as far as
// the excerpt reaches: no recursion per level, no text beyond the budget.
TEST(JsonExcerpt, CostsNoMoreThanItsBudgetWhateverTheValue) {
    Json deep = Json::array();
    Json* inner = &deep;
    for (int level = 0; level < 1'000'000; ++level) inner = &inner->emplace_back(Json::array());
    Json wide = Json::array();
    for (int i = 0; i < 1'000'000; ++i) wide.push_back(i);
    const Json long_text = std::string(10'000'000, 'x');
    const Json long_key = {{std::string(10'000'000, 'k'), 1}};
    for (const Json* value : std::initializer_list<const Json*>{&deep, &wide, &long_text, &long_key}) {
        for (const int indent : {-1, 2}) {
            const auto shown = excerpt(*value, 1024, indent);
            EXPECT_TRUE(shown.cut);
            EXPECT_EQ(shown.text.size(), 1024u);
            EXPECT_LT(shown.text.capacity(), 4096u);
        }
    }
    EXPECT_EQ(excerpt(deep, 8, 2).text, "[\n  [\n  ");
    EXPECT_EQ(excerpt(wide, 12, -1).text, "[0,1,2,3,4,5");
    EXPECT_EQ(excerpt(long_key, 6, 2).text, "{\n  \"k");
}

}  // namespace
