// Base64 (RFC 4648) in the two alphabets of the program.
//
// Standard alphabet: A-Z a-z 0-9 "+" "/"; URL-safe alphabet: "-" "_" in place
// of "+" "/". Written text is filled with "=" to a multiple of four
// characters (the padded writers) or carries no "=" at all (the unpadded
// writer). No line breaks.
//
// Two readers, each with its own fixed messages:
// - decode_strict: padding per `Padding` (Canonical: exactly the "=" that
//   complete the last group of four; None: no "=" at all), the unused low bits
//   of the last character must be zero. Messages: "Invalid byte {byte},
//   offset {index}.", "Encoded text cannot have a 6-bit remainder.", "Invalid
//   last symbol {byte}, offset {index}.", "Invalid padding".
// - decode_lenient: trailing "=" optional (all, some or none of those that
//   complete the last group), unused low bits must be zero. Messages:
//   "Invalid symbol {byte}, offset {index}.", "Invalid input length: {n}",
//   "Invalid last symbol {byte}, offset {index}.".
// {byte} is the character's code in decimal, {index} its position from 0.
// Both read the empty text as no bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::codec::base64 {

enum class Alphabet { Standard, UrlSafe };
enum class Padding { Canonical, None };

using Bytes = std::vector<std::uint8_t>;

struct StrictError {
    enum class Kind { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
    Kind kind;
    std::size_t offset = 0;   // InvalidByte, InvalidLastSymbol
    std::uint8_t byte = 0;    // InvalidByte, InvalidLastSymbol
    std::string message() const;
    friend bool operator==(const StrictError&, const StrictError&) = default;
};

struct LenientError {
    enum class Kind { InvalidSymbol, InvalidLength, InvalidLastSymbol };
    Kind kind;
    std::size_t offset = 0;   // InvalidSymbol, InvalidLastSymbol
    std::uint8_t byte = 0;    // InvalidSymbol, InvalidLastSymbol
    std::size_t length = 0;   // InvalidLength: characters in the text
    std::string message() const;
    friend bool operator==(const LenientError&, const LenientError&) = default;
};

// Padded text ("=" to a multiple of four).
std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet);
// Text without any "=".
std::string encode_unpadded(std::span<const std::uint8_t> bytes, Alphabet alphabet);

[[nodiscard]] std::expected<Bytes, StrictError> decode_strict(std::string_view text, Alphabet alphabet, Padding padding);
[[nodiscard]] std::expected<Bytes, LenientError> decode_lenient(std::string_view text, Alphabet alphabet);

// Convenience for byte strings held as text.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vantro_core::codec::base64
