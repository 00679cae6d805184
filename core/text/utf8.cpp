/*
 * Checks, decodes and repairs UTF-8, and converts UTF-16 into it. valid_length judges a single
 * multi-byte sequence, and scan applies it along a text to find the first bad byte, on which the
 * validity checks and to_valid_lossy rest. Where no sequence fits, ill_formed_length says how many
 * bytes one U+FFFD stands for; decode and to_valid_lossy share it and so replace the same
 * stretches. append is the encoder that from_utf16_lossy writes through.
 */
#include "core/text/utf8.hpp"

#include <cstring>

namespace vantro_core::text::utf8 {
namespace {

constexpr std::string_view replacement_bytes = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `p` (a byte of 0x80 or above,
// `remaining` bytes from it on), or 0 when it is ill-formed there.
inline std::size_t valid_length(const unsigned char* p, std::size_t remaining) {
    const unsigned char lead = p[0];
    std::size_t length = 0;
    unsigned char low = 0x80;  // the allowed range of the second byte
    unsigned char high = 0xBF;
    // C0 and C1 are missing from the ranges because they could only begin overlong forms of ASCII.
    // They end in the last branch, as do stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // `remaining` is tested first, so no byte past the end is read. With E0 80 80, `low` is A0 and
    // the second byte 80 fails.
    if (remaining < length || p[1] < low || p[1] > high) return 0;
    if (length > 2 && (p[2] & 0xC0) != 0x80) return 0;
    if (length > 3 && (p[3] & 0xC0) != 0x80) return 0;
    return length;
}

// The length of the maximal ill-formed subpart at `p`, where valid_length
// found no sequence: the lead byte with the continuation bytes that still fit.
std::size_t ill_formed_length(const unsigned char* p, std::size_t remaining) {
    const unsigned char lead = p[0];
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    // A second byte that does not fit is not consumed but judged afresh as a lead. ED A0 80
    // therefore counts as three errors of one byte each.
    if (remaining < 2 || p[1] < low || p[1] > high) return 1;
    std::size_t k = 2;
    while (k < length && k < remaining && (p[k] & 0xC0) == 0x80) ++k;
    // For E2 82 41 the loop stops at 41 and gives 2: one U+FFFD replaces E2 82, and the letter A
    // survives.
    return k;
}

// The offset of the first ill-formed byte, or `size` when there is none.
inline std::size_t scan(const unsigned char* p, std::size_t size) {
    std::size_t offset = 0;
    while (offset < size) {
        // Runs of ASCII, the common case, are passed over eight bytes at a time.
        while (size - offset >= 8) {
            std::uint64_t word;
            // memcpy allows the read at any alignment. The mask tests the top bit of each of the
            // eight bytes, so byte order does not matter.
            std::memcpy(&word, p + offset, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            offset += 8;
        }
        // The loop above can end exactly at `size`, where p[offset] would lie past the end.
        if (offset == size) break;
        if (p[offset] < 0x80) {
            ++offset;
            continue;
        }
        const std::size_t n = valid_length(p + offset, size - offset);
        if (n == 0) return offset;
        offset += n;
    }
    return size;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

[[nodiscard]] std::optional<std::size_t> first_invalid_offset(std::string_view bytes) {
    const std::size_t offset = scan(bytes_of(bytes), bytes.size());
    if (offset == bytes.size()) return std::nullopt;
    return offset;
}

bool is_valid(std::string_view bytes) { return scan(bytes_of(bytes), bytes.size()) == bytes.size(); }

std::string to_valid_lossy(std::string_view bytes) {
    std::optional<std::size_t> bad = first_invalid_offset(bytes);
    if (!bad) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 2 * replacement_bytes.size());
    std::size_t done = 0;  // bytes of the input written out or replaced
    while (bad) {
        out.append(bytes.substr(done, *bad - done));
        out.append(replacement_bytes);
        // ill_formed_length gives at least 1, so each round moves forward.
        done = *bad + ill_formed_length(bytes_of(bytes) + *bad, bytes.size() - *bad);
        bad = first_invalid_offset(bytes.substr(done));
        // The offset found is relative to the tail searched. For "a", FF, "b", C3 the first error
        // is at 1 and `done` becomes 2; the tail has its error at 1, which is 3 in the whole text.
        if (bad) *bad += done;
    }
    out.append(bytes.substr(done));
    return out;
}

std::string to_valid_lossy(std::span<const std::uint8_t> bytes) { return to_valid_lossy(as_text(bytes)); }

// `at` must be less than bytes.size(), as the first byte is read unchecked. A caller can step on
// by the returned length, which is never 0. For C3 A9 the result is (03 << 6) | 29 = E9, length 2.
[[nodiscard]] Decoded decode(std::string_view bytes, std::size_t at) {
    const unsigned char* p = bytes_of(bytes) + at;
    if (p[0] < 0x80) return {p[0], 1, true};
    const std::size_t remaining = bytes.size() - at;
    const std::size_t length = valid_length(p, remaining);
    switch (length) {
        case 2: return {(char32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu), 2, true};
        case 3: return {(char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu), 3, true};
        case 4:
            return {(char32_t{p[0] & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) | (char32_t{p[2] & 0x3Fu} << 6) |
                        (p[3] & 0x3Fu),
                    4, true};
        default: return {replacement_character, ill_formed_length(p, remaining), false};
    }
}

void append(std::string& out, char32_t cp) {
    // Surrogates and values above U+10FFFF have no UTF-8 form, so they are replaced before the
    // length is chosen.
    if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = replacement_character;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC: the top four bits go into the lead byte, then six
        // bits into each continuation byte.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string from_utf16_lossy(std::span<const std::uint8_t> bytes, ByteOrder order) {
    std::string out;
    // Only a first estimate: a two-byte unit can need three bytes of UTF-8, and the string then
    // grows.
    out.reserve(bytes.size());
    std::optional<char16_t> lead_surrogate;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = order == ByteOrder::BigEndian
                                  ? static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1])
                                  : static_cast<char16_t>((bytes[i + 1] << 8) | bytes[i]);
        if (lead_surrogate) {
            const char16_t lead = *lead_surrogate;
            lead_surrogate.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // Each surrogate carries ten bits. D83D DCF7 gives 10000 + (3D << 10) + F7 =
                // 1F4F7.
                append(out, 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            // The unit after an unpaired lead surrogate is read on its own.
            append(out, replacement_character);
        }
        // Held back until the next unit shows whether it forms a pair. This is also reached by a
        // lead that follows an unpaired lead.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead_surrogate = unit;
        } else {
            append(out, unit);  // a lone trail surrogate becomes U+FFFD
        }
    }
    // Input that ends in an unpaired lead, an odd byte or both gets a single U+FFFD.
    if (lead_surrogate || i < bytes.size()) append(out, replacement_character);
    return out;
}

}  // namespace vantro_core::text::utf8
