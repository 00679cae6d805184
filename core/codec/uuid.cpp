/*
 * Reads a UUID text into a WebContentFingerprint. parse picks a layout by the length of the text
 * and lets parse_digits convert it; when that yields nothing, describe goes over the same text
 * again to find which fault to name. The conversion thus stays free of message building, but
 * describe relies on parse having failed and has no answer for a valid text.
 */
#include "core/codec/uuid.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace vantro_core::codec::uuid {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 32 hex digits, possibly with the hyphens of the 8-4-4-4-12 layout.
[[nodiscard]] std::optional<WebContentFingerprint> parse_digits(std::string_view s, bool hyphenated) {
    static constexpr std::array<std::size_t, 4> hyphens{8, 13, 18, 23};
    WebContentFingerprint out;
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A hyphen is required at these positions; anywhere else it fails in hex_value.
        if (hyphenated && (i == hyphens[0] || i == hyphens[1] || i == hyphens[2] || i == hyphens[3])) {
            if (s[i] != '-') return std::nullopt;
            continue;
        }
        int v = hex_value(s[i]);
        if (v < 0) return std::nullopt;
        auto& byte = out.bytes[nibble / 2];
        // The first digit of a pair sets the high half, the second fills the low half: "a7" gives
        // 0xa0, then 0xa7.
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : byte | v);
        ++nibble;
    }
    return out;
}

bool is_utf8_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// Describes the fault of a text that matched none of the forms: the first
// foreign character, else a wrong length or a wrong grouping.
ParseError describe(std::string_view input) {
    std::string_view body = input;
    std::size_t offset = 0;
    bool simple = true;
    // The size test keeps front() and back() from being called on an empty text.
    if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
        body = input.substr(1, input.size() - 2);
        offset = 1;
        simple = false;
    } else if (input.starts_with("urn:uuid:")) {
        body = input.substr(9);
        offset = 9;
        simple = false;
    }
    std::size_t hyphen_count = 0;
    std::array<std::size_t, 4> group_bounds{};
    for (std::size_t i = 0; i < body.size(); ++i) {
        auto c = static_cast<unsigned char>(body[i]);
        if (c >= 0x80) {
            // Takes in the continuation bytes so that the message quotes the whole character; the
            // position still counts bytes, from 1 in the full input.
            std::size_t len = 1;
            while (i + len < body.size() && is_utf8_continuation(static_cast<unsigned char>(body[i + len]))) ++len;
            return ParseError{fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed "
                                          "by [0-9a-fA-F-], found `{}` at {}",
                                          body.substr(i, len), i + offset + 1)};
        }
        if (c == '-') {
            // Hyphens after the fourth are counted for the message but not stored, as the array
            // holds four.
            if (hyphen_count < 4) group_bounds[hyphen_count] = i;
            ++hyphen_count;
        } else if (hex_value(static_cast<char>(c)) < 0) {
            return ParseError{fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed "
                                          "by [0-9a-fA-F-], found `{}` at {}",
                                          static_cast<char>(c), i + offset + 1)};
        }
    }
    // Only bare text gets this message. 32 digits in braces without hyphens fall to the next
    // check, as one group where five are expected.
    if (hyphen_count == 0 && simple) {
        return ParseError{fmt::format("invalid length: expected length 32 for simple format, found {}", input.size())};
    }
    if (hyphen_count != 4) {
        return ParseError{fmt::format("invalid group count: expected 5, found {}", hyphen_count + 1)};
    }
    static constexpr std::array<std::size_t, 5> starts{0, 9, 14, 19, 24};
    static constexpr std::array<std::size_t, 5> lengths{8, 4, 4, 4, 12};
    for (std::size_t g = 0; g < 4; ++g) {
        // Each hyphen must sit just before the next group's start, the first at 8. The first
        // mismatch is reported, with groups numbered from 0.
        if (group_bounds[g] != starts[g + 1] - 1) {
            std::size_t group_start = g == 0 ? 0 : group_bounds[g - 1] + 1;
            return ParseError{fmt::format("invalid group length in group {}: expected {}, found {}", g, lengths[g],
                                          group_bounds[g] - group_start)};
        }
    }
    // All four hyphens are in place here, so the body has at least 24 characters and the
    // subtraction cannot wrap.
    return ParseError{fmt::format("invalid group length in group 4: expected 12, found {}", body.size() - starts[4])};
}

}  // namespace

[[nodiscard]] std::expected<WebContentFingerprint, ParseError> parse(std::string_view text) {
    std::optional<WebContentFingerprint> parsed;
    // The lengths differ, so at most one layout is tried: 36 plus two braces is 38, 36 plus the
    // nine-character prefix is 45.
    switch (text.size()) {
        case 32: parsed = parse_digits(text, false); break;
        case 36: parsed = parse_digits(text, true); break;
        case 38:
            if (text.front() == '{' && text.back() == '}') parsed = parse_digits(text.substr(1, 36), true);
            break;
        case 45:
            if (text.starts_with("urn:uuid:")) parsed = parse_digits(text.substr(9), true);
            break;
        default: break;
    }
    if (parsed) return *parsed;
    return std::unexpected(describe(text));
}

}  // namespace vantro_core::codec::uuid
