/*
 * Runs tables of header values through the two readers, with valid forms beside near misses. A
 * refused value shows as 30 seconds or as no charset, since neither reader reports an error.
 */
#include "core/client/answer_headers.hpp"

#include <gtest/gtest.h>

namespace {

using vantro_core::client::charset_of_content_type;
using vantro_core::client::retry_after_wait_seconds;

TEST(RetryAfter, OnlyAWholeNumberOfSecondsCounts) {
    struct Case {
        std::optional<std::string_view> value;
        std::uint64_t wait;
    };
    // The two 20-digit values sit on either side of the 64-bit limit. Blanks are refused even at
    // the ends, because the reader does not trim.
    const Case cases[] = {
        {"120", 120},
        {"+7", 7},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},  // 2^64 - 1
        {"18446744073709551616", 30},                        // 2^64
        {"99999999999999999999999", 30},
        {"-1", 30},
        {"1.5", 30},
        {" 5", 30},
        {"5 ", 30},
        {"", 30},
        {"+", 30},
        {"++5", 30},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 30},
        {"5\x01", 30},
        {"\xc3\xa9", 30},
        {std::nullopt, 30},
    };
    for (const auto& c : cases) {
        // A missing header has no text to print, so it gets a label of its own in the failure
        // message.
        EXPECT_EQ(retry_after_wait_seconds(c.value), c.wait) << (c.value ? std::string(*c.value) : "<none>");
    }
}

TEST(ContentTypeCharset, ReadsTheParameterOfAWellFormedMediaType) {
    struct Case {
        std::string_view value;
        std::optional<std::string> charset;
    };
    // The charset keeps its spelling and loses its quotes; only the parameter's name is compared
    // without regard to case. One bad parameter or byte discards a charset that was otherwise
    // readable.
    const Case cases[] = {
        {"text/plain; charset=utf-16", "utf-16"},
        {"text/plain;charset=\"ISO-8859-1\"", "ISO-8859-1"},
        {"text/html; boundary=x; CHARSET=koi8-r", "koi8-r"},
        {"text/plain; charset=a; charset=b", "a"},
        {"application/json", std::nullopt},
        {"application/json;", std::nullopt},
        {"text/plain; charset=\"unterminated", std::nullopt},
        {"text; charset=utf-16", std::nullopt},            // no subtype: not a media type
        {"text/plain; charset", std::nullopt},              // parameter without a value
        {"text/plain; charset=utf-16\x01", std::nullopt},  // not visible ASCII
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(charset_of_content_type(c.value), c.charset) << c.value;
}

}  // namespace
