// Keys derived for one operation.
//
// Every key here is 32 bytes, made with libsodium's crypto_kdf_derive_from_key
// (BLAKE2b keyed by a 32-byte master key, with a subkey id and an 8-byte
// context label from constants.hpp).
#pragma once

#include "core/crypto/constants.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace vantro_core::crypto {

inline constexpr std::size_t key_size = 32;

// Writes the subkey (subkey id, label) of the master key into out. A failure
// of libsodium is an impossible state that ends the program ("kdf derive").
void derive_subkey(std::span<const std::uint8_t, key_size> master_key, std::uint64_t subkey_id,
                   const KdfLabel& label, std::span<std::uint8_t, key_size> out);

// 32 key bytes that are wiped (sodium_memzero) when the object goes, so a
// derived or password key never outlives the operation that made it.
// Neither copied nor moved.
class SecretKey {
public:
    // All zeros, to be filled through writable().
    SecretKey() = default;
    // The subkey (subkey id, label) of the master key; see derive_subkey.
    SecretKey(std::span<const std::uint8_t, key_size> master_key, std::uint64_t subkey_id, const KdfLabel& label);
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    std::span<const std::uint8_t, key_size> bytes() const { return bytes_; }
    std::span<std::uint8_t, key_size> writable() { return bytes_; }

private:
    std::array<std::uint8_t, key_size> bytes_{};
};

}  // namespace vantro_core::crypto
