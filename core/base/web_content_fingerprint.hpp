// WebContentFingerprint: the 16-byte identity of a file's content (the first
// 16 bytes of the SHA-256 of its file key). Its text form is the hyphenated
// lower-case UUID of the 16 bytes in order; in SQL a 16-byte BLOB.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace vantro_core {

struct WebContentFingerprint {
    std::array<std::uint8_t, 16> bytes{};

    // "00010203-0405-0607-0809-0a0b0c0d0e0f"
    std::string to_string() const {
        static constexpr char hex[] = "0123456789abcdef";
        std::string out;
        out.reserve(36);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
            out.push_back(hex[bytes[i] >> 4]);
            out.push_back(hex[bytes[i] & 0x0f]);
        }
        return out;
    }

    // The form used in log lines.
    std::string debug_text() const { return "WebContentFingerprint(" + to_string() + ")"; }

    friend auto operator<=>(const WebContentFingerprint&, const WebContentFingerprint&) = default;
};

}  // namespace vantro_core
