#include "core/text/utf8.hpp"

#include <cstring>

namespace vantro_core::text::utf8 {
namespace {

constexpr std::string_view replacement_bytes = "\xEF\xBF\xBD";

// What starts at a byte of 0x80 or above: a well-formed sequence and its
// length, or the length of the maximal ill-formed subpart there.
struct Sequence {
    std::size_t length;
    bool valid;
};

// `p` points at a byte >= 0x80, `remaining` (at least 1) bytes from it on.
inline Sequence inspect(const unsigned char* p, std::size_t remaining) {
    const unsigned char lead = p[0];
    std::size_t length = 0;
    unsigned char low = 0x80;  // the allowed range of the second byte
    unsigned char high = 0xBF;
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
        return {1, false};
    }
    if (remaining < 2 || p[1] < low || p[1] > high) return {1, false};
    for (std::size_t k = 2; k < length; ++k) {
        if (k >= remaining || (p[k] & 0xC0) != 0x80) return {k, false};
    }
    return {length, true};
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<std::size_t> first_invalid_offset(std::string_view bytes) {
    const unsigned char* p = bytes_of(bytes);
    const std::size_t size = bytes.size();
    std::size_t offset = 0;
    while (offset < size) {
        // Runs of ASCII, the common case, are passed over eight bytes at a time.
        while (size - offset >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + offset, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            offset += 8;
        }
        if (offset == size) break;
        if (p[offset] < 0x80) {
            ++offset;
            continue;
        }
        const Sequence s = inspect(p + offset, size - offset);
        if (!s.valid) return offset;
        offset += s.length;
    }
    return std::nullopt;
}

bool is_valid(std::string_view bytes) { return !first_invalid_offset(bytes).has_value(); }

std::string to_valid_lossy(std::string_view bytes) {
    std::optional<std::size_t> bad = first_invalid_offset(bytes);
    if (!bad) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 2 * replacement_bytes.size());
    std::size_t done = 0;  // bytes of the input written out or replaced
    while (bad) {
        out.append(bytes.substr(done, *bad - done));
        out.append(replacement_bytes);
        done = *bad + inspect(bytes_of(bytes) + *bad, bytes.size() - *bad).length;
        bad = first_invalid_offset(bytes.substr(done));
        if (bad) *bad += done;
    }
    out.append(bytes.substr(done));
    return out;
}

std::string to_valid_lossy(std::span<const std::uint8_t> bytes) { return to_valid_lossy(as_text(bytes)); }

Decoded decode(std::string_view bytes, std::size_t at) {
    const unsigned char* p = bytes_of(bytes) + at;
    if (p[0] < 0x80) return {p[0], 1, true};
    const Sequence s = inspect(p, bytes.size() - at);
    if (!s.valid) return {replacement_character, s.length, false};
    static constexpr unsigned char lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t code_point = p[0] & lead_bits[s.length];
    for (std::size_t k = 1; k < s.length; ++k) code_point = (code_point << 6) | (p[k] & 0x3F);
    return {code_point, s.length, true};
}

void append(std::string& out, char32_t cp) {
    if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = replacement_character;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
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
                append(out, 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            // The unit after an unpaired lead surrogate is read on its own.
            append(out, replacement_character);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead_surrogate = unit;
        } else {
            append(out, unit);  // a lone trail surrogate becomes U+FFFD
        }
    }
    if (lead_surrogate || i < bytes.size()) append(out, replacement_character);
    return out;
}

}  // namespace vantro_core::text::utf8
