/*
 * Checks the UTF-8 functions against byte sequences with known answers. One table of cases feeds
 * two tests: the first asks for validity, the first bad offset and the lossy string, the second
 * rebuilds that string by calling decode and append in turn, so whole-string and stepwise reading
 * are held to the same expectations. Encoding single code points and reading UTF-16 in both byte
 * orders have tables of their own.
 */
#include "core/text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantro_core::text::utf8 {
namespace {

using namespace std::string_literals;

// U+FFFD in UTF-8. Being a std::string rather than a literal, it lets the tables join expected
// texts with +, as in "x" + fffd + fffd.
const std::string fffd = "\xEF\xBF\xBD";

// The span only points into s, so s has to outlive it.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each case: the bytes, the offset of the first ill-formed byte (none when
// well-formed), and the lossy reading with one U+FFFD per maximal ill-formed
// subpart.
struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::size_t> invalid_at;
    std::string lossy;
};

// Some literals are split because a hex escape takes in all the hex digits that follow: "\x82b"
// would be one escape, "\x82" "b" is two characters. The s suffix keeps the bytes from a NUL
// onwards, which a plain literal would lose. As an example of the counting, F0 9F 41 93 gives
// U+FFFD for F0 9F, then A, then U+FFFD for the stray 93.
std::vector<Case> cases() {
    return {
        {"empty", "", std::nullopt, ""},
        {"ascii", "plain", std::nullopt, "plain"},
        {"two-byte", "caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
        {"three-byte", "\xE2\x82\xAC", std::nullopt, "\xE2\x82\xAC"},
        {"four-byte", "\xF0\x9F\x93\xB7", std::nullopt, "\xF0\x9F\x93\xB7"},
        {"edges of each length", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         std::nullopt, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", std::nullopt, "\xED\x9F\xBF\xEE\x80\x80"},
        {"NUL is a character", "a\0b"s, std::nullopt, "a\0b"s},

        {"overlong two-byte C0", "\xC0\xAF", 0, fffd + fffd},
        {"overlong two-byte C1", "x\xC1\xBF", 1, "x" + fffd + fffd},
        {"overlong three-byte", "\xE0\x80\xAF", 0, fffd + fffd + fffd},
        {"overlong three-byte at the edge", "\xE0\x9F\xBF", 0, fffd + fffd + fffd},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, fffd + fffd + fffd + fffd},
        {"lead surrogate", "\xED\xA0\x80", 0, fffd + fffd + fffd},
        {"trail surrogate", "\xED\xBF\xBF", 0, fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, fffd + fffd + fffd + fffd},
        {"F5 lead", "\xF5\x80\x80\x80", 0, fffd + fffd + fffd + fffd},
        {"FE and FF", "a\xFE\xFF" "b", 1, "a" + fffd + fffd + "b"},

        {"two-byte cut at the end", "ab\xC3", 2, "ab" + fffd},
        {"three-byte cut at the end", "\xE2\x82", 0, fffd},
        {"four-byte cut at the end", "\xF0\x9F\x93", 0, fffd},
        {"three-byte cut in the middle", "a\xE2\x82" "b", 1, "a" + fffd + "b"},
        {"four-byte cut in the middle", "\xF0\x9F\x93" "x", 0, fffd + "x"},
        {"cut sequence before a whole one", "\xE2\x82\xE2\x82\xAC", 0, fffd + "\xE2\x82\xAC"},
        {"lead byte before a lead byte", "\xC3\xC3\xA9", 0, fffd + "\xC3\xA9"},
        {"bad third byte of four", "\xF0\x9F" "A\x93", 0, fffd + "A" + fffd},

        {"lone continuation byte", "\x80", 0, fffd},
        {"continuation bytes after a character", "\xC3\xA9\xA9\xBF" "z", 2, "\xC3\xA9" + fffd + fffd + "z"},
        {"continuation after DEL", "01234567\x7F\x80" "0123456789", 9, "01234567\x7F" + fffd + "0123456789"},

        {"long ascii run", "0123456789abcdef", std::nullopt, "0123456789abcdef"},
        {"bad byte after two words", "0123456789abcdef\xFF", 16, "0123456789abcdef" + fffd},
        {"bad byte after one word", "01234567\xFF" "89abcdef", 8, "01234567" + fffd + "89abcdef"},
        {"characters between words", "\xC3\xA9" "0123456789abcdef\xF0\x9F\x93\xB7" "01234567", std::nullopt,
         "\xC3\xA9" "0123456789abcdef\xF0\x9F\x93\xB7" "01234567"},
        {"cut sequence after a word", "0123456\xC3\xA9" "89abcdefgh\xE2\x82", 19,
         "0123456\xC3\xA9" "89abcdefgh" + fffd},
        {"lead byte last after a word", "0123456789abcde\xC3", 15, "0123456789abcde" + fffd},
        {"surrogate inside a run", "0123456789\xED\xA0\x80" "0123456", 10,
         "0123456789" + fffd + fffd + fffd + "0123456"},
    };
}

TEST(Utf8, ValidityFirstInvalidOffsetAndLossyReading) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_invalid_offset(c.bytes), c.invalid_at);
        EXPECT_EQ(is_valid(c.bytes), !c.invalid_at.has_value());
        EXPECT_EQ(to_valid_lossy(c.bytes), c.lossy);
        EXPECT_EQ(to_valid_lossy(as_bytes(c.bytes)), c.lossy);
        // The expected text must itself be well-formed, which also guards the table against a
        // mistyped entry.
        EXPECT_TRUE(is_valid(c.lossy));
    }
}

// Reading character by character agrees with the lossy reading: a sequence
// reads as its code point, an ill-formed subpart as one U+FFFD of its length.
TEST(Utf8, DecodingStepByStepMatchesTheLossyReading) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::string rebuilt;
        bool all_valid = true;
        // The loop header has no step: the length decode reports moves the offset. For 61 E2 82 62
        // the offsets are 0, 1 and 3, and 4 ends the loop; empty bytes never enter it.
        for (std::size_t at = 0; at < c.bytes.size();) {
            const Decoded d = decode(c.bytes, at);
            // A length of 0 would repeat the same offset for ever, and too long a one would run
            // past the end; ASSERT leaves the test before that.
            ASSERT_GE(d.length, 1u);
            ASSERT_LE(at + d.length, c.bytes.size());
            if (!d.valid) {
                EXPECT_EQ(d.code_point, replacement_character);
            }
            // The flag is needed because a well-formed EF BF BD also decodes to U+FFFD, so the
            // code point alone cannot tell a fault.
            all_valid = all_valid && d.valid;
            append(rebuilt, d.code_point);
            at += d.length;
        }
        EXPECT_EQ(rebuilt, c.lossy);
        EXPECT_EQ(all_valid, !c.invalid_at.has_value());
    }
    // Reads from inside a string: the payload bits 0, 1F, 13 and 37 (hex) of F0 9F 93 B7 join, six
    // bits per continuation byte, to 1F4F7.
    const Decoded camera = decode("x\xF0\x9F\x93\xB7", 1);
    EXPECT_EQ(camera.code_point, U'\U0001F4F7');
    EXPECT_EQ(camera.length, 4u);
    EXPECT_TRUE(camera.valid);
}

// The values sit on both sides of each change in length (7F and 80, 7FF and 800, FFFF and 10000)
// and at the limits of the surrogates and of Unicode.
TEST(Utf8, EncodingACodePoint) {
    struct EncodeCase {
        char32_t code_point;
        std::string bytes;
    };
    const EncodeCase encode_cases[] = {
        {0x00, "\0"s},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, fffd},  // a surrogate is no character
        {0xDFFF, fffd},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, fffd},
    };
    for (const auto& c : encode_cases) {
        std::string out = "<";
        append(out, c.code_point);
        // The cast makes the code point print as a hex number; C++20 narrow streams take no
        // char32_t.
        EXPECT_EQ(out, "<" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.code_point);
    }
}

TEST(Utf8, Utf16ToUtf8) {
    struct Utf16Case {
        std::string name;
        std::string little_endian;  // the units; the big-endian case swaps each pair
        std::string utf8;
    };
    // In hex, the units D83D DCF7 make 10000 + (3D << 10) + F7 = 1F4F7. When a second lead follows
    // the first, only the first is replaced; the second still pairs with the trail after it.
    const Utf16Case utf16_cases[] = {
        {"ascii and BMP", "h\0\xE9\0\xAC\x20"s, "h\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", "\x3D\xD8\xF7\xDC"s, "\xF0\x9F\x93\xB7"},
        {"lead surrogate at the end", "a\0\x3D\xD8"s, "a" + fffd},
        {"lead surrogate before a BMP unit", "\x3D\xD8" "b\0"s, fffd + "b"},
        {"two lead surrogates then a trail", "\x3D\xD8\x3D\xD8\xF7\xDC"s, fffd + "\xF0\x9F\x93\xB7"},
        {"lone trail surrogate", "\xF7\xDC" "c\0"s, fffd + "c"},
        {"odd byte at the end", "d\0e"s, "d" + fffd},
    };
    for (const auto& c : utf16_cases) {
        SCOPED_TRACE(c.name);
        std::string big_endian = c.little_endian;
        // The bound i + 1 leaves an odd last byte where it is: of three bytes only the first two
        // swap, so both orders expect the same text.
        for (std::size_t i = 0; i + 1 < big_endian.size(); i += 2) std::swap(big_endian[i], big_endian[i + 1]);
        EXPECT_EQ(from_utf16_lossy(as_bytes(c.little_endian), ByteOrder::LittleEndian), c.utf8);
        EXPECT_EQ(from_utf16_lossy(as_bytes(big_endian), ByteOrder::BigEndian), c.utf8);
    }
}

}  // namespace
}  // namespace vantro_core::text::utf8
