/*
 * Checks the sign-in helpers against fixed texts and against secrets sealed on the spot with
 * libsodium. seal_master_secret builds the protected form independently of the code under test, so
 * the unlock test covers the layout, the key derivation and the nonce together. The link tests
 * compare whole URLs, and the failure checks compare whole messages.
 */
#include "core/login/sign_in.hpp"

#include "core/codec/base64.hpp"
#include "core/crypto/constants.hpp"
#include "vantro_core/build_settings.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <array>

namespace {

using namespace vantro_core;
using Bytes = std::vector<std::uint8_t>;

TEST(DecodeBase64Lenient, ReadsEveryFormOfTheLinkTexts) {
    const Bytes bytes{0xfb, 0xff, 0x01, 0xfe};  // needs both alphabets' extra symbols and padding
    // Each text is accepted by a different attempt: the first as standard, the second as padded
    // URL-safe because '-' is not a standard symbol, the third only once padding is no longer
    // required.
    for (const char* text : {"+/8B/g==", "-_8B_g==", "-_8B_g"}) {
        auto decoded = login::decode_base64_lenient(text);
        ASSERT_TRUE(decoded) << text << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes) << text;
    }
    EXPECT_EQ(login::decode_base64_lenient(""), Bytes{});

    struct Case {
        const char* text;
        const char* error;
    };
    const Case failures[] = {
        {"AA E", "base64 decode failed: Invalid byte 32, offset 2."},
        // Both alphabets mixed in one text: the unpadded URL-safe attempt names the "+".
        {"+_8B_g==", "base64 decode failed: Invalid byte 43, offset 0."},
        // Standard padding is exact: one "=" too few is no padded form, and the unpadded form takes no "=" at all.
        {"-_8B_g=", "base64 decode failed: Invalid padding"},
        {"AAF", "base64 decode failed: Invalid last symbol 70, offset 2."},
    };
    for (const auto& c : failures) EXPECT_EQ(login::decode_base64_lenient(c.text).error(), c.error) << c.text;
}

TEST(LinkUrl, IsTheWebHostTheChannelAndThePublicKey) {
    std::array<std::uint8_t, 32> key{};
    // The cast wraps after sixteen steps: the key runs 0xf0 to 0xff and then 0x00 to 0x0f.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xf0 + i);
    std::string url = login::link_url("ch_1-a.b~c", key);
    std::string key_text = codec::base64::encode(key, codec::base64::Alphabet::Standard);
    // 32 bytes are ten groups of three plus two bytes, which makes 4 * 11 = 44 symbols, the last
    // of them one "=".
    ASSERT_EQ(key_text.size(), 44u);
    EXPECT_EQ(key_text.back(), '=');
    EXPECT_EQ(url, "https://" + std::string(build_settings::web_host) + "/link?id=ch_1-a.b~c#" + key_text);
}

TEST(LinkUrl, AChannelIdCannotMoveTheKeyOrAddToTheQuery) {
    std::array<std::uint8_t, 32> key{};
    std::string url = login::link_url("a#b&c=d /e", key);
    EXPECT_EQ(url, "https://" + std::string(build_settings::web_host) +
                       "/link?id=a%23b%26c%3Dd%20%2Fe#AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    // First and last '#' at the same place means there is exactly one, so the fragment holds
    // nothing but the key.
    EXPECT_EQ(url.find('#'), url.rfind('#'));
}

// The sealed form as the account's other clients make it (see core/crypto/master_secret.hpp).
std::string seal_master_secret(const crypto::AlbumSecret& secret, std::string_view password) {
    // The layout is a 16-byte salt followed by the box, which is a 16-byte authentication tag plus
    // the 32 bytes of the secret: 64 bytes in all.
    Bytes sealed(16 + 48);
    randombytes_buf(sealed.data(), 16);
    std::array<std::uint8_t, 32> key{};
    // The salt is read from the start of `sealed`, so it has to be filled in first. EXPECT is used
    // because ASSERT needs a function that returns void. The cost limits and algorithm have to
    // match those used for opening, or the derived keys differ.
    EXPECT_EQ(crypto_pwhash(key.data(), key.size(), password.data(), password.size(), sealed.data(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13),
              0);
    EXPECT_EQ(crypto_secretbox_easy(sealed.data() + 16, secret.bytes.data(), secret.bytes.size(),
                                    crypto::master_secret_nonce.data(), key.data()),
              0);
    return codec::base64::encode(sealed, codec::base64::Alphabet::Standard);
}

TEST(UnlockMasterSecret, OpensWithThePasswordAndNamesEachFailure) {
    const auto secret = crypto::AlbumSecret::random();
    const std::string sealed = seal_master_secret(secret, "correct horse");
    EXPECT_EQ(login::unlock_master_secret(sealed, "correct horse"), secret);
    EXPECT_EQ(login::unlock_master_secret(sealed, "correct hors").error(), "Incorrect password");
    // Damaged data reads like a wrong password.
    std::string damaged = sealed;
    // Picking 'B' when the symbol is already 'A' ensures a real change that is still valid base64.
    // Symbol 30 covers bits of bytes 22 and 23, past the salt and inside the tag, so decoding
    // succeeds and opening fails.
    damaged[30] = damaged[30] == 'A' ? 'B' : 'A';
    EXPECT_EQ(login::unlock_master_secret(damaged, "correct horse").error(), "Incorrect password");
    EXPECT_EQ(login::unlock_master_secret("AAAA", "pw").error(), "Incorrect password");  // not 64 bytes

    // These two fail while decoding, before the password is used. The space at offset 3 is met
    // before the '!'. The second text is well-formed URL-safe base64, which decode_base64_lenient
    // would take but this function does not.
    EXPECT_EQ(login::unlock_master_secret("not base64!", "pw").error(), "Invalid encrypted secret: Invalid byte 32, offset 3.");
    EXPECT_EQ(login::unlock_master_secret("-_8=", "pw").error(), "Invalid encrypted secret: Invalid byte 45, offset 0.");
}

}  // namespace
