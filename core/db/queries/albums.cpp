/*
 * Joins online albums and reads single album rows. A join first looks for the album by its web id:
 * a known one is only put back into filesystem mode, an unknown one is inserted and given the
 * default nickname. join_album wraps this in a lock and a transaction and announces the change to
 * the sink after the commit, while join_album_on_connection leaves both the transaction and the
 * event to its caller. Reads come in two forms that differ only in how they treat a database
 * error.
 */
#include "core/db/queries/albums.hpp"

#include "core/base/fatal.hpp"
#include "core/base/try.hpp"
#include "core/db/queries/members.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"

#include <fmt/format.h>

#include <tuple>

namespace vantro_core::db::common {

// Needs an open transaction from the caller: a failure after the insert returns an error with the
// new row still pending, and only a rollback removes it.
[[nodiscard]] std::expected<JoinedAlbum, DbError> join_album_on_connection(Connection& connection, std::string caption,
                                                                      std::int64_t web_id,
                                                                      std::optional<crypto::AlbumSecret> secret,
                                                                      bool has_cover_photo, bool is_encrypted,
                                                                      Timestamp join_time) {
    // The update is also the lookup, as RETURNING gives the id only if a row matched. For a known
    // album the mode alone changes; the caption, secret, cover and encryption arguments go unused.
    auto known = detail::query_first(connection, "UPDATE albums SET mode = ?1 WHERE web_id = ?2 RETURNING id",
                                     std::tuple{AlbumMode::Filesystem, web_id},
                                     [](const Row& row) { return row.get<AlbumId>(0); });
    // A failed lookup is given rather than taken for "not known": the insert
    // would then fail on the known group id with a text that hides the cause.
    if (!known) return std::unexpected(std::move(known).error());
    if (*known) return JoinedAlbum{**known, false};

    // Parameter ?8 is used twice, so the last activity starts out equal to the join time. The sync
    // cursor starts at 0.
    auto inserted = detail::query_first(
        connection,
        "insert into albums (caption, last_opened, sync_cursor, secret, mode, web_id, is_encrypted, join_time, "
        "last_activity, has_cover_photo) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9) RETURNING id",
        std::tuple{caption, now_utc(), std::int64_t{0}, secret, AlbumMode::Filesystem, web_id, is_encrypted,
                   join_time, has_cover_photo},
        [](const Row& row) { return row.get<AlbumId>(0); });
    if (!inserted) return reported_or_impossible(std::move(inserted).error(), "Create will not fail");
    // An insert that succeeds returns its row, so an empty answer here breaks an assumption and is
    // not reported as an ordinary error.
    if (!*inserted) impossible(fmt::format("Create will not fail: {}", DbError::no_row()));
    const AlbumId album_id = **inserted;
    if (auto nickname = apply_default_nickname(connection, album_id); !nickname) {
        return reported_or_impossible(std::move(nickname).error(), "apply the default nickname");
    }
    return JoinedAlbum{album_id, true};
}

[[nodiscard]] std::expected<AlbumId, DbError> join_album(const SharedConnection& connection, const SharedEventSink& sink,
                                           std::string caption, std::int64_t web_id,
                                           std::optional<crypto::AlbumSecret> secret, bool has_cover_photo,
                                           bool is_encrypted, Timestamp join_time) {
    JoinedAlbum joined;
    {
        // The lock is taken before the transaction and declared first, so the transaction ends
        // while the connection is still held.
        auto locked = connection.lock();
        auto tx = Transaction::begin(*locked);
        if (!tx) return environmental_or_impossible(std::move(tx).error(), "begin join_album tx");
        // On an error this returns at once, before the commit and before any event.
        joined = VANTRO_TRY(join_album_on_connection(*locked, std::move(caption), web_id, std::move(secret),
                                                     has_cover_photo, is_encrypted, join_time));
        // Both announcements come after this check, so listeners never hear of a join that was not
        // committed.
        if (auto committed = tx->commit(); !committed) {
            return environmental_or_impossible(std::move(committed).error(), "commit join_album");
        }
        if (!joined.created && sink) sink->album_list_changed();
    }
    if (joined.created && sink) sink->album_list_changed();
    return joined.id;
}

// An album that does not exist is an empty optional, not an error. Use try_get_album to receive
// every query error unchanged.
[[nodiscard]] std::expected<std::optional<AlbumRow>, DbError> get_album(const SharedConnection& connection,
                                                                        AlbumId album_id) {
    auto row = try_get_album(connection, album_id);
    if (!row) return environmental_or_impossible(std::move(row).error(), "select albums failed");
    return std::move(*row);
}

[[nodiscard]] std::expected<std::optional<AlbumRow>, DbError> try_get_album(const SharedConnection& connection, AlbumId album_id) {
    // Built on the first call and then reused, as the column list does not change.
    static const std::string sql = fmt::format("select {} from albums where id = ?1", AlbumRow::columns);
    auto locked = connection.lock();
    // from_row stops the program on an unreadable column, so the error in this result can come
    // only from the query.
    return detail::query_first(*locked, sql, std::tuple{album_id},
                               [](const Row& r) -> std::expected<AlbumRow, DbError> { return AlbumRow::from_row(r); });
}

}  // namespace vantro_core::db::common
