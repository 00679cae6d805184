/*
 * Pins the exact text the JSON writer produces for numbers, key order, escapes and non-finite
 * values. Numbers are also read back to prove that the short form loses nothing.
 */
#include "core/json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using vantro_core::json::format_f64;
using vantro_core::json::to_text;

TEST(JsonNumberText, ShortestRoundTripForms) {
    struct Case {
        double value;
        const char* text;
    };
    // The values sit on both sides of the switches between notations: 1e15 and 1e16 at the top,
    // 0.00001 and 0.000001 at the bottom. The smallest subnormal and the largest double cover the
    // ends of the range.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {7.0, "7.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {52.520008, "52.520008"},
        {13.404954, "13.404954"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e21, "1e21"},
        {1.5e-7, "1.5e-7"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {123.456, "123.456"},
        {18446744073709551616.0, "1.8446744073709552e19"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_f64(c.value), c.text);
        // Since -0.0 equals 0.0, only the text comparison above would notice a lost minus sign.
        EXPECT_EQ(std::strtod(format_f64(c.value).c_str(), nullptr), c.value);
    }
}

TEST(JsonWrite, CompactWithKeyOrderOfTheValueKind) {
    nlohmann::ordered_json declared = nlohmann::ordered_json::object();
    declared["zeta"] = 1;
    declared["alpha"] = nullptr;
    declared["mid"] = {true, -3, 2.5};
    EXPECT_EQ(to_text(declared), R"({"zeta":1,"alpha":null,"mid":[true,-3,2.5]})");

    nlohmann::json sorted = nlohmann::json::object();
    sorted["time"] = "t";
    sorted["author"] = nullptr;
    sorted["command"] = nlohmann::json::object({{"type", "SetTitle"}, {"content", "x"}});
    EXPECT_EQ(to_text(sorted), R"({"author":null,"command":{"content":"x","type":"SetTitle"},"time":"t"})");
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
    // 0x7f and the slash must pass through unescaped, as only control characters below 0x20 need
    // escaping.
    nlohmann::ordered_json s = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é");
    EXPECT_EQ(to_text(s), "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"");
}

TEST(JsonWrite, NonFiniteNumbersAreNull) {
    nlohmann::ordered_json values = {std::nan(""), std::numeric_limits<double>::infinity(), 1.0};
    EXPECT_EQ(to_text(values), "[null,null,1.0]");
}

}  // namespace
