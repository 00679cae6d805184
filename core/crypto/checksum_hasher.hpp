// Computing a Checksum (core/base/checksum.hpp): BLAKE2b-256 of bytes, of a
// stream of them, or of an open file.
#pragma once

#include "core/base/checksum.hpp"

#include <sodium.h>

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace vantro_core::checksum {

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

// BLAKE2b-256 of an open file's bytes from its current position to its end,
// read in chunks of 8192 bytes. Takes over `fd` and closes it in every case.
// A failed read ends the computation with that read's error (an interrupted
// read is retried).
[[nodiscard]] std::expected<Checksum, std::error_code> checksum_file(int fd);

}  // namespace vantro_core::checksum
