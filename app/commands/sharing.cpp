/*
 * Creates invitation links for albums and joins an album from such an invitation. When joining,
 * the decoded secret serves twice: a key derived from it names the invitation to the service, and
 * the secret itself opens the payload that comes back. The payload's name and optional album
 * secret, together with the answer's group and encryption flag, are then stored through the Dao.
 * Failures end the command early with an error text.
 */
#include "app/commands/sharing.hpp"

#include "core/base/log.hpp"
#include "core/client/answer_log.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/crypto/constants.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/invitations/create_invitation.hpp"
#include "core/page/page_records.hpp"
#include "core/share/answers.hpp"
#include "core/share/invitation.hpp"
#include "core/share/link_secret.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <optional>
#include <utility>

namespace app_lib::commands {

namespace {

// Records appear under the core library's share target, although this code lives in the app.
constexpr std::string_view share_log_target = "vantro_core::share";

// Each byte gives exactly two digits, so 0x0a 0xff becomes "0aff". Without the zero padding it
// would be "aff", and different inputs could yield the same text.
std::string lower_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace

using vantro_core::db::front_dao::Dao;
namespace share_core = vantro_core::share;

CommandResult share(const vantro_core::client::Client& client, std::int64_t album_id, const Dao& dao) {
    auto made = share_core::invite_to_album(dao, client, album_id);
    if (!made) return std::unexpected(share_core::to_text(made.error()));
    return vantro_core::client::page_json(
        vantro_core::client::ShareLink{.link = std::move(made->link), .is_encrypted = made->album_is_encrypted});
}

CommandResult join(const vantro_core::client::Client& client, const std::string& id, const Dao& dao) {
    auto secret = share_core::decode_base64_url(id);
    if (!secret) return std::unexpected(fmt::format("base64 decode failed : {}", secret.error().message()));

    // The request carries this derived key in hex as the invitation's id, so the secret itself is
    // not part of it.
    auto storage_key = share_core::derive_invitation_key(*secret, vantro_core::crypto::labels::invitation_storage);
    const vantro_core::client::JoinRequest request{.invitation_id = lower_hex(storage_key)};
    // Can only be wiped after lower_hex has read it for the request.
    sodium_memzero(storage_key.data(), storage_key.size());
    auto answered = vantro_core::client::call(client, vantro_core::client::endpoints::invitation_join, request);
    if (!answered) return std::unexpected(std::string("failed to fetch invitation"));

    auto answer = share_core::JoinResponse::from_json_value(*answered);
    if (!answer) {
        // The parse error and the answer pass through log_safe and loggable_answer before they
        // reach the log, while the caller gets only a fixed text.
        vantro_core::log::warn(share_log_target, "failed to parse invitation: {}. Resp was {}",
                               vantro_core::text::log_safe(answer.error().text()),
                               vantro_core::client::loggable_answer(*answered,
                                                                    vantro_core::client::AnswerLayout::Compact));
        return std::unexpected(std::string("failed to parse invitation"));
    }

    auto payload = share_core::open_invitation_payload(answer->payload, *secret);
    // Opening the payload was the last use of the secret, so it is wiped before the result is
    // checked, which covers the failure path too.
    sodium_memzero(secret->data(), secret->size());
    if (!payload) return std::unexpected(fmt::format("InvitationPayload parsing failure : {}. ", payload.error()));

    // Stays empty when the payload brings no secret, and join_album receives it in that form.
    std::optional<vantro_core::crypto::AlbumSecret> album_secret;
    if (payload->secret) {
        auto read = vantro_core::crypto::AlbumSecret::from_slice(*payload->secret);
        sodium_memzero(payload->secret->data(), payload->secret->size());
        if (!read) return std::unexpected(std::move(read).error());
        album_secret = *read;
    }

    // The account's choice to encrypt its albums reaches a joined album only
    // where the service lets the members encrypt it: not in an organisation.
    // Read before joining, so that a failed read leaves nothing joined.
    bool encrypt = false;
    if (!answer->is_encrypted && !answer->organisation_id) {
        auto configured = dao.has_client_side_encryption_configured();
        if (!configured) return std::unexpected(std::move(configured.error().text));
        encrypt = *configured;
    }

    // Only the presence of a thumbnail fingerprint is passed on, not its value.
    auto album = dao.join_album(std::move(payload->name), answer->group_id, album_secret,
                                payload->thumbnail_fingerprint.has_value(), answer->is_encrypted);
    if (!album) return std::unexpected(std::move(album.error().text));
    if (encrypt) {
        // Needs the album that join_album returned, so it cannot run earlier.
        if (auto enabled = dao.enable_client_side_encryption(*album); !enabled) {
            return std::unexpected(std::move(enabled.error().text));
        }
    }

    vantro_core::log::info(share_log_target, "Joined group {}", answer->group_id);
    // The page receives the Dao's value for the album, not the service's group id that was just
    // logged.
    return nlohmann::ordered_json(*album);
}

}  // namespace app_lib::commands
