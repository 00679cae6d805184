// The organisation commands: the user's organisations and their members, the
// organisation albums that can be joined, attaching a local album to an
// organisation, and the people the user already shares albums with.
//
// Any thread; the dispatcher runs them as tasks. Requests go one at a time,
// and no database lock is held across one: the local album list is read
// before a request, and a joined album is written only after the service's
// answer. A failed request answers ClientError::to_user_text and changes
// nothing here. An answer that does not read as its record fails with
// "Incomplete body" after a Warn line (target app_lib::base_commands)
// "Failed to parse <record>: <the reader's text>". A database failure
// answers its text.
#pragma once

#include "app/commands/command_result.hpp"
#include "core/client/client.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <cstdint>
#include <string>

namespace app_lib::commands {

// organisation/list (body null). With `with_members`, then
// organisation/list-members for each organisation whose role is exactly
// "admin", in the answer's order, its answer replacing that organisation's
// member list; any failure fails the whole command. An array of
// Organisation objects, every one of the first answer in its order.
[[nodiscard]] CommandResult list_organisations(const vantro_core::client::Client& client, bool with_members);

// organisation/set-role with the role as given; null. The answer, whatever
// JSON it is (a 204 too), is not read.
[[nodiscard]] CommandResult set_organisation_role(const vantro_core::client::Client& client,
                                                  std::int64_t organisation_id, std::int64_t user_id,
                                                  const std::string& role);

// organisation/remove-member; null, as set_organisation_role.
[[nodiscard]] CommandResult remove_organisation_member(const vantro_core::client::Client& client,
                                                       std::int64_t organisation_id, std::int64_t user_id);

// The organisation's albums that are not among the local unarchived ones
// (compared by server id; an archived album is offered again), in the
// service's order, each {"groupId","title"} with its title opened; an album
// whose title does not open is left out without a word.
[[nodiscard]] CommandResult list_organisation_albums(const vantro_core::client::Client& client,
                                                     const vantro_core::db::front_dao::Dao& dao,
                                                     std::int64_t organisation_id);

// organisation/join-album, then the album is joined here (Dao::join_album:
// the caption `title`, no secret, no cover, not encrypted; an archived album
// with that server id comes back under its own id). The local album id.
//
// The album stays unencrypted even when the account encrypts its new albums:
// it is joined without a secret, and the sync engine never pushes the
// journal of, nor offers the photos of, an encrypted album without one, so
// nothing added to it would ever leave this device. Organisation albums are
// never end-to-end encrypted (create_album and join leave them so too).
[[nodiscard]] CommandResult join_organisation_album(const vantro_core::client::Client& client,
                                                    const vantro_core::db::front_dao::Dao& dao, std::int64_t group_id,
                                                    const std::string& title);

// Appends SetOrganisation to the album's journal (the sync engine pushes it;
// nothing is sent here) and raises album_list_changed; null. "No such
// album" for an album id that names none, nothing written.
[[nodiscard]] CommandResult set_album_organisation(const vantro_core::db::front_dao::Dao& dao, std::int64_t album_id,
                                                   std::int64_t organisation_id);

// Every other member of the local albums once, by user id, as KnownUser
// objects; an empty array while no user is signed in.
[[nodiscard]] CommandResult list_known_users(const vantro_core::db::front_dao::Dao& dao);

}  // namespace app_lib::commands
