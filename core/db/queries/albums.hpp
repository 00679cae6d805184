// Albums joined by their server group id, and one album's row.
#pragma once

#include "core/base/event_sink.hpp"
#include "core/base/timestamp.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace vantro_core::db::common {

// Joins the album whose server group id is `web_id` and answers its local id.
// A known album (any mode) only becomes a filesystem album again, everything
// else of it unchanged. Otherwise a new filesystem album is inserted (caption,
// secret, flags as given; join time and last activity `join_time`; last
// opened now) and given the user's default nickname (members.hpp).
// Lookup and insert run in one transaction under one lock period, so two
// joins of one group id at once both answer the same album. Raises
// album_list_changed once: with the lock held for a known album, after
// releasing it for a new one. An environmental failure (core/base/db_error.hpp),
// and any failure of the lookup or insert that SQLite reports, rolls back and
// is given; any other failed begin or commit stops the program ("begin
// join_album tx", "commit join_album").
[[nodiscard]] std::expected<AlbumId, DbError> join_album(const SharedConnection& connection, const SharedEventSink& sink,
                                           std::string caption, std::int64_t web_id,
                                           std::optional<crypto::AlbumSecret> secret, bool has_cover_photo,
                                           bool is_encrypted, Timestamp join_time);

// What join_album_on_connection did: the local album, and whether it was
// inserted (false: a known album became a filesystem album again).
struct JoinedAlbum {
    AlbumId id = 0;
    bool created = false;
};

// The lookup, insert and default nickname of join_album, on a connection
// whose lock the caller holds, inside the caller's transaction (so that what
// the caller writes with the join stands or falls with it). Raises no event.
// Every failure that SQLite reports is given, for the caller to roll back (a
// page join answers it, core/base/page_error.hpp); a value that does not
// read back stops ("Create will not fail", "apply the default nickname").
[[nodiscard]] std::expected<JoinedAlbum, DbError> join_album_on_connection(Connection& connection, std::string caption,
                                                                      std::int64_t web_id,
                                                                      std::optional<crypto::AlbumSecret> secret,
                                                                      bool has_cover_photo, bool is_encrypted,
                                                                      Timestamp join_time);

// The album's row, or none. Takes the lock. An environmental failure (core/base/db_error.hpp)
// is given; any other failure stops the program ("select albums failed").
[[nodiscard]] std::expected<std::optional<AlbumRow>, DbError> get_album(const SharedConnection& connection,
                                                                        AlbumId album_id);

// get_album that gives every database failure to the caller, a row that
// does not read back included, instead of stopping the program.
[[nodiscard]] std::expected<std::optional<AlbumRow>, DbError> try_get_album(const SharedConnection& connection, AlbumId album_id);

}  // namespace vantro_core::db::common
