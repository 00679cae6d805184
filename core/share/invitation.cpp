#include "core/share/invitation.hpp"

#include "core/crypto/kdf.hpp"

#include <sodium.h>

namespace vantro_core::share {

std::array<std::uint8_t, 32> derive_invitation_key(std::span<const std::uint8_t> secret,
                                                   const crypto::KdfLabel& label) {
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest;
    crypto_hash_sha512(digest.data(), secret.data(), secret.size());
    std::array<std::uint8_t, 32> key;
    crypto::derive_subkey(std::span(digest).first<crypto::key_size>(), crypto::subkey_ids::invitation, label, key);
    sodium_memzero(digest.data(), digest.size());
    return key;
}

}  // namespace vantro_core::share
