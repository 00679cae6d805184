/*
 * Checks the text form of a checksum in both directions and the exact message for each way a text
 * can miss it. Most of the refused texts are made from one valid text by a single change, so each
 * failure has one cause. The JSON readers are then run on the same sample and on wrong input.
 */
#include "core/json/checksum.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using vantro_core::Checksum;
namespace checksum = vantro_core::checksum;

Checksum sample_checksum() {
    Checksum c;
    // Gives each byte a different value, from 3 up to 31 * 7 + 3 = 220, so a swapped or dropped
    // byte shows and nothing overflows.
    for (std::size_t i = 0; i < c.bytes.size(); ++i) c.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return c;
}

TEST(ChecksumText, IsPaddedStandardBase64Of44Characters) {
    auto text = checksum::to_base64(sample_checksum());
    EXPECT_EQ(text.size(), 44u);
    // 32 bytes are ten groups of three and two bytes over: 40 digits, then three digits and a
    // single "=".
    EXPECT_TRUE(text.ends_with("=") && !text.ends_with("=="));
    EXPECT_EQ(checksum::from_base64(text), sample_checksum());
}

TEST(ChecksumText, RefusesAnythingButTheCanonicalForm) {
    namespace b64 = vantro_core::codec::base64;
    std::vector<std::uint8_t> short_bytes(31, 1), long_bytes(33, 1);
    auto padded = checksum::to_base64(sample_checksum());
    std::string url = padded;
    // "-" belongs to the URL-safe alphabet only; its byte value 45 is the one in the expected
    // message.
    url[5] = '-';
    struct Case {
        std::string text;
        std::string message;
        std::size_t decoded_length;
    };
    // In the last case, the final digit carries four bits of data and two unused ones. "B" stands
    // for 1, which sets an unused bit, so it is refused at offset 42 as byte 66. Only the two
    // texts that decode, to 31 and 33 bytes, report a length.
    const Case cases[] = {
        {padded.substr(0, 43), "invalid base64 checksum: Invalid padding", 0},
        {padded + "=", "invalid base64 checksum: Encoded text cannot have a 6-bit remainder.", 0},
        {url, "invalid base64 checksum: Invalid byte 45, offset 5.", 0},
        {b64::encode(short_bytes, b64::Alphabet::Standard),
         "invalid base64 checksum: Encoded text cannot have a 6-bit remainder.", 31},
        {b64::encode(long_bytes, b64::Alphabet::Standard),
         "invalid base64 checksum: Encoded text cannot have a 6-bit remainder.", 33},
        {padded.substr(0, 42) + "B=", "invalid base64 checksum: Invalid last symbol 66, offset 42.", 0},
    };
    for (const auto& c : cases) {
        auto parsed = checksum::from_base64(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message(), c.message) << c.text;
        EXPECT_EQ(parsed.error().decoded_length, c.decoded_length) << c.text;
    }
}

TEST(ChecksumText, ReadFromJsonTextAndValue) {
    namespace strict = vantro_core::json::strict;
    auto text = "\"" + checksum::to_base64(sample_checksum()) + "\"";
    EXPECT_EQ(strict::parse_text(text, checksum::read_json), sample_checksum());
    EXPECT_EQ(checksum::from_json_value(nlohmann::json::parse(text)), sample_checksum());
    EXPECT_EQ(checksum::from_json_value(nlohmann::json(5)).error().text(),
              "invalid type: integer `5`, expected a string");
    // "AAAA" is sound base64 but decodes to three bytes, so it is the length check that refuses
    // it.
    EXPECT_EQ(strict::parse_text(std::string_view("\"AAAA\""), checksum::read_json).error().text(),
              "invalid base64 checksum: Encoded text cannot have a 6-bit remainder.");
}

}  // namespace
