// Members' nicknames: a user's nickname in one album (members.nickname) and
// the user's default nickname (config.global_nickname), which every album
// where the user chose none carries.
//
// Every function here runs on a connection whose lock the caller holds,
// inside the caller's transaction where it writes more than one row; none
// takes the lock, begins or commits a transaction, or raises an event.
#pragma once

#include "core/base/event_sink.hpp"
#include "core/base/page_error.hpp"
#include "core/db/sqlite/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::db::common {

inline constexpr std::string_view default_nickname_needs_user_text =
    "changing the default nickname requires a signed-in user";
inline constexpr std::string_view nickname_needs_user_text = "setting a nickname requires a signed-in user";

// Inserts the member row of (album, user) with that nickname, or replaces the
// nickname of the existing row. Gives the changed-row count or the error.
[[nodiscard]] std::expected<int, DbError> upsert_member_nickname(Connection& connection, AlbumId album_id, std::int64_t user_id,
                                                   std::string_view nickname);

// upsert_member_nickname for callers that only need to know it failed: the
// error is given, for the caller to roll back its transaction or log it.
[[nodiscard]] std::expected<void, DbError> set_member_nickname(Connection& connection, AlbumId album_id,
                                                               std::int64_t user_id, std::string_view nickname);

// Makes `nickname` the default nickname. When it equals the stored one byte
// for byte nothing is written and no album is answered. Otherwise stores it
// and makes it the user's nickname in every album (master and archived ones
// included) where the user has no member row, no nickname, or still the
// previous default nickname; answers those albums in query order (the caller
// appends their SetNickname entries). Needs a signed-in user: without a user
// id it fails with default_nickname_needs_user_text (NotAllowed) and writes
// nothing. A failed write, and every failure that SQLite reports for a read
// (core/base/page_error.hpp), is given as a Database error (the caller rolls
// back); a value that does not read back stops the program.
[[nodiscard]] std::expected<std::vector<AlbumId>, PageError> set_global_nickname(Connection& connection,
                                                                                 std::string_view nickname);

// Gives a new album the user's default nickname: when one is stored and the
// user has no nickname in the album yet, sets it and appends a SetNickname
// entry to the album's journal. Without a default nickname nothing happens;
// with one but no signed-in user nothing is written and a Warn line says so.
// A failed write, and every failure that SQLite reports for a read, is given,
// for the caller to roll back; a value that does not read back stops the
// program.
[[nodiscard]] std::expected<void, DbError> apply_default_nickname(Connection& connection, AlbumId album_id);

}  // namespace vantro_core::db::common
