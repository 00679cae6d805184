#include "core/crypto/box_keypair.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>

namespace {

using vantro_core::crypto::BoxKeyPair;
using vantro_core::crypto::gen_keypair;

TEST(BoxKeyPair, FreshPairsWhoseSecretKeyOpensWhatIsSealedToThePublicKey) {
    auto first = gen_keypair();
    auto second = gen_keypair();
    EXPECT_NE(first.public_key, second.public_key);
    EXPECT_NE(first.secret_key, second.secret_key);

    // The public key is the one that belongs to the secret key.
    std::array<std::uint8_t, crypto_scalarmult_BYTES> derived{};
    ASSERT_EQ(crypto_scalarmult_base(derived.data(), first.secret_key.data()), 0);
    EXPECT_EQ(derived, first.public_key);

    // What a linking device seals to the public key opens with the pair.
    const std::string payload = R"({"secret":"AAE=","recovery_key":"r"})";
    std::vector<std::uint8_t> sealed(payload.size() + crypto_box_SEALBYTES);
    ASSERT_EQ(crypto_box_seal(sealed.data(), reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(),
                              first.public_key.data()),
              0);
    std::string opened(payload.size(), '\0');
    ASSERT_EQ(crypto_box_seal_open(reinterpret_cast<std::uint8_t*>(opened.data()), sealed.data(), sealed.size(),
                                   first.public_key.data(), first.secret_key.data()),
              0);
    EXPECT_EQ(opened, payload);
    EXPECT_NE(crypto_box_seal_open(reinterpret_cast<std::uint8_t*>(opened.data()), sealed.data(), sealed.size(),
                                   second.public_key.data(), second.secret_key.data()),
              0);
}

TEST(BoxKeyPair, TheSecretKeyIsWipedWhenThePairGoes) {
    // The pair lives in storage the test owns, so its bytes can be read after
    // the pair has gone.
    alignas(BoxKeyPair) std::array<std::uint8_t, sizeof(BoxKeyPair)> storage{};
    auto* pair = new (storage.data()) BoxKeyPair(gen_keypair());
    const auto public_key = pair->public_key;
    ASSERT_NE(pair->secret_key, (std::array<std::uint8_t, crypto_box_SECRETKEYBYTES>{}));
    pair->~BoxKeyPair();

    const auto secret_at = storage.begin() + offsetof(BoxKeyPair, secret_key);
    EXPECT_TRUE(std::all_of(secret_at, secret_at + crypto_box_SECRETKEYBYTES, [](std::uint8_t b) { return b == 0; }));
    const auto public_at = storage.begin() + offsetof(BoxKeyPair, public_key);
    EXPECT_TRUE(std::equal(public_key.begin(), public_key.end(), public_at)) << "only the secret key is wiped";
}

}  // namespace
