// Value builders of the tests: the fixed-size byte values (album secrets,
// file keys and checksums, web content fingerprints, raw keys) made with a
// pattern that shows in a failure message which value went where.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/json/checksum.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantro_test {

// 2024-05-01T10:00:00Z, in seconds since the epoch: the time of the journal entries
// that the command tests write and read.
inline constexpr std::int64_t may1 = 1'714'557'600;

namespace detail {

template <class T>
auto& bytes_of(T& value) {
    if constexpr (requires { value.bytes; }) {
        return value.bytes;
    } else {
        return value;
    }
}

}  // namespace detail

// Every byte `fill`. T is a value with a `bytes` array (AlbumSecret, Checksum,
// WebContentFingerprint) or a std::array of bytes.
template <class T>
T filled(std::uint8_t fill) {
    T value{};
    detail::bytes_of(value).fill(fill);
    return value;
}

// Byte i is first + step * i (modulo 256; a step of -1 counts down).
template <class T>
T counting(std::uint8_t first, int step = 1) {
    T value{};
    auto& bytes = detail::bytes_of(value);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + step * static_cast<int>(i));
    }
    return value;
}

// Zero bytes but the last, which is `last`: values that sort and print by it.
template <class T>
T ending_in(std::uint8_t last) {
    T value{};
    detail::bytes_of(value).back() = last;
    return value;
}

// An album secret of bytes `fill`.
inline vantro_core::crypto::AlbumSecret secret_of(std::uint8_t fill) {
    return filled<vantro_core::crypto::AlbumSecret>(fill);
}

// A file key (the checksum of the original) of bytes `fill`.
inline vantro_core::Checksum key_of(std::uint8_t fill) { return filled<vantro_core::Checksum>(fill); }

// A web content fingerprint that is zero but its last byte.
inline vantro_core::WebContentFingerprint fingerprint_ending(std::uint8_t last) {
    return ending_in<vantro_core::WebContentFingerprint>(last);
}

// The fingerprint 00112233-4455-6677-8899-aabbccddeeff.
inline vantro_core::WebContentFingerprint stepped_fingerprint() {
    return counting<vantro_core::WebContentFingerprint>(0x00, 0x11);
}

}  // namespace vantro_test
