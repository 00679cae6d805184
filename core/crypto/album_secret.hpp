// AlbumSecret: the 32-byte secret of an album; content and journal keys are
// derived from it. In SQL a 32-byte BLOB.
#pragma once

#include <array>
#include <cstdint>

namespace vantro_core::crypto {

struct AlbumSecret {
    std::array<std::uint8_t, 32> bytes{};
    friend bool operator==(const AlbumSecret&, const AlbumSecret&) = default;
};

}  // namespace vantro_core::crypto
