/*
 * Turns a 32-byte master key into subkeys through libsodium's key derivation, written either into
 * the caller's buffer or straight into a SecretKey that wipes itself.
 */
#include "core/crypto/kdf.hpp"

#include "core/base/fatal.hpp"
#include "core/crypto/sodium.hpp"

#include <sodium.h>

namespace vantro_core::crypto {

static_assert(key_size == crypto_kdf_KEYBYTES);

void derive_subkey(std::span<const std::uint8_t, key_size> master_key, std::uint64_t subkey_id,
                   const KdfLabel& label, std::span<std::uint8_t, key_size> out) {
    start_libsodium();
    if (crypto_kdf_derive_from_key(out.data(), out.size(), subkey_id, label.data(), master_key.data()) != 0) {
        impossible("kdf derive");
    }
}

SecretKey::SecretKey(std::span<const std::uint8_t, key_size> master_key, std::uint64_t subkey_id,
                     const KdfLabel& label) {
    derive_subkey(master_key, subkey_id, label, bytes_);
}

// sodium_memzero is used because a plain memset on memory about to die may be optimised away.
SecretKey::~SecretKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

}  // namespace vantro_core::crypto
