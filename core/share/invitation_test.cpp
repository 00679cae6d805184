/*
 * Checks key derivation, the payload's JSON in both directions, and sealing with opening. Fixed
 * values pin the formats: derived keys in hex, exact JSON text and one whole sealed box.
 * seal_invitation_payload draws a random secret, so its tests compare sizes and round trips, while
 * seal_text builds repeatable boxes from a chosen secret and can seal text that to_json would not
 * write.
 */
#include "core/share/invitation.hpp"

#include "tests/support/test_values.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using vantro_core::Checksum;
using vantro_core::share::derive_invitation_key;
using vantro_core::share::InvitationPayload;
using vantro_core::share::open_invitation_payload;
using vantro_core::share::seal_invitation_payload;
namespace labels = vantro_core::crypto::labels;
using Bytes = std::vector<std::uint8_t>;

class LibsodiumEnvironment : public ::testing::Environment {
public:
    // sodium_init returns 0 the first time and 1 when the library is already initialised, so both
    // pass; a negative result is a failure.
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};
// GoogleTest takes ownership of the environment and deletes it. A namespace-scope variable
// registers it before RUN_ALL_TESTS, which then calls SetUp ahead of the first test.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new LibsodiumEnvironment);

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Gives first, first + 1 and so on, wrapping from 255 to 0; counting(32, 100) runs from 100 to
// 131.
Bytes counting(std::size_t size, std::uint8_t first = 0) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// Seals any text the way every client seals a payload, with a chosen secret.
Bytes seal_text(std::string_view text, const Bytes& secret) {
    const auto key = derive_invitation_key(secret, labels::invitation_payload);
    Bytes sealed(16 + text.size());
    EXPECT_EQ(crypto_secretbox_easy(sealed.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                    vantro_core::crypto::invitation_nonce.data(), key.data()),
              0);
    return sealed;
}

TEST(InvitationKeys, StorageIdAndPayloadKeyAreFixedPerSecret) {
    // Invitations already stored on the service are found and opened with
    // these exact values (computed independently with BLAKE2b: key = first 32
    // bytes of SHA-512 of the secret, salt = subkey id 1, personal = label).
    Bytes secret = counting(16);
    const auto storage = derive_invitation_key(secret, labels::invitation_storage);
    const auto payload = derive_invitation_key(secret, labels::invitation_payload);
    EXPECT_EQ(hex(storage), "eef43a3a02cc478258a89f28348a7707d62de05af0573c41ff38bd5dccd25b3c");
    EXPECT_EQ(hex(payload), "d60d5761be7580ff252a88abff4c469243cc850497c98ff63209b36b309405f2");
    EXPECT_EQ(derive_invitation_key(secret, labels::invitation_storage), storage);

    // Turns the last byte from 15 to 14: a change of one bit must give another storage id.
    secret[15] ^= 1;
    EXPECT_NE(derive_invitation_key(secret, labels::invitation_storage), storage);
}

TEST(InvitationPayload, WritesCompactJsonInKeyOrder) {
    // Bytes of 0xfb encode to +/v7 in standard base64, so the text holds the two characters that
    // the URL-safe alphabet lacks.
    const Checksum cover = vantro_test::filled<Checksum>(0xfb);
    const InvitationPayload bare{"Trip", std::nullopt, std::nullopt};
    const InvitationPayload full{"Été \"24\"", counting(32), cover};
    EXPECT_EQ(bare.to_json(), R"({"name":"Trip","thumbnail_fingerprint":null})");
    EXPECT_EQ(bare.to_json().size(), 44u);
    EXPECT_EQ(full.to_json(),
              "{\"name\":\"Été \\\"24\\\"\","
              "\"secret\":\"AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=\","
              "\"thumbnail_fingerprint\":\"+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s=\"}");
}

TEST(InvitationPayload, ReadsObjectAndArrayForms) {
    const Checksum cover = vantro_test::filled<Checksum>(0xfb);
    struct Case {
        std::string_view text;
        InvitationPayload expected;
    };
    // Missing and null both read as nullopt in an object, unknown keys are skipped with their
    // nested content, and white space around the object is allowed. "AAEC" is the bytes 0, 1, 2;
    // the two characters more in "AAECAw" add the byte 3.
    const Case cases[] = {
        {R"({"name":"Trip","thumbnail_fingerprint":null})", {"Trip", std::nullopt, std::nullopt}},
        {R"({"name":"Trip"})", {"Trip", std::nullopt, std::nullopt}},
        {R"( {"other":[1,{"x":2}],"secret":null,"name":"Trip"} )", {"Trip", std::nullopt, std::nullopt}},
        // Padding optional, any decoded length.
        {R"({"name":"A","secret":"AAEC"})", {"A", counting(3), std::nullopt}},
        {R"({"name":"A","secret":"AAECAw"})", {"A", counting(4), std::nullopt}},
        {R"({"name":"A","thumbnail_fingerprint":"+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s="})",
         {"A", std::nullopt, cover}},
        {R"(["A","AAECAw==",null])", {"A", counting(4), std::nullopt}},
        {R"(["A",null,"+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s="])", {"A", std::nullopt, cover}},
    };
    for (const auto& c : cases) {
        const auto read = InvitationPayload::parse_json_bytes(bytes_of(c.text));
        ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().text();
        EXPECT_EQ(*read, c.expected) << c.text;
    }
}

TEST(InvitationPayload, RefusesMalformedPayloads) {
    struct Case {
        std::string_view text;
        std::string_view error_start;
    };
    // Well-formed JSON can be refused too: a repeated key counts even when both values are null,
    // and the array form needs all three elements although two of them may be null. Symbol 42 is
    // the character code of *, found at offset 2 of "AA*A".
    const Case cases[] = {
        {R"({"thumbnail_fingerprint":null})", "missing field `name`"},
        {R"({"name":"A","name":"B"})", "duplicate field `name`"},
        {R"({"name":"A","secret":null,"secret":null})", "duplicate field `secret`"},
        {R"({"name":"A"} x)", "trailing characters"},
        {R"({"name":"A"}{})", "trailing characters"},
        {R"({"name":"A","secret":"AA*A"})", "Invalid symbol 42, offset 2."},
        // 31 bytes, and unpadded 32 bytes: the cover key is read strictly.
        {R"({"name":"A","thumbnail_fingerprint":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="})",
         "invalid base64 checksum: "},
        {R"({"name":"A","thumbnail_fingerprint":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})",
         "invalid base64 checksum: "},
        {R"(["A"])", "invalid length 1, expected struct InvitationPayload with 3 elements"},
        {R"(["A",null])", "invalid length 2, expected struct InvitationPayload with 3 elements"},
        {R"("A")", "invalid type: string \"A\", expected struct InvitationPayload"},
    };
    for (const auto& c : cases) {
        const auto read = InvitationPayload::parse_json_bytes(bytes_of(c.text));
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_TRUE(read.error().text().starts_with(c.error_start)) << c.text << ": " << read.error().text();
    }
}

TEST(InvitationSealing, RoundTripsUnderItsOwnSecretOnly) {
    const Checksum cover = vantro_test::filled<Checksum>(7);
    const InvitationPayload payload{"Trip", counting(32, 100), cover};
    const auto first = seal_invitation_payload(payload);
    const auto second = seal_invitation_payload(payload);
    EXPECT_EQ(first.sealed.size(), payload.to_json().size() + 16);
    // The same payload sealed twice must differ: a repeated secret would mean the same key and,
    // with the fixed nonce, the same box.
    EXPECT_NE(first.secret, second.secret);
    EXPECT_NE(first.sealed, second.sealed);

    EXPECT_EQ(open_invitation_payload(first.sealed, first.secret.bytes), payload);
    EXPECT_EQ(open_invitation_payload(second.sealed, second.secret.bytes), payload);
    EXPECT_EQ(open_invitation_payload(first.sealed, second.secret.bytes),
              std::unexpected(std::string("Decrypt failed")));

    const auto bare = seal_invitation_payload({"Trip", std::nullopt, std::nullopt});
    // 44 bytes of JSON for the bare "Trip" payload plus the 16-byte authenticator.
    EXPECT_EQ(bare.sealed.size(), 60u);
    EXPECT_EQ(open_invitation_payload(bare.sealed, bare.secret.bytes),
              (InvitationPayload{"Trip", std::nullopt, std::nullopt}));
}

TEST(InvitationSealing, DamageGivesDecryptFailed) {
    const auto sealed = seal_invitation_payload({"Trip", counting(32), std::nullopt});
    Bytes secret(sealed.secret.bytes.begin(), sealed.secret.bytes.end());
    Bytes flipped_secret = secret;
    flipped_secret[5] ^= 0x01;
    Bytes flipped_box = sealed.sealed;
    // Index 20 lies past the 16-byte authenticator, so this damages byte 4 of the ciphertext.
    flipped_box[20] ^= 0x01;
    // One byte short of an authenticator; like the empty input below, it is refused by its length
    // before a key is derived.
    const Bytes fifteen(sealed.sealed.begin(), sealed.sealed.begin() + 15);

    const std::unexpected<std::string> failed(std::string("Decrypt failed"));
    EXPECT_EQ(open_invitation_payload(sealed.sealed, flipped_secret), failed);
    EXPECT_EQ(open_invitation_payload(flipped_box, secret), failed);
    EXPECT_EQ(open_invitation_payload(fifteen, secret), failed);
    EXPECT_EQ(open_invitation_payload({}, secret), failed);
}

TEST(InvitationSealing, AnUnreadablePayloadNamesTheFaultAndTheRawBytes) {
    // With a fixed secret the sealed bytes are fixed too; the expected text
    // was checked against an independent lossy UTF-8 decoder.
    const Bytes secret = counting(16);
    // Correctly sealed but without the required name, so the box opens and the fault comes from
    // the JSON reader. The text is 30 bytes long, hence column 30 in the message and 46 sealed
    // bytes.
    const Bytes sealed = seal_text(R"({"thumbnail_fingerprint":null})", secret);
    ASSERT_EQ(hex(sealed), "8cda84612ffa564223d4e3ad57df1b1b0e84b6dfa921e66eba17bb5d4888f25466a292c461a3226274be3aa5cfbe");
    const auto opened = open_invitation_payload(sealed, secret);
    ASSERT_FALSE(opened.has_value());
    // What follows this head is the lossy text of the sealed bytes. Their first byte, 8c, is stray
    // and becomes efbfbd; da84 is a valid pair and stays; 612f is plain ASCII; fa becomes efbfbd
    // again.
    const std::string_view head = "missing field `name` at line 1 column 30. Raw payload is ";
    ASSERT_TRUE(opened.error().starts_with(head)) << opened.error();
    // Valid two-byte sequences kept, each stray or cut-short sequence one U+FFFD.
    EXPECT_EQ(hex(bytes_of(std::string_view(opened.error()).substr(head.size()))),
              "efbfbdda84612fefbfbd564223efbfbdefbfbd57efbfbd1b1b0eefbfbdefbfbddfa921efbfbd6eefbfbd17efbfbd5d48efbfbd"
              "efbfbd5466efbfbdefbfbdefbfbd61efbfbd226274efbfbd3aefbfbdcfbe");
}

}  // namespace
