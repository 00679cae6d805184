/*
 * Turns an album into a share link: reads it, seals its caption, secret and cover key under a
 * fresh invitation secret, registers the sealed payload with the service and puts the invitation
 * secret into the link. The public functions all lead to one helper that holds the album's
 * invitation lock from the first read to the recording of the group. They differ in what they hand
 * back and in whether an album that already has a group is invited to or left alone. A failure at
 * any step returns at once with that step's error, and the lock goes with the scope.
 */
#include "core/invitations/create_invitation.hpp"

#include "core/base/log.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/invitations/album_lock.hpp"
#include "core/share/answers.hpp"
#include "core/share/invitation.hpp"
#include "core/share/link_secret.hpp"
#include "core/text/log_safe.hpp"
#include "core/text/url_queries.hpp"
#include "vantro_core/build_settings.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <optional>

namespace vantro_core::share {
namespace {

constexpr std::string_view log_target = "vantro_core::share";
constexpr AlbumId master_album = 0;

// Writes two digits for each byte, high half first, with leading zeros kept: 0x0a becomes "0a".
// The length of the result is therefore fixed by the number of bytes.
std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

// What to do with an album that already has a web_id once the lock is held: invite to its group,
// or stop before anything is sealed or sent.
enum class WhenOnline { Invite, Skip };

// The invitation, or none when the album had a group and `when_online` is
// Skip. Holds the album's invitation lock throughout.
std::expected<std::optional<AlbumInvitation>, CreateInvitationError> invite_holding_album_lock(
    const db::front_dao::Dao& dao, const client::Client& client, AlbumId album_id, std::string_view web_host,
    WhenOnline when_online) {
    // The master album is the account itself: an invitation would hand out
    // the master secret, and its server group comes only from signing in.
    if (album_id == master_album) return std::unexpected(NoSuchAlbum{});
    // Must come before the album is read. A caller that waited here then sees the web_id its
    // predecessor recorded; reading first could show both callers an album without a group, and
    // each would ask the service for one.
    const AlbumInvitationLock held(dao.conn, album_id);

    auto read = dao.get_album(album_id);
    if (!read) return std::unexpected(std::move(read).error());
    auto& album = *read;
    if (!album) return std::unexpected(NoSuchAlbum{});
    // Decided under the lock, so the answer cannot be outdated by another invitation of the same
    // album that was under way.
    if (album->web_id && when_online == WhenOnline::Skip) return std::nullopt;
    auto thumbnail_key = dao.get_album_thumbnail_key(album_id);
    if (!thumbnail_key) return std::unexpected(std::move(thumbnail_key).error());

    InvitationPayload payload{.name = album->caption, .secret = std::nullopt, .thumbnail_fingerprint = std::nullopt};
    if (album->secret) {
        // This is a second copy of the album's secret, made only for sealing and wiped right after
        // it.
        payload.secret = std::vector<std::uint8_t>(album->secret->bytes.begin(), album->secret->bytes.end());
    }
    payload.thumbnail_fingerprint = *thumbnail_key;
    SealedInvitation sealed = seal_invitation_payload(payload);
    // The payload is not read again below, so its copy of the secret can go as soon as the sealed
    // form exists.
    if (payload.secret) sodium_memzero(payload.secret->data(), payload.secret->size());

    // The storage id comes from the invitation secret under its own label, so whoever holds the
    // link can derive the same id, while the service is given the id without the secret.
    auto storage_key = derive_invitation_key(sealed.secret.bytes, crypto::labels::invitation_storage);
    std::string invitation_id = lower_hex(storage_key);
    // The hex text was built first because the wipe destroys the bytes it is made from.
    sodium_memzero(storage_key.data(), storage_key.size());

    // Only the sealed bytes are moved out of `sealed`; its secret stays in place for the link
    // below. An empty group_id asks the service to make a group.
    const client::CreateInvitationRequest request{
        .invitation_id = std::move(invitation_id),
        .payload = std::move(sealed.sealed),
        .group_id = album->web_id,
        .is_encrypted = album->is_encrypted,
    };
    auto answered = client::call(client, client::endpoints::invitation_create, request);
    if (!answered) return std::unexpected(std::move(answered).error());
    auto answer = CreateInvitationResponse::from_json_value(*answered);
    if (!answer) {
        // The reader's text may quote parts of the answer, so URL queries are cut out and the rest
        // is made fit for a log line. The error returned to the caller keeps the text as it was.
        log::warn(log_target, "{}: {}", parse_failure_text,
                  text::log_safe(text::without_url_queries(answer.error().text())));
        return std::unexpected(UnreadableAnswer{answer.error().text()});
    }

    // Only an album that had no group takes the id from the answer; for one that had a group, the
    // answer's id is not looked at. The link is built after this, so no caller gets a link to a
    // group that was not recorded.
    if (!album->web_id) {
        if (auto recorded = dao.set_album_web_id(album_id, answer->group_id); !recorded) {
            return std::unexpected(recorded.error());
        }
    }
    return AlbumInvitation{.link = fmt::format("{}/i#{}", web_host, encode_base64_url(sealed.secret.bytes)),
                           .album_is_encrypted = album->is_encrypted};
}

}  // namespace

// The final std::get relies on the four checks above it having ruled out every other alternative.
// A new alternative in CreateInvitationError needs its own check here, or std::get throws
// std::bad_variant_access.
std::string to_text(const CreateInvitationError& error) {
    if (const auto* failed = std::get_if<client::ClientError>(&error)) return failed->to_user_text();
    if (std::holds_alternative<UnreadableAnswer>(error)) return client::ClientError::incomplete_body().to_user_text();
    if (std::holds_alternative<NoSuchAlbum>(error)) return "No such album";
    if (const auto* database = std::get_if<db::DbError>(&error)) return database->to_string();
    return std::string(db::front_dao::to_text(std::get<db::front_dao::SetAlbumWebIdError>(error)));
}

[[nodiscard]] std::expected<AlbumInvitation, CreateInvitationError> invite_to_album(const db::front_dao::Dao& dao,
                                                                                   const client::Client& client,
                                                                                   AlbumId album_id,
                                                                                   std::string_view web_host) {
    auto made = invite_holding_album_lock(dao, client, album_id, web_host, WhenOnline::Invite);
    if (!made) return std::unexpected(std::move(made).error());
    // The first star opens the expected, the second the optional. The optional is filled here
    // because the helper returns an empty one only for Skip.
    return std::move(**made);
}

[[nodiscard]] std::expected<AlbumInvitation, CreateInvitationError> invite_to_album(const db::front_dao::Dao& dao,
                                                                                   const client::Client& client,
                                                                                   AlbumId album_id) {
    return invite_to_album(dao, client, album_id, build_settings::web_host);
}

[[nodiscard]] std::expected<std::string, CreateInvitationError> create_invitation(const db::front_dao::Dao& dao,
                                                                    const client::Client& client, AlbumId album_id,
                                                                    std::string_view web_host) {
    auto made = invite_to_album(dao, client, album_id, web_host);
    if (!made) return std::unexpected(std::move(made).error());
    return std::move(made->link);
}

[[nodiscard]] std::expected<std::string, CreateInvitationError> create_invitation(const db::front_dao::Dao& dao,
                                                                    const client::Client& client, AlbumId album_id) {
    return create_invitation(dao, client, album_id, build_settings::web_host);
}

[[nodiscard]] std::expected<bool, CreateInvitationError> give_offline_album_its_group(const db::front_dao::Dao& dao,
                                                                                     const client::Client& client,
                                                                                     AlbumId album_id) {
    auto made = invite_holding_album_lock(dao, client, album_id, build_settings::web_host, WhenOnline::Skip);
    if (!made) return std::unexpected(std::move(made).error());
    // An empty optional is the skipped case and gives false; a filled one means that the group was
    // made and recorded.
    return made->has_value();
}

}  // namespace vantro_core::share
