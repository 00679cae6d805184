/*
 * Converts between bytes and Base64 text in two alphabets. Both encoders share encode_impl, which
 * differs only in whether it fills up with "=". Both decoders share decode_walk, which reports a
 * neutral Fault; each decoder then translates it into its own error type, whose message() builds
 * the text. Each decoder looks at the text length before the walk, and the two treat a leftover
 * single character differently. On a fault after the walk the partly decoded bytes are wiped
 * before the error is returned.
 */
#include "core/codec/base64.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>

namespace vantro_core::codec::base64 {

namespace {

constexpr char pad = '=';
// Marks characters outside the alphabet. Real values run from 0 to 63, so 0xff cannot collide with
// one.
constexpr std::uint8_t invalid = 0xff;

// A decoding that failed half-way drops what it had decoded without leaving
// it in freed memory: the text may be a secret. The output never reallocates
// (decode_walk reserves it whole), so this is its only buffer.
template <typename Error>
std::unexpected<Error> dropping(Bytes& out, Error error) {
    // sodium_memzero is not optimised away, as a plain memset just before the buffer is freed may
    // be. It covers size() bytes, which is what has been decoded so far.
    sodium_memzero(out.data(), out.size());
    return std::unexpected(std::move(error));
}

// A symbol's position in the string is its six-bit value, so the order must not change. The
// alphabets differ only at 62 and 63.
constexpr std::string_view symbols(Alphabet alphabet) {
    return alphabet == Alphabet::Standard ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

// Inverts symbols() into a table indexed by byte. "=" is in neither alphabet and so stays invalid,
// which lets the decoding loop reject it in the middle of a text without a check of its own.
constexpr std::array<std::uint8_t, 256> make_table(Alphabet alphabet) {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = invalid;
    auto s = symbols(alphabet);
    // The cast to unsigned char keeps the index within 0..255 where char is signed.
    for (std::size_t i = 0; i < s.size(); ++i) table[static_cast<unsigned char>(s[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto standard_table = make_table(Alphabet::Standard);
constexpr auto url_table = make_table(Alphabet::UrlSafe);

const std::array<std::uint8_t, 256>& table_of(Alphabet alphabet) {
    return alphabet == Alphabet::Standard ? standard_table : url_table;
}

std::string encode_impl(std::span<const std::uint8_t> bytes, Alphabet alphabet, bool padded) {
    auto s = symbols(alphabet);
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Unpadded text may
    // use fewer.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Packs three bytes into 24 bits and cuts them into four six-bit values. The bytes 77, 97,
        // 110 give 19, 22, 5, 46, which is "TWFu".
        std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(s[(n >> 18) & 63]);
        out.push_back(s[(n >> 12) & 63]);
        out.push_back(s[(n >> 6) & 63]);
        out.push_back(s[n & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills two symbols, the second with four zero bits at its end: 77 gives 16 + 3 =
        // 19 and 16, so "TQ" and, if padded, "TQ==". The decoder insists on those zero bits.
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out.push_back(s[(n >> 18) & 63]);
        out.push_back(s[(n >> 12) & 63]);
        if (padded) out += "==";
    } else if (rest == 2) {
        // Two bytes fill three symbols, with two zero bits at the end: 77, 97 give "TWE" or
        // "TWE=".
        std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(s[(n >> 18) & 63]);
        out.push_back(s[(n >> 12) & 63]);
        out.push_back(s[(n >> 6) & 63]);
        if (padded) out.push_back(pad);
    }
    return out;
}

// The outcome of the shared decoding walk, before it is told in one of the
// two message sets.
struct Fault {
    enum class Kind { None, BadSymbol, ShortLastGroup, NonZeroTrailingBits, BadPadding } kind = Kind::None;
    std::size_t offset = 0;
    std::uint8_t byte = 0;
};

// How many "=" the last group may carry: exactly those that complete it, none, or any number that
// fits.
enum class PadRule { Canonical, None, Optional };

// Decodes the groups of four before the last group, then the last group
// (one to four characters) with its padding. The first fault in text order
// is reported; a misplaced "=" is a bad symbol at the first "=" of its run.
Fault decode_walk(std::string_view text, const std::array<std::uint8_t, 256>& table, PadRule rule, Bytes& out) {
    const std::size_t n = text.size();
    // Must come before body is computed, since n - 4 would wrap around for an empty text.
    if (n == 0) return {};
    const std::size_t rem = n % 4;
    // A full last group is held back too, because it may contain "=": 8 characters give body 4,
    // and so do 7. Below four characters body is 0.
    const std::size_t body = rem == 0 ? n - 4 : n - rem;
    // Covers the largest possible result, so out never reallocates and leaves no stray copy of
    // decoded bytes behind.
    out.reserve(n / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t acc = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            auto b = static_cast<std::uint8_t>(text[i + k]);
            std::uint8_t v = table[b];
            if (v == invalid) return {Fault::Kind::BadSymbol, i + k, b};
            acc = (acc << 6) | v;
        }
        out.push_back(static_cast<std::uint8_t>(acc >> 16));
        out.push_back(static_cast<std::uint8_t>(acc >> 8));
        out.push_back(static_cast<std::uint8_t>(acc));
    }

    std::array<std::uint8_t, 4> morsels{};
    std::size_t count = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    std::uint8_t last_symbol = 0;
    for (std::size_t i = body; i < n; ++i) {
        auto b = static_cast<std::uint8_t>(text[i]);
        std::size_t within = i - body;
        if (b == pad) {
            // A group needs two symbols to hold one byte, so "=" in its first two places is a bad
            // symbol and not padding.
            if (within < 2) return {Fault::Kind::BadSymbol, i, b};
            if (pads == 0) first_pad = i;
            ++pads;
            continue;
        }
        // A symbol after "=" makes the "=" the fault: "TQ=Q" reports offset 2, not 3.
        if (pads > 0) return {Fault::Kind::BadSymbol, first_pad, static_cast<std::uint8_t>(pad)};
        std::uint8_t v = table[b];
        if (v == invalid) return {Fault::Kind::BadSymbol, i, b};
        last_symbol = b;
        morsels[count++] = v;
    }
    // Exactly one symbol is left here, and its six bits cannot make a byte.
    if (count < 2) return {Fault::Kind::ShortLastGroup, n, 0};
    // Checked before the trailing bits, so "TR" under Canonical is told as bad padding, although
    // its last symbol is faulty as well.
    if (rule == PadRule::Canonical && (count + pads) % 4 != 0) return {Fault::Kind::BadPadding};
    if (rule == PadRule::None && pads > 0) return {Fault::Kind::BadPadding};

    std::uint32_t acc = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                        (std::uint32_t{morsels[2]} << 6) | morsels[3];
    // Two, three or four symbols give one, two or three bytes. The places not filled in morsels
    // are zero and do not disturb the mask test below.
    std::size_t whole = count * 6 / 8;
    std::uint32_t unused_mask = 0xffffffu >> (whole * 8);
    // Refuses a second spelling of the same bytes. "TQ" gives 0x4d0000 and passes; "TR" gives
    // 0x4d1000, and with one whole byte the mask 0xffff finds the extra bit. The offset points at
    // the last symbol, not at the padding after it.
    if ((acc & unused_mask) != 0) return {Fault::Kind::NonZeroTrailingBits, body + count - 1, last_symbol};
    for (std::size_t k = 0; k < whole; ++k) out.push_back(static_cast<std::uint8_t>(acc >> (16 - 8 * k)));
    return {};
}

}  // namespace

std::string StrictError::message() const {
    switch (kind) {
        // fmt prints a std::uint8_t as a number, so "=" appears as 61.
        case Kind::InvalidByte: return fmt::format("Invalid byte {}, offset {}.", byte, offset);
        case Kind::InvalidLength: return "Encoded text cannot have a 6-bit remainder.";
        case Kind::InvalidLastSymbol: return fmt::format("Invalid last symbol {}, offset {}.", byte, offset);
        case Kind::InvalidPadding: return "Invalid padding";
    }
    return "Invalid padding";
}

std::string LenientError::message() const {
    switch (kind) {
        case Kind::InvalidSymbol: return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
        case Kind::InvalidLength: return fmt::format("Invalid input length: {}", length);
        case Kind::InvalidLastSymbol: return fmt::format("Invalid last symbol {}, offset {}.", byte, offset);
    }
    return fmt::format("Invalid input length: {}", length);
}

std::string encode(std::span<const std::uint8_t> bytes, Alphabet alphabet) {
    return encode_impl(bytes, alphabet, true);
}

std::string encode_unpadded(std::span<const std::uint8_t> bytes, Alphabet alphabet) {
    return encode_impl(bytes, alphabet, false);
}

[[nodiscard]] std::expected<Bytes, StrictError> decode_strict(std::string_view text, Alphabet alphabet, Padding padding) {
    const auto& table = table_of(alphabet);
    // A text whose length leaves a single character in a last group of four
    // can never decode; the strict reader says so before looking further,
    // unless the last character itself is foreign.
    if (text.size() % 4 == 1) {
        auto last = static_cast<std::uint8_t>(text.back());
        if (last != pad && table[last] == invalid) {
            return std::unexpected(StrictError{StrictError::Kind::InvalidByte, text.size() - 1, last});
        }
        return std::unexpected(StrictError{StrictError::Kind::InvalidLength});
    }
    Bytes out;
    Fault fault = decode_walk(text, table, padding == Padding::Canonical ? PadRule::Canonical : PadRule::None, out);
    switch (fault.kind) {
        // out is moved into the result, so the decoded bytes are not copied.
        case Fault::Kind::None: return out;
        case Fault::Kind::BadSymbol:
            return dropping(out, StrictError{StrictError::Kind::InvalidByte, fault.offset, fault.byte});
        case Fault::Kind::ShortLastGroup: return dropping(out, StrictError{StrictError::Kind::InvalidLength});
        case Fault::Kind::NonZeroTrailingBits:
            return dropping(out, StrictError{StrictError::Kind::InvalidLastSymbol, fault.offset, fault.byte});
        case Fault::Kind::BadPadding: return dropping(out, StrictError{StrictError::Kind::InvalidPadding});
    }
    return out;
}

[[nodiscard]] std::expected<Bytes, LenientError> decode_lenient(std::string_view text, Alphabet alphabet) {
    const auto& table = table_of(alphabet);
    // Only a foreign last character is settled here; otherwise the walk decides. "T-UVW" therefore
    // reports "-" at offset 1, and "TWFu=" reports the "=" at offset 4, where decode_strict gives
    // a length error for both.
    if (text.size() % 4 == 1) {
        auto last = static_cast<std::uint8_t>(text.back());
        if (last != pad && table[last] == invalid) {
            return std::unexpected(LenientError{LenientError::Kind::InvalidSymbol, text.size() - 1, last});
        }
    }
    Bytes out;
    Fault fault = decode_walk(text, table, PadRule::Optional, out);
    switch (fault.kind) {
        case Fault::Kind::None: return out;
        case Fault::Kind::BadSymbol:
            return dropping(out, LenientError{LenientError::Kind::InvalidSymbol, fault.offset, fault.byte});
        case Fault::Kind::ShortLastGroup:
            // The length is that of the whole text, not of the last group; offset and byte stay 0
            // because this message does not use them.
            return dropping(out, LenientError{LenientError::Kind::InvalidLength, 0, 0, text.size()});
        case Fault::Kind::NonZeroTrailingBits:
            return dropping(out, LenientError{LenientError::Kind::InvalidLastSymbol, fault.offset, fault.byte});
        case Fault::Kind::BadPadding: break;  // no padding rule in this reader
    }
    return out;
}

}  // namespace vantro_core::codec::base64
