/*
 * Seals random secrets directly with libsodium and checks that open_master_secret returns them for
 * the right password, and nullopt for a wrong password, a flipped bit or a wrong length.
 */
#include "core/crypto/master_secret.hpp"

#include "core/crypto/constants.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <string_view>
#include <vector>

namespace {

using vantro_core::crypto::AlbumSecret;
using vantro_core::crypto::open_master_secret;
using Bytes = std::vector<std::uint8_t>;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Seals a master secret the way the account's other clients do.
Bytes seal(const AlbumSecret& secret, std::string_view password) {
    Bytes sealed(16 + 48);
    // The salt has to be in place before crypto_pwhash reads it, and it stays at the front of the
    // result so that the opener can derive the same key.
    randombytes_buf(sealed.data(), 16);
    std::array<std::uint8_t, 32> key;
    EXPECT_EQ(crypto_pwhash(key.data(), key.size(), password.data(), password.size(), sealed.data(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13),
              0);
    EXPECT_EQ(crypto_secretbox_easy(sealed.data() + 16, secret.bytes.data(), secret.bytes.size(),
                                    vantro_core::crypto::master_secret_nonce.data(), key.data()),
              0);
    return sealed;
}

TEST(MasterSecret, OpensWithTheRightPasswordOnly) {
    const AlbumSecret secret = AlbumSecret::random();
    const Bytes sealed = seal(secret, "correct horse");
    EXPECT_EQ(open_master_secret(sealed, text_bytes("correct horse")), secret);
    EXPECT_EQ(open_master_secret(sealed, text_bytes("correct hors")), std::nullopt);

    Bytes damaged = sealed;
    // Byte 40 lies in the ciphertext, which starts at 16 + 16 = 32, after the salt and the
    // authenticator.
    damaged[40] ^= 0x80;
    EXPECT_EQ(open_master_secret(damaged, text_bytes("correct horse")), std::nullopt);
}

TEST(MasterSecret, OnlySixtyFourBytesAreTried) {
    // 63 and 65 are the nearest sizes on either side of the accepted 64.
    for (std::size_t size : {0u, 63u, 65u}) {
        EXPECT_EQ(open_master_secret(Bytes(size, 1), text_bytes("pw")), std::nullopt) << size;
    }
}

}  // namespace
