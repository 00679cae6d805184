// The key pair of the device-link sign-in: an X25519 key pair as libsodium's
// crypto_box_keypair makes it. The public key goes into the QR content; the
// linking device seals its payload to it (crypto_box_seal), and only the
// secret key opens it.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>

namespace vantro_core::crypto {

struct BoxKeyPair {
    std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> secret_key{};
};

// A fresh random key pair. Any thread; libsodium must have been initialised.
BoxKeyPair gen_keypair();

}  // namespace vantro_core::crypto
