// The account's password-protected master secret.
//
// Byte format (after base64 decoding), exactly 64 bytes:
//
//   salt        16 bytes   Argon2id salt
//   box         48 bytes   crypto_secretbox_easy of the 32-byte master secret:
//                          16-byte Poly1305 authenticator, then the XSalsa20
//                          ciphertext
//
// The box key is crypto_pwhash of the password with the salt: Argon2id v1.3,
// opslimit 2, memlimit 64 MiB (libsodium's interactive limits); the box nonce
// is the fixed master-secret nonce (constants.hpp).
#pragma once

#include "core/crypto/album_secret.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace vantro_core::crypto {

// The master secret, or none when the input is not 64 bytes (nothing is
// computed then) or the box does not open: a wrong password or damaged data.
// Costs 64 MiB of memory and two Argon2id passes; any thread. Running out of
// that memory is an impossible state that ends the program ("master secret
// key derivation failed").
[[nodiscard]] std::optional<AlbumSecret> open_master_secret(std::span<const std::uint8_t> sealed,
                                              std::span<const std::uint8_t> password);

}  // namespace vantro_core::crypto
