#include "core/text/log_safe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantro_core::text {
namespace {

using namespace std::string_literals;

const std::string fffd = "\xEF\xBF\xBD";

// Outside text reaches a log line as one line of text that reads as it was.
TEST(LogSafe, OutsideTextStaysOnItsLineAndReadsAsItWas) {
    struct Case {
        std::string name;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"ordinary text is kept", R"(/home/a/Photos/été 2024/"x"\y.jpg 📷)", R"(/home/a/Photos/été 2024/"x"\y.jpg 📷)"},
        {"a JSON answer is kept", R"({"detail":"a \"b\"\n"})", R"({"detail":"a \"b\"\n"})"},
        {"a forged line", "vantro://i#x\n2026-01-01T00:00:00.000+00:00 error app_lib forged",
         "vantro://i#x\\n2026-01-01T00:00:00.000+00:00 error app_lib forged"},
        {"line ends and tabs", "a\r\nb\tc\rd", "a\\r\\nb\\tc\\rd"},
        {"other controls", "\0 \x1b[31m \x7f"s, "\\0 \\u{1b}[31m \\u{7f}"},
        {"C1 controls and separators", "a\xC2\x85" "b\xC2\x9F" "c\xE2\x80\xA8" "d\xE2\x80\xA9" "e\xC2\xA0",
         "a\\u{85}b\\u{9f}c\\u{2028}d\\u{2029}e\xC2\xA0"},
        {"bytes that are not UTF-8", "a\xff" "b\xc3", "a" + fffd + "b" + fffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_safe(c.text), c.shown) << c.name;
        EXPECT_EQ(log_safe(std::filesystem::path(c.text)), c.shown) << c.name;
    }
}

TEST(LogSafe, LongTextIsCutWithItsLength) {
    const std::string fits(log_safe_limit, 'a');
    EXPECT_EQ(log_safe(fits), fits);

    const std::string flood(130 * 1024, 'a');
    EXPECT_EQ(log_safe(flood), std::string(log_safe_limit, 'a') + "... (133120 bytes)");

    // The cut falls before a character that would pass the limit, never
    // inside it; escapes count the bytes they stand for.
    const std::string accents = std::string(log_safe_limit - 1, 'a') + "\xC3\xA9" + "b";
    EXPECT_EQ(log_safe(accents), std::string(log_safe_limit - 1, 'a') + "... (1026 bytes)");
    const std::string breaks = std::string(log_safe_limit, '\n') + "b";
    std::string escaped;
    for (std::size_t i = 0; i < log_safe_limit; ++i) escaped += "\\n";
    EXPECT_EQ(log_safe(breaks), escaped + "... (1025 bytes)");
}

// An answer written out as indented JSON keeps its layout; nothing else of
// it may break a line.
TEST(LogSafe, TheProgramsOwnLineBreaksCanBeKept) {
    EXPECT_EQ(log_safe_lines("{\n  \"a\": \"b\x1b\r\xC2\x85\"\n}"), "{\n  \"a\": \"b\\u{1b}\\r\\u{85}\"\n}");
    EXPECT_EQ(log_safe_lines(std::string(2 * log_safe_limit, '\n')),
              std::string(log_safe_limit, '\n') + "... (2048 bytes)");
}

}  // namespace
}  // namespace vantro_core::text
