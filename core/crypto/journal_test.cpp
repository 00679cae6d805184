/*
 * Checks the journal entry format from both sides: entries written by the code under test are
 * opened with a separately derived key, and an entry assembled by hand is opened by that code.
 * Further cases fix the size of an entry and the inputs that must be refused. The last test ties
 * the fallback key to its build setting.
 */
#include "core/crypto/journal.hpp"

#include "core/crypto/fallback_key.hpp"
#include "core/crypto/stream.hpp"
#include "tests/support/test_values.hpp"
#include "vantro_core/build_settings.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using vantro_core::crypto::AlbumSecret;
using vantro_core::crypto::decrypt_journal_entry;
using vantro_core::crypto::encrypt_journal_entry;
using Bytes = std::vector<std::uint8_t>;
using vantro_test::secret_of;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(JournalEntry, EmptyPlaintextIsVersionByteHeaderAndOneEmptyMessage) {
    const Bytes entry = encrypt_journal_entry(secret_of(1), {});
    // 42 is 1 version byte + 24 header bytes + 17 bytes that the one empty message adds.
    EXPECT_EQ(entry.size(), 42u);
    EXPECT_EQ(entry[0], '1');
    EXPECT_EQ(decrypt_journal_entry(secret_of(1), entry), Bytes{});
}

TEST(JournalEntry, RoundTripsUnderItsAlbumSecretOnly) {
    const Bytes plaintext = bytes_of(R"({"title":"Summer"})");
    const Bytes entry = encrypt_journal_entry(secret_of(1), plaintext);
    EXPECT_EQ(entry.size(), 1 + 24 + plaintext.size() + 17);
    EXPECT_EQ(decrypt_journal_entry(secret_of(1), entry), plaintext);

    Bytes other_version = entry;
    other_version[0] = '2';
    const Bytes version_alone{'1'};
    struct Case {
        const char* name;
        AlbumSecret secret;
        Bytes content;
    };
    // Every case changes either the content or the secret and keeps the other as it was, so a
    // refusal can be put down to that change.
    const Case cases[] = {
        {"empty", secret_of(1), {}},
        {"version byte alone", secret_of(1), version_alone},
        {"another version byte", secret_of(1), other_version},
        {"stream without version byte", secret_of(1), Bytes(entry.begin() + 1, entry.end())},
        {"another album's secret", secret_of(2), entry},
        {"the fallback key", vantro_core::crypto::fallback_journal_key(), entry},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decrypt_journal_entry(c.secret, c.content), std::nullopt) << c.name;
    }
}

TEST(JournalEntry, StreamIsKeyedByTheJournalSubkeyOfTheSecret) {
    // What another client does: subkey 2 of the album secret with the
    // journal-content label, then a content stream after the version byte.
    const AlbumSecret secret = secret_of(5);
    std::array<std::uint8_t, 32> journal_key;
    // Derived with libsodium directly and with the id written as 2, so a change to the shared id
    // constant makes this test fail; the label still comes from the shared constant.
    ASSERT_EQ(crypto_kdf_derive_from_key(journal_key.data(), journal_key.size(), 2,
                                         vantro_core::crypto::labels::journal_content.data(), secret.bytes.data()),
              0);
    const Bytes plaintext = bytes_of("\"nick\"");

    const Bytes ours = encrypt_journal_entry(secret, plaintext);
    // subspan(1) drops the version byte, which is not part of the stream.
    const auto opened = vantro_core::crypto::decrypt_stream(std::span(ours).subspan(1), journal_key);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), plaintext);
    // The bare album secret must not open the stream, which shows that the derived subkey is
    // really used.
    EXPECT_EQ(vantro_core::crypto::decrypt_stream(std::span(ours).subspan(1), secret.bytes), std::nullopt);

    Bytes theirs{'1'};
    const auto stream = vantro_core::crypto::encrypt_stream(plaintext, journal_key);
    theirs.insert(theirs.end(), stream.begin(), stream.end());
    EXPECT_EQ(decrypt_journal_entry(secret, theirs), plaintext);
}

TEST(FallbackJournalKey, IsTheBuildSettingsValue) {
    std::string hex;
    // Lower case and zero padding matter, since the comparison is with the setting's text,
    // character by character.
    for (auto b : vantro_core::crypto::fallback_journal_key().bytes) hex += fmt::format("{:02x}", b);
    EXPECT_EQ(hex, vantro_core::build_settings::fallback_journal_key_hex);
}

}  // namespace
