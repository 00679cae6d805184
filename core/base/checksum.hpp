// Checksum: the 32-byte BLAKE2b digest of a stored copy's bytes (also the type
// of a file key). In SQL a 32-byte BLOB, in JSON standard base64.
//
// The value only: computing one is core/crypto/checksum_hasher.hpp, its text
// and JSON forms are core/json/checksum.hpp.
#pragma once

#include <array>
#include <compare>
#include <cstdint>

namespace vantro_core {

struct Checksum {
    std::array<std::uint8_t, 32> bytes{};
    friend auto operator<=>(const Checksum&, const Checksum&) = default;
};

}  // namespace vantro_core
