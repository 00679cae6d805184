/*
 * Turns the hex text of the build setting into key bytes during compilation and hands out a
 * reference to that one constant, so no parsing happens at run time.
 */
#include "core/crypto/fallback_key.hpp"

#include "vantro_core/build_settings.hpp"

#include <string_view>

namespace vantro_core::crypto {

namespace {

consteval std::uint8_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    // Reaching a throw ends constant evaluation, so upper-case or other characters stop the build.
    throw "the fallback journal key must be lower-case hex digits";
}

consteval AlbumSecret parse_key(std::string_view hex) {
    AlbumSecret key;
    if (hex.size() != 2 * key.bytes.size()) throw "the fallback journal key must be 64 hex digits";
    for (std::size_t i = 0; i < key.bytes.size(); ++i) {
        // The first digit of a pair is the high half: "1f" gives 1 << 4 | 15 = 31.
        key.bytes[i] = static_cast<std::uint8_t>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
    }
    return key;
}

// Checked and converted while compiling: a malformed setting does not build.
constexpr AlbumSecret key = parse_key(build_settings::fallback_journal_key_hex);

}  // namespace

const AlbumSecret& fallback_journal_key() { return key; }

}  // namespace vantro_core::crypto
