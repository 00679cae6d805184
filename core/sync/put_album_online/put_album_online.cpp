/*
 * Picks one offline album, has the share code obtain and record its group, and sorts the outcome
 * into the step's results. Success passes on the bool from that call, an album that is gone makes
 * the step idle, and other failures end the pass as a ClientError or a DbError.
 */
#include "core/sync/put_album_online/put_album_online.hpp"

#include "core/base/log.hpp"
#include "core/base/try.hpp"
#include "core/invitations/create_invitation.hpp"
#include "core/sync/log_forms.hpp"
#include "core/sync/put_album_online/dao.hpp"

#include <sqlite3.h>

namespace vantro_core::sync::put_album_online {
namespace {

// Turns a refusal into the DbError that a PassError can carry. A real database error is kept as it
// is; a kind not named here becomes a unique constraint error with the refusal's text as its
// message.
db::DbError refusal_error(const db::front_dao::SetAlbumWebIdError& refusal) {
    using Kind = db::front_dao::SetAlbumWebIdError::Kind;
    if (refusal.kind == Kind::Database) return refusal.database;
    if (refusal.kind == Kind::AlbumGone) return db::DbError::no_row();
    return db::DbError::sqlite(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_UNIQUE,
                               std::string(db::front_dao::to_text(refusal)));
}

}  // namespace

[[nodiscard]] StepResult put_album_online(StepContext& ctx) {
    const auto album = VANTRO_TRY(dao::offline_album_while_master_online(ctx.dao.conn));
    if (!album) return false;

    const std::string shown = log_forms::album_id(*album);
    log::info(log_target, "Putting album {} online", shown);
    auto made = share::give_offline_album_its_group(ctx.dao, ctx.client, *album);
    // False when another caller gave the album its group first.
    if (made) return *made;

    auto& error = made.error();
    if (auto* failed = std::get_if<client::ClientError>(&error)) return std::unexpected(PassError(std::move(*failed)));
    // Retried on a later pass like a failed request, in the step's own words.
    if (std::holds_alternative<share::UnreadableAnswer>(error)) {
        return std::unexpected(PassError(client::ClientError::server_error(std::string(share::parse_failure_text))));
    }
    if (auto* failed = std::get_if<db::DbError>(&error)) return std::unexpected(PassError(std::move(*failed)));
    if (std::holds_alternative<share::NoSuchAlbum>(error)) {
        log::warn(log_target, "Could not put album {} online: {}", shown, share::to_text(error));
        return false;
    }
    // The branches above have returned for the other alternatives, so this one must be held. A new
    // alternative in the error type needs its own branch before this line, as std::get throws on a
    // mismatch.
    const auto& refusal = std::get<db::front_dao::SetAlbumWebIdError>(error);
    log::warn(log_target, "Could not record the server group of album {}: {}", shown, share::to_text(error));
    return std::unexpected(PassError(refusal_error(refusal)));
}

}  // namespace vantro_core::sync::put_album_online
