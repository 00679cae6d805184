// Creating an invitation for an album: what makes a share link, and what puts
// a local album online (the service makes the album's group when the album
// has none yet).
//
// The invitation carries the album's caption, its secret (when it has one)
// and the key of its cover photo (when it has one), sealed under a fresh
// invitation secret (core/share/invitation.hpp). The service receives only
// the storage id derived from that secret (64 lower-case hex digits) and the
// sealed payload (URL-safe base64, padded); the link holds the secret itself:
//
//   <web host>/i#<invitation secret in URL-safe base64, padded>
//
// without a scheme in front.
#pragma once

#include "core/client/client.hpp"
#include "core/client/client_error.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace vantro_core::share {

// The album id names no album. Text: "No such album".
struct NoSuchAlbum {
    friend bool operator==(const NoSuchAlbum&, const NoSuchAlbum&) = default;
};

// Why no invitation was made:
// - ClientError: the request failed (logged by the client), or its answer did
//   not read as a CreateInvitationResponse (ServerError("parse
//   CreateInvitationResponse"), logged here at Warn);
// - NoSuchAlbum;
// - SetAlbumWebIdError: the group the service made could not be recorded for
//   the album (the album went, another album has that group id, or the
//   database failed for a reason of the machine: a full disk, a busy file);
// - DbError: the album or its cover could not be read, for a reason of the
//   machine (a busy file, an I/O error); nothing was asked of the service.
// In every case nothing was written to the database.
using CreateInvitationError =
    std::variant<client::ClientError, NoSuchAlbum, db::front_dao::SetAlbumWebIdError, db::DbError>;

// The text of the error, as the share command answers it.
std::string to_text(const CreateInvitationError& error);

inline constexpr std::string_view parse_failure_text = "parse CreateInvitationResponse";

// Creates an invitation for the album and answers its share link. For an
// album without a server group the service makes one (the caller becomes its
// only member) and its id is recorded with Dao::set_album_web_id (the album's
// web_id and a JoinAlbum entry in the master album's journal). Archived
// albums are treated like any other. Blocks on the request; the database lock
// is never held across it. The derived storage key is wiped after use.
[[nodiscard]] std::expected<std::string, CreateInvitationError> create_invitation(const db::front_dao::Dao& dao,
                                                                    const client::Client& client, AlbumId album_id,
                                                                    std::string_view web_host);

// create_invitation with the build's web host.
[[nodiscard]] std::expected<std::string, CreateInvitationError> create_invitation(const db::front_dao::Dao& dao,
                                                                    const client::Client& client, AlbumId album_id);

}  // namespace vantro_core::share
