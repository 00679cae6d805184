// One value, many names: the words that name the same value on each side of
// the program's boundaries (database, the service's JSON, the page's JSON),
// and where the device's credential lives. Documentation only: nothing here
// is declared.
//
// The album's server group id: the id of the album's group on the service.
// The local album id (AlbumId, core/base/ids.hpp) is another number.
//   database       `albums.web_id`; NULL while the album exists only on this
//                  device. The master album (`albums.id` 0) holds the
//                  account's own group id there.
//   local journal  "album_id" of JoinAlbum and SetAlbumArchived
//                  (GroupCommand, core/command/group_command.hpp) is this
//                  server id, not the local id.
//   service JSON   "group_id" (requests and answers, and the JoinGroup and
//                  SetGroupArchived journal entries, core/command/to_wire.hpp),
//                  "group_ids" (blob/get), the keys of "groups" (the
//                  notifications answer); the master album's as
//                  "master_group_id" (the sign-in answers, core/login/answers.hpp).
//   page JSON      "webId" (AlbumListItem, core/page/page_records.hpp);
//                  "masterWebId" (unlock_password_login's argument, the page's
//                  copy of "master_group_id"); "groupId" (an organisation's
//                  albums and join_organisation_album's argument). The page's
//                  "id" and "albumId" are the local id.
//   C++            `web_id`, `group_id`, `master_group_id`; never `AlbumId`.
//
// The device's credential: `config.device_access_token`, 32 random bytes made
// with the database (its first migration) and never rewritten. The program
// reads it once at start-up (db::get_device_access_token, core/db/schema/db.hpp)
// and hands it to its client::Client (core/client/client.hpp), which sends it
// on every call to the service's API as "Authorization: Bearer <64 lower-case
// hex digits>"; pre-signed storage URLs get no credential. The sign-in calls
// that a device makes before it is registered (user/create, user/login,
// /user/recover) bind the token to the account on the service. The page never
// sees it. The e-mail code's session token (the "st-access-token" answer
// header) is a passing one: the page gets it and sends it back once as the
// "jwt" of complete_auth; it is never stored.
#pragma once
