// AlbumSecret: the 32-byte secret of an album; content and journal keys are
// derived from it. In SQL a 32-byte BLOB.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vantro_core::crypto {

struct AlbumSecret {
    std::array<std::uint8_t, 32> bytes{};

    // 32 fresh bytes from the system's random source (libsodium must be
    // initialised). Any thread.
    static AlbumSecret random();

    // The secret made of exactly 32 bytes; any other length gives the error
    // text "album secret must be 32 bytes".
    [[nodiscard]] static std::expected<AlbumSecret, std::string> from_slice(std::span<const std::uint8_t> data);

    friend bool operator==(const AlbumSecret&, const AlbumSecret&) = default;
};

}  // namespace vantro_core::crypto
