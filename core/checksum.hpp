// Checksum: the 32-byte BLAKE2b digest of a stored copy's bytes (also the type
// of a file key). In SQL a 32-byte BLOB, in JSON standard base64.
#pragma once

#include <sodium.h>

#include <array>
#include <compare>
#include <cstdint>
#include <span>

namespace vantro_core {

struct Checksum {
    std::array<std::uint8_t, 32> bytes{};
    friend auto operator<=>(const Checksum&, const Checksum&) = default;
};

namespace checksum {

// BLAKE2b-256 of the bytes.
Checksum checksum_bytes(std::span<const std::uint8_t> data);

// Streams large content through BLAKE2b-256 without holding it all.
class Hasher {
public:
    Hasher();
    void update(std::span<const std::uint8_t> data);
    Checksum finish();

private:
    crypto_generichash_state state_;
};

}  // namespace checksum
}  // namespace vantro_core
