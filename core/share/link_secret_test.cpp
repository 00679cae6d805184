/*
 * Checks both directions of the share link's secret text on a 16-byte example, then the texts that
 * must be refused, together with the error each one gives.
 */
#include "core/share/link_secret.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantro_core;
using Bytes = std::vector<std::uint8_t>;

TEST(LinkSecretText, PaddedUrlSafeOutUnpaddedAcceptedIn) {
    const Bytes secret{0xfb, 0xff, 0x01, 0xfe, 0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f};
    std::string text = share::encode_base64_url(secret);
    EXPECT_EQ(text, "-_8B_gAQgxBRhyCSizDTjw==");
    EXPECT_EQ(share::decode_base64_url(text), secret);
    EXPECT_EQ(share::decode_base64_url("-_8B_gAQgxBRhyCSizDTjw"), secret);
    EXPECT_EQ(share::decode_base64_url(""), Bytes{});

    struct Case {
        const char* text;
        const char* message;
    };
    // Each message comes from the unpadded attempt: 43 is "+" and 47 is "/". "w" stands for 48,
    // whose four low bits are zero; "x" (120) stands for 49 and leaves a bit set.
    const Case failures[] = {
        {"+_8B_gAQgxBRhyCSizDTjw==", "Invalid byte 43, offset 0."},
        {"-/8B_gAQgxBRhyCSizDTjw", "Invalid byte 47, offset 1."},
        {"-_8B_gAQgxBRhyCSizDTjw=", "Invalid padding"},
        {"-_8B_gAQgxBRhyCSizDTjx", "Invalid last symbol 120, offset 21."},
    };
    for (const auto& c : failures) {
        auto decoded = share::decode_base64_url(c.text);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().message(), c.message) << c.text;
    }
}

}  // namespace
