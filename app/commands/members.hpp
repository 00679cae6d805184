// The commands of an album's member panel and of the e-mail form of its share
// dialog: who the album's members are, removing one, and inviting people by
// e-mail address.
//
// All three address the album by its server group (its web id). None changes
// the local database or raises an event. Any thread (the dispatcher runs them
// as tasks); each reads what it needs, releases the database lock and only
// then talks to the service. A ClientError answers its user text
// (ClientError::to_user_text); nothing waits or retries. Log target
// vantro_core::share.
#pragma once

#include "app/commands/command_result.hpp"
#include "core/client/client.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace app_lib::commands {

// The album's members as AlbumMember records (core/page/account_records.hpp).
// An album without a server group: its local members in the order they were
// recorded, lastSeen null, no request. Otherwise the service's list
// (group/list-members) in its order; a member's local nickname is given on
// its first entry only, and local members the service did not list are left
// out. isMe marks the signed-in user's entries; on a device that is not
// signed in, nobody. Errors: "No such album", a request's user text, "Failed
// to parse ListMembersResponse: {reader's text}" (also logged at Warn, with a
// lower-case f), or a database error's text.
[[nodiscard]] CommandResult list_members(const vantro_core::client::Client& client,
                                         const vantro_core::db::front_dao::Dao& dao, std::int64_t album);

// Asks the service to remove the user from the album's server group
// (group/remove-member): null whatever the service answers, a 204 included.
// Errors: "No such album", "This album is not shared yet" (no server group:
// no request), a request's user text, or a database error's text.
[[nodiscard]] CommandResult remove_member(const vantro_core::client::Client& client,
                                          const vantro_core::db::front_dao::Dao& dao, std::int64_t album,
                                          std::int64_t user);

// One invitation/by-email request per address, in the given order, each
// awaited before the next. Answers the failures as InviteByEmailFailure
// records in that order: "no-shared-album" when the service refused the
// address with no-shared-group, else "failed" with a Warn line "email
// invitation failed: {the error's kind and contents}". An album without a
// server group fails every address ("failed", one Warn line each) without a
// request. Errors: "No such album", or a database error's text.
[[nodiscard]] CommandResult invite_by_email(const vantro_core::client::Client& client,
                                            const vantro_core::db::front_dao::Dao& dao, std::int64_t album,
                                            const std::vector<std::string>& emails);

}  // namespace app_lib::commands
