// The masked file key (key_xor): how a file's content key is shown to the
// service.
//
// key_xor = XSalsa20(file key) under the subkey (id 1, file-key-mask label) of
// the album secret, with the nonce made of the file's 16 fingerprint bytes
// followed by 8 zero bytes. The mask is a stream XOR, so masking key_xor again
// with the same album secret and fingerprint gives the file key back.
//
// Pure function: any thread, no locks. libsodium must have been initialised.
#pragma once

#include "core/base/web_content_fingerprint.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/crypto/kdf.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace vantro_core::crypto {

// The 32 bytes of the file key masked (or a masked key unmasked) for the
// album secret and the file's fingerprint.
std::array<std::uint8_t, key_size> xor_file_key(std::span<const std::uint8_t, key_size> file_key,
                                                const AlbumSecret& secret, const WebContentFingerprint& fingerprint);

}  // namespace vantro_core::crypto
