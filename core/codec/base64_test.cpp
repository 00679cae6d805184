/*
 * Pins what callers of the base64 codec can observe: exact encoded text, exact decoded bytes, and
 * the wording and offset of decode errors. Known vectors come first, then tables of refused texts
 * for the strict and the lenient decoder, and last a seeded random round trip that ties both
 * encoders to both decoders. The two decoders word the same fault differently ("Invalid byte"
 * against "Invalid symbol"), so each has its own table.
 */
#include "core/codec/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

namespace base64 = vantro_core::codec::base64;
using base64::Alphabet;
using base64::Bytes;
using base64::Padding;

// Takes int so that literals such as 0xfb need no cast at the call; the cast below keeps the low
// eight bits.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(Base64Write, PaddedAndUnpaddedInBothAlphabets) {
    EXPECT_EQ(base64::encode({}, Alphabet::Standard), "");
    EXPECT_EQ(base64::encode(base64::as_bytes("f"), Alphabet::Standard), "Zg==");
    EXPECT_EQ(base64::encode(base64::as_bytes("fo"), Alphabet::Standard), "Zm8=");
    EXPECT_EQ(base64::encode(base64::as_bytes("foobar"), Alphabet::Standard), "Zm9vYmFy");
    // The bits 11111011 11111111 split into 62, 63 and, after two zero fill bits, 60. The symbols
    // for 62 and 63 are the two that differ between the alphabets, so this input tells them apart.
    EXPECT_EQ(base64::encode(bytes({0xfb, 0xff}), Alphabet::Standard), "+/8=");
    EXPECT_EQ(base64::encode(bytes({0xfb, 0xff}), Alphabet::UrlSafe), "-_8=");
    EXPECT_EQ(base64::encode_unpadded(bytes({0xfb, 0xff}), Alphabet::UrlSafe), "-_8");

    // 32 bytes are ten groups of three plus two bytes: eleven groups of four symbols, 44 in all,
    // the last ending in one '='. Without it 43 remain. 33 bytes divide evenly by three and need
    // no '='.
    Bytes key(32, 0xab);
    auto url = base64::encode(key, Alphabet::UrlSafe);
    EXPECT_EQ(url.size(), 44u);
    EXPECT_TRUE(url.ends_with("=") && !url.ends_with("=="));
    EXPECT_EQ(base64::encode_unpadded(key, Alphabet::UrlSafe).size(), 43u);
    Bytes title(33, 0x01);
    auto standard = base64::encode(title, Alphabet::Standard);
    EXPECT_EQ(standard.size(), 44u);
    EXPECT_EQ(standard.find('='), std::string::npos);
}

TEST(Base64Strict, CanonicalPaddingMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A length with remainder 1 modulo 4 is expected to win over a misplaced '=' ("A=AAA"), but
    // not over a newline ("AAAA\n"). The last symbol may carry no stray bits: E is 4, binary
    // 000100, with its two spare low bits zero, while F is 5 and leaves a 1 there, so "AAE="
    // decodes and "AAF=" does not.
    const Case cases[] = {
        {"AAE", "Invalid padding"},
        {"AAE==", "Encoded text cannot have a 6-bit remainder."},
        {"AA==AA==", "Invalid byte 61, offset 2."},
        {"A", "Encoded text cannot have a 6-bit remainder."},
        {"AAAAA", "Encoded text cannot have a 6-bit remainder."},
        {"A=AAA", "Encoded text cannot have a 6-bit remainder."},
        {"AAAA\n", "Invalid byte 10, offset 4."},
        {"AA E", "Invalid byte 32, offset 2."},
        {"AAF=", "Invalid last symbol 70, offset 2."},
        {"AB==", "Invalid last symbol 66, offset 1."},
        {"-_8=", "Invalid byte 45, offset 0."},
        {"A===", "Invalid byte 61, offset 1."},
        {"AA=A", "Invalid byte 61, offset 2."},
        {"AAAAAAA=AAAA", "Invalid byte 61, offset 7."},
    };
    for (const auto& c : cases) {
        auto decoded = base64::decode_strict(c.text, Alphabet::Standard, Padding::Canonical);
        // Stops the test on an unexpected success, because error() may be called only when no
        // value is held.
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().message(), c.message) << c.text;
    }
    EXPECT_EQ(base64::decode_strict("AAE=", Alphabet::Standard, Padding::Canonical), bytes({0, 1}));
    EXPECT_EQ(base64::decode_strict("", Alphabet::Standard, Padding::Canonical), Bytes{});
    EXPECT_EQ(base64::decode_strict("-_8=", Alphabet::UrlSafe, Padding::Canonical), bytes({0xfb, 0xff}));
}

TEST(Base64Strict, NoPaddingAllowed) {
    EXPECT_EQ(base64::decode_strict("-_8", Alphabet::UrlSafe, Padding::None), bytes({0xfb, 0xff}));
    auto padded = base64::decode_strict("-_8=", Alphabet::UrlSafe, Padding::None);
    ASSERT_FALSE(padded);
    EXPECT_EQ(padded.error().message(), "Invalid padding");
}

TEST(Base64Lenient, PaddingOptionalAndItsMessages) {
    EXPECT_EQ(base64::decode_lenient("AAE", Alphabet::Standard), bytes({0, 1}));
    EXPECT_EQ(base64::decode_lenient("AAE=", Alphabet::Standard), bytes({0, 1}));
    EXPECT_EQ(base64::decode_lenient("AA", Alphabet::Standard), bytes({0}));
    // Two symbols carry one byte, and no, one or two '=' after them must give the same result.
    EXPECT_EQ(base64::decode_lenient("AA=", Alphabet::Standard), bytes({0}));
    EXPECT_EQ(base64::decode_lenient("AA==", Alphabet::Standard), bytes({0}));
    EXPECT_EQ(base64::decode_lenient("", Alphabet::Standard), Bytes{});

    struct Case {
        const char* text;
        Alphabet alphabet;
        const char* message;
    };
    // A surplus '=' is reported at the first '=' of the run: offset 2 for "AA===". The last four
    // rows feed each alphabet a symbol of the other.
    const Case cases[] = {
        {"AAF=", Alphabet::Standard, "Invalid last symbol 70, offset 2."},
        {"AA E", Alphabet::Standard, "Invalid symbol 32, offset 2."},
        {"A", Alphabet::Standard, "Invalid input length: 1"},
        {"AAAAA", Alphabet::Standard, "Invalid input length: 5"},
        {"A=AAA", Alphabet::Standard, "Invalid symbol 61, offset 1."},
        {"AAAA\n", Alphabet::Standard, "Invalid symbol 10, offset 4."},
        {"AA\nAA", Alphabet::Standard, "Invalid symbol 10, offset 2."},
        {"AA===", Alphabet::Standard, "Invalid symbol 61, offset 2."},
        {"AAA==", Alphabet::Standard, "Invalid symbol 61, offset 3."},
        {"-A==", Alphabet::Standard, "Invalid symbol 45, offset 0."},
        {"A_==", Alphabet::Standard, "Invalid symbol 95, offset 1."},
        {"+A==", Alphabet::UrlSafe, "Invalid symbol 43, offset 0."},
        {"A/==", Alphabet::UrlSafe, "Invalid symbol 47, offset 1."},
    };
    for (const auto& c : cases) {
        auto decoded = base64::decode_lenient(c.text, c.alphabet);
        ASSERT_FALSE(decoded) << c.text;
        EXPECT_EQ(decoded.error().message(), c.message) << c.text;
    }
}

TEST(Base64, RoundTripsEveryLengthInBothAlphabets) {
    std::mt19937 rng(3);
    // Lengths 0 to 69 meet each remainder modulo 3, hence each padding count, many times; the
    // fixed seed repeats the same data on each run.
    for (std::size_t length = 0; length < 70; ++length) {
        Bytes data(length);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        for (auto alphabet : {Alphabet::Standard, Alphabet::UrlSafe}) {
            auto padded = base64::encode(data, alphabet);
            EXPECT_EQ(padded.size() % 4, 0u);
            EXPECT_EQ(base64::decode_strict(padded, alphabet, Padding::Canonical), data);
            EXPECT_EQ(base64::decode_lenient(padded, alphabet), data);
            auto bare = base64::encode_unpadded(data, alphabet);
            EXPECT_EQ(base64::decode_strict(bare, alphabet, Padding::None), data);
            EXPECT_EQ(base64::decode_lenient(bare, alphabet), data);
        }
    }
}

}  // namespace
