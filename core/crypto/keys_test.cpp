#include "core/crypto/album_secret.hpp"
#include "core/crypto/constants.hpp"
#include "core/crypto/file_key_mask.hpp"
#include "tests/support/test_values.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vantro_core::WebContentFingerprint;
using vantro_core::crypto::AlbumSecret;
using vantro_core::crypto::xor_file_key;
using Key = std::array<std::uint8_t, 32>;

using vantro_test::counting;

// Values whose bytes step by 11 from the seed.
constexpr std::uint8_t step = 11;

TEST(AlbumSecret, FromSliceTakesExactly32Bytes) {
    for (std::size_t size : {0u, 16u, 31u, 33u}) {
        const std::vector<std::uint8_t> data(size, 7);
        const auto result = AlbumSecret::from_slice(data);
        ASSERT_FALSE(result.has_value()) << size;
        EXPECT_EQ(result.error(), "album secret must be 32 bytes");
    }
    const Key bytes = counting<Key>(3, step);
    const auto result = AlbumSecret::from_slice(bytes);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->bytes, bytes);
}

TEST(AlbumSecret, RandomSecretsDiffer) {
    const AlbumSecret a = AlbumSecret::random();
    const AlbumSecret b = AlbumSecret::random();
    EXPECT_NE(a, b);
    EXPECT_NE(a, AlbumSecret{});
}

TEST(FileKeyMask, UndoesItselfAndDependsOnAlbumAndFingerprint) {
    const Key file_key = counting<Key>(100, step);
    const Key masked = xor_file_key(file_key, counting<AlbumSecret>(1, step), counting<WebContentFingerprint>(1, step));
    EXPECT_NE(masked, file_key);
    EXPECT_EQ(xor_file_key(masked, counting<AlbumSecret>(1, step), counting<WebContentFingerprint>(1, step)), file_key);
    EXPECT_NE(xor_file_key(file_key, counting<AlbumSecret>(2, step), counting<WebContentFingerprint>(1, step)), masked);
    EXPECT_NE(xor_file_key(file_key, counting<AlbumSecret>(1, step), counting<WebContentFingerprint>(2, step)), masked);
}

TEST(FileKeyMask, MatchesAFixedVector) {
    // Every client must mask a file key the same way. Computed independently
    // (BLAKE2b subkey 1 of the secret with personal "fkeymask", then
    // XSalsa20 with the 16 fingerprint bytes and 8 zero bytes as nonce, in a
    // separate implementation) for file key, secret and fingerprint whose
    // bytes count up by 11 from 40, 9 and 77.
    const Key expected = {0x06, 0x7c, 0xb1, 0xdf, 0xff, 0xda, 0x1b, 0xdd, 0x69, 0xf2, 0xa6, 0xe1, 0xeb, 0xb6, 0x08, 0x9d,
                          0x48, 0x27, 0xa4, 0x0d, 0xaa, 0x26, 0xe2, 0x5a, 0x95, 0xe1, 0xf0, 0x20, 0x2b, 0xd7, 0x3c, 0x56};
    EXPECT_EQ(xor_file_key(counting<Key>(40, step), counting<AlbumSecret>(9, step),
                           counting<WebContentFingerprint>(77, step)), expected);
}

TEST(ProtocolConstants, AlbumSubkeysAreFixed) {
    // Every client derives the same keys from an album secret; these values
    // were computed independently with BLAKE2b (key = the secret, salt = the
    // subkey id, personal = the label).
    using vantro_core::crypto::SecretKey;
    namespace ids = vantro_core::crypto::subkey_ids;
    namespace labels = vantro_core::crypto::labels;
    Key secret;
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
    auto hex = [](std::span<const std::uint8_t> bytes) {
        std::string out;
        for (auto b : bytes) out += fmt::format("{:02x}", b);
        return out;
    };
    EXPECT_EQ(hex(SecretKey(secret, ids::journal_content, labels::journal_content).bytes()),
              "607db8515e94df8c6ec6e9507423586f574554a2266829beb1dee44a715822a7");
    EXPECT_EQ(hex(SecretKey(secret, ids::file_key_mask, labels::file_key_mask).bytes()),
              "e7c180ba72cbe5b640cd515b297690aca80b84b87b6be9fcd2d46917508c0d31");
}

TEST(ProtocolConstants, AreTheirDocumentedValues) {
    namespace labels = vantro_core::crypto::labels;
    const std::vector<vantro_core::crypto::KdfLabel> all{labels::journal_content, labels::file_key_mask,
                                                         labels::invitation_payload, labels::invitation_storage};
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << i << " " << j;
    }

    // Each fixed nonce is the first 24 bytes of SHA-512 of a fixed text.
    auto nonce_of = [](std::string_view text) {
        std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest;
        crypto_hash_sha512(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
        std::array<std::uint8_t, 24> nonce;
        std::copy_n(digest.begin(), nonce.size(), nonce.begin());
        return nonce;
    };
    EXPECT_EQ(vantro_core::crypto::master_secret_nonce, nonce_of("vantro master secret nonce v1"));
    EXPECT_EQ(vantro_core::crypto::invitation_nonce, nonce_of("vantro invitation nonce v1"));
}

}  // namespace
