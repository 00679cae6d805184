/*
 * Makes a key pair by letting libsodium write both halves straight into the returned object.
 */
#include "core/crypto/box_keypair.hpp"

#include "core/base/fatal.hpp"
#include "core/crypto/sodium.hpp"

namespace vantro_core::crypto {

static_assert(crypto_box_PUBLICKEYBYTES == 32 && crypto_box_SECRETKEYBYTES == 32);

BoxKeyPair gen_keypair() {
    start_libsodium();
    BoxKeyPair pair;
    if (crypto_box_keypair(pair.public_key.data(), pair.secret_key.data()) != 0) {
        impossible("crypto_box_keypair failed");
    }
    // Copying is deleted, so the pair leaves by move or is built in place.
    return pair;
}

}  // namespace vantro_core::crypto
