// UTF-8: the one set of rules every part of the program uses for it.
//
// Well-formed UTF-8 is what Unicode's table of well-formed byte sequences
// allows: no overlong forms (C0, C1, E0 80-9F, F0 80-8F), no surrogates
// (ED A0-BF), nothing above U+10FFFF (F4 90-BF, F5-FF).
//
// Lossy decoding replaces each maximal ill-formed subpart with one U+FFFD:
// a lead byte with the continuation bytes that still fit its sequence, up to
// the first byte that does not (that byte is read again as the start of the
// next sequence), or one stray byte. This is Unicode's "substitution of
// maximal subparts", which the WHATWG decoder follows: "a\xE2\x82b" reads as
// "a\uFFFDb", "\xF0\x80\x80" as three U+FFFD (F0 80 is already ill-formed).
//
// Nothing here allocates except the functions that return a string; none of
// them fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantro_core::text::utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;

// Whether the bytes are well-formed UTF-8 throughout.
[[nodiscard]] bool is_valid(std::string_view bytes);

// The offset of the first byte of the first ill-formed subpart, or none when
// the bytes are well-formed. Runs of ASCII are passed over a word at a time.
[[nodiscard]] std::optional<std::size_t> first_invalid_offset(std::string_view bytes);

// The bytes as well-formed UTF-8: each maximal ill-formed subpart becomes one
// U+FFFD, everything else is kept as it is.
[[nodiscard]] std::string to_valid_lossy(std::string_view bytes);
[[nodiscard]] std::string to_valid_lossy(std::span<const std::uint8_t> bytes);

// One character read at a byte offset.
struct Decoded {
    char32_t code_point;  // U+FFFD when not valid
    std::size_t length;   // bytes read, at least 1: the sequence, or the maximal ill-formed subpart
    bool valid;
};

// The character that starts at `at`, which must be below bytes.size().
[[nodiscard]] Decoded decode(std::string_view bytes, std::size_t at);

// Appends the UTF-8 form of a code point; a surrogate or a value above
// U+10FFFF is appended as U+FFFD.
void append(std::string& out, char32_t code_point);

enum class ByteOrder { LittleEndian, BigEndian };

// UTF-16 bytes as UTF-8 (the WHATWG UTF-16 decoder): an unpaired surrogate,
// and an odd byte at the end, each become one U+FFFD. No byte-order mark is
// looked for; the caller removes it.
[[nodiscard]] std::string from_utf16_lossy(std::span<const std::uint8_t> bytes, ByteOrder order);

}  // namespace vantro_core::text::utf8
