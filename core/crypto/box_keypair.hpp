// The key pair of the device-link sign-in: an X25519 key pair as libsodium's
// crypto_box_keypair makes it. The public key goes into the QR content; the
// linking device seals its payload to it (crypto_box_seal), and only the
// secret key opens it.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>

namespace vantro_core::crypto {

// The secret key is overwritten with zeros when the pair goes; the pair is
// not copied (a move leaves the source to wipe its own bytes).
struct BoxKeyPair {
    std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> secret_key{};

    BoxKeyPair() = default;
    BoxKeyPair(const BoxKeyPair&) = delete;
    BoxKeyPair& operator=(const BoxKeyPair&) = delete;
    BoxKeyPair(BoxKeyPair&&) = default;
    BoxKeyPair& operator=(BoxKeyPair&&) = default;
    ~BoxKeyPair() { sodium_memzero(secret_key.data(), secret_key.size()); }
};

// A fresh random key pair. Any thread; libsodium must have been initialised.
BoxKeyPair gen_keypair();

}  // namespace vantro_core::crypto
