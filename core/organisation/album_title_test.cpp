/*
 * Seals titles with the journal encryption itself and checks that decrypt_album_title opens just
 * those with the expected key and payload shape.
 */
#include "core/organisation/album_title.hpp"

#include "core/command/payloads.hpp"
#include "core/crypto/fallback_key.hpp"
#include "core/crypto/journal.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace vantro_core;

std::vector<std::uint8_t> seal(const crypto::AlbumSecret& key, std::string_view plaintext) {
    return crypto::encrypt_journal_entry(
        key, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
}

TEST(OrganisationAlbumTitle, OpensTitlesSealedUnderTheFallbackKeyOnly) {
    const auto& fallback = crypto::fallback_journal_key();
    EXPECT_EQ(organisation::decrypt_album_title(seal(fallback, command::SetTitlePayload{"Team trip"}.to_json())),
              "Team trip");
    // An empty title is a value of its own and has to stay distinct from nullopt.
    EXPECT_EQ(organisation::decrypt_album_title(seal(fallback, R"({"title":""})")), "");

    EXPECT_EQ(organisation::decrypt_album_title(seal(crypto::AlbumSecret::random(), R"({"title":"x"})")), std::nullopt);
    // This row and the next open correctly under the key and fail only at parsing: one lacks
    // `title`, the other is not JSON.
    EXPECT_EQ(organisation::decrypt_album_title(seal(fallback, R"({"name":"x"})")), std::nullopt);
    EXPECT_EQ(organisation::decrypt_album_title(seal(fallback, "Team trip")), std::nullopt);
    EXPECT_EQ(organisation::decrypt_album_title({}), std::nullopt);
    auto damaged = seal(fallback, R"({"title":"x"})");
    // One flipped bit in the last byte is enough for the entry not to open.
    damaged.back() ^= 1;
    EXPECT_EQ(organisation::decrypt_album_title(damaged), std::nullopt);
}

}  // namespace
