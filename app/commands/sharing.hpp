// Sharing an album by invitation link, and joining one from such a link.
//
// Any thread; the dispatcher runs them as tasks. No database lock is held
// across a request; share holds the album's invitation lock across its one
// request (core/invitations/album_lock.hpp).
#pragma once

#include "app/commands/command_result.hpp"
#include "core/client/client.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <cstdint>
#include <string>

namespace app_lib::commands {

// A new invitation link for the album (share::invite_to_album):
// {"link","isEncrypted"}, the link being the web host, "/i#" and the
// invitation secret (24 URL-safe characters ending "=="), the flag the
// album's as read before the request. An album without a server group gets
// one and records it once; two calls for one album, or a call and the sync
// engine's put-online step, lead to the same group. Errors: "No such album"
// (nothing sent), the request's user text ("Throttled", "Server error", ...),
// "Incomplete body" for an answer that is not a CreateInvitationResponse
// (logged at Warn), or the database's text; none of them changes anything.
[[nodiscard]] CommandResult share(const vantro_core::client::Client& client, std::int64_t album_id,
                                  const vantro_core::db::front_dao::Dao& dao);

// Joins the album of an invitation link, given the part after "#"
// (URL-safe base64, with or without its padding), and answers the local
// album id. The album is made, or an archived one brought back under its
// id, with the caption, secret, cover mark and encryption flag of the
// invitation (Dao::join_album); an unencrypted album outside any
// organisation is then marked encrypted when the account has client-side
// encryption configured. Logs "Joined group {}" (Info, target
// vantro_core::share). Errors, in the order they are checked, none of them
// changing anything: "base64 decode failed : {decoder's text}" (nothing
// sent); "failed to fetch invitation" for any failed request; "failed to
// parse invitation" (with the Warn "failed to parse invitation: {reader's
// text}. Resp was {answer}"); "InvitationPayload parsing failure : {opener's
// text}. " ("Decrypt failed" for a payload that does not open under the
// link's secret); "album secret must be 32 bytes"; then the database's text
// (the album may be joined and not yet marked encrypted: joining again
// finishes it).
[[nodiscard]] CommandResult join(const vantro_core::client::Client& client, const std::string& id,
                                 const vantro_core::db::front_dao::Dao& dao);

}  // namespace app_lib::commands
