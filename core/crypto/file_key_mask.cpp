/*
 * Masks or unmasks a file key by XORing it with a key stream fixed by the album secret and the
 * file's fingerprint.
 */
#include "core/crypto/file_key_mask.hpp"

#include "core/base/fatal.hpp"
#include "core/crypto/constants.hpp"
#include "core/crypto/sodium.hpp"

#include <sodium.h>

#include <algorithm>

namespace vantro_core::crypto {

// The subkey goes to libsodium as a bare pointer, which carries no length, so the sizes are
// compared here.
static_assert(key_size == crypto_stream_xsalsa20_KEYBYTES);

std::array<std::uint8_t, key_size> xor_file_key(std::span<const std::uint8_t, key_size> file_key,
                                                const AlbumSecret& secret, const WebContentFingerprint& fingerprint) {
    start_libsodium();
    const SecretKey mask_key(secret.bytes, subkey_ids::file_key_mask, labels::file_key_mask);
    std::array<std::uint8_t, crypto_stream_xsalsa20_NONCEBYTES> nonce{};
    static_assert(nonce.size() == sizeof fingerprint.bytes + 8);
    // Fills the first 16 of 24 bytes; the last 8 keep the zeros from the initialiser, and
    // unmasking needs the same nonce.
    std::ranges::copy(fingerprint.bytes, nonce.begin());
    std::array<std::uint8_t, key_size> out{};
    if (crypto_stream_xsalsa20_xor(out.data(), file_key.data(), file_key.size(), nonce.data(),
                                   mask_key.bytes().data()) != 0) {
        impossible("xsalsa20 xor");
    }
    return out;
}

}  // namespace vantro_core::crypto
