/*
 * Computes unkeyed 32-byte BLAKE2b digests with libsodium, either streamed through Hasher or in
 * one call.
 */
#include "core/checksum.hpp"

namespace vantro_core::checksum {

// The digest length is part of BLAKE2b's initial state, so 32 must equal the size finish asks for.
Hasher::Hasher() { crypto_generichash_init(&state_, nullptr, 0, 32); }

void Hasher::update(std::span<const std::uint8_t> data) {
    crypto_generichash_update(&state_, data.data(), data.size());
}

Checksum Hasher::finish() {
    Checksum out;
    crypto_generichash_final(&state_, out.bytes.data(), out.bytes.size());
    return out;
}

Checksum checksum_bytes(std::span<const std::uint8_t> data) {
    Checksum out;
    crypto_generichash(out.bytes.data(), out.bytes.size(), data.data(), data.size(), nullptr, 0);
    return out;
}

}  // namespace vantro_core::checksum
