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
//
// Every operation here holds the album's AlbumInvitationLock
// (core/invitations/album_lock.hpp) from reading the album until its group is
// recorded, so that all invitations of one album lead to its one group.
#pragma once

#include "core/client/client.hpp"
#include "core/client/client_error.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace vantro_core::share {

// The album id names no album that can be shared: none at all, or the master
// album (album 0, the account's own). Text: "No such album".
struct NoSuchAlbum {
    friend bool operator==(const NoSuchAlbum&, const NoSuchAlbum&) = default;
};

// The service answered, but not with a CreateInvitationResponse (another
// JSON value, or null for a 204). Logged at Warn as "parse
// CreateInvitationResponse: {reader's text}" (target vantro_core::share).
// Text: "Incomplete body".
struct UnreadableAnswer {
    std::string reader_text;
    friend bool operator==(const UnreadableAnswer&, const UnreadableAnswer&) = default;
};

// Why no invitation was made:
// - ClientError: the request failed (logged by the client);
// - UnreadableAnswer;
// - NoSuchAlbum;
// - SetAlbumWebIdError: the group the service made could not be recorded for
//   the album (the album went, another album has that group id, or the
//   database failed for a reason of the machine: a full disk, a busy file);
// - DbError: the album or its cover could not be read, for a reason of the
//   machine (a busy file, an I/O error); nothing was asked of the service.
// In every case nothing was written to the database.
using CreateInvitationError = std::variant<client::ClientError, NoSuchAlbum, db::front_dao::SetAlbumWebIdError,
                                           db::DbError, UnreadableAnswer>;

// The text of the error, as the share command answers it.
std::string to_text(const CreateInvitationError& error);

inline constexpr std::string_view parse_failure_text = "parse CreateInvitationResponse";

// A new invitation: its link, and the album's encryption flag as read
// before the request.
struct AlbumInvitation {
    std::string link;
    bool album_is_encrypted = false;
    friend bool operator==(const AlbumInvitation&, const AlbumInvitation&) = default;
};

// Creates an invitation for the album and answers its share link. For an
// album without a server group the service makes one (the caller becomes its
// only member) and its id is recorded with Dao::set_album_web_id (the album's
// web_id and a JoinAlbum entry in the master album's journal); an album with
// one sends it and changes nothing locally. Archived albums are treated like
// any other. Blocks on the request, holding the album's invitation lock (a
// caller that waited for it reads the group the holder recorded); the
// database lock is never held across it. The derived storage key is wiped
// after use.
[[nodiscard]] std::expected<AlbumInvitation, CreateInvitationError> invite_to_album(const db::front_dao::Dao& dao,
                                                                                   const client::Client& client,
                                                                                   AlbumId album_id,
                                                                                   std::string_view web_host);

// invite_to_album with the build's web host.
[[nodiscard]] std::expected<AlbumInvitation, CreateInvitationError> invite_to_album(const db::front_dao::Dao& dao,
                                                                                   const client::Client& client,
                                                                                   AlbumId album_id);

// invite_to_album, answering only the link.
[[nodiscard]] std::expected<std::string, CreateInvitationError> create_invitation(const db::front_dao::Dao& dao,
                                                                    const client::Client& client, AlbumId album_id,
                                                                    std::string_view web_host);

// create_invitation with the build's web host.
[[nodiscard]] std::expected<std::string, CreateInvitationError> create_invitation(const db::front_dao::Dao& dao,
                                                                    const client::Client& client, AlbumId album_id);

// What the put-online step runs: invite_to_album for an album that, once its
// invitation lock is held, still has no server group; the link is dropped.
// true: the group was made and recorded. false: the album had a group by
// then (another caller gave it one); nothing was sent.
[[nodiscard]] std::expected<bool, CreateInvitationError> give_offline_album_its_group(const db::front_dao::Dao& dao,
                                                                                     const client::Client& client,
                                                                                     AlbumId album_id);

}  // namespace vantro_core::share
