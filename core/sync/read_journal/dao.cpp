/*
 * Turns the choice of which journal entries to fetch, and the effects of each replayed entry, into
 * short SQLite statements. The reads form a chain: the album picked first gives its web id and
 * secret, then a batch of entry indexes, and an entry drops out of that selection once it has
 * content or its status is no longer Leeched. Writers lock the Dao's connection, and those that
 * raise events themselves let go of the lock first, by an inner block or a helper. Writers of a
 * single statement give back only environmental errors, while those with a transaction of their
 * own give back whatever error stopped it.
 */
#include "core/sync/read_journal/dao.hpp"

#include "core/base/log.hpp"
#include "core/base/sink_log.hpp"
#include "core/base/try.hpp"
#include "core/db/queries/albums.hpp"
#include "core/db/queries/files.hpp"
#include "core/db/queries/journal.hpp"
#include "core/db/queries/members.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/sync/unreadable_rows.hpp"

#include <fmt/format.h>

#include <tuple>
#include <utility>

namespace vantro_core::sync::read_journal::dao {

using db::Row;

// Counts placeholder rows per album, so an album with 7 of them is chosen before one with 3. The
// inner join drops entries whose album row is missing, and the web_id condition drops albums
// without a server id. The text is static: it is built once, on the first call, and reused
// afterwards.
[[nodiscard]] std::expected<std::optional<AlbumId>, db::DbError> album_with_most_leeched_entries(
    const db::SharedConnection& connection) {
    // An album whose row does not read was left aside (core/sync/unreadable_rows.hpp).
    static const std::string sql = "select je.album_id\n"
                                   "from journal_entries je\n"
                                   "join albums a on a.id = je.album_id\n"
                                   "where je.content is null and a.web_id is not null and je.status = ?1\n"
                                   "and " + not_set_aside("a.id", "albums") + "\n"
                                   "group by je.album_id\n"
                                   "order by count(*) desc\n"
                                   "limit 1";
    // Comes before the select, whose text holds the not_set_aside condition. If it fails, the
    // query is not run and the caller gets the error instead of an empty choice.
    if (auto prepared = prepare_unreadable_rows(connection); !prepared) return std::unexpected(std::move(prepared).error());
    return db::common::select_at_most_one_helper(connection, sql,
                                                 std::tuple{JournalEntryStatus::Leeched},
                                                 [](const Row& row) { return row.get<AlbumId>(0); });
}

// Does not repeat the web_id condition of the album choice: web_id is read as a plain integer
// while secret may be null, so pass an album that is known to have a web_id.
[[nodiscard]] std::expected<std::optional<AlbumKeys>, db::DbError> album_web_id_and_secret(const db::SharedConnection& connection,
                                                                             AlbumId album) {
    return db::common::select_at_most_one_helper(
        connection, "select web_id, secret from albums where id = ?1", std::tuple{album},
        [](const Row& row) -> std::expected<AlbumKeys, db::DbError> {
            // The reader keeps a failed column read to itself while both columns are fetched, so
            // keys may be handed out only after r.error() has been looked at.
            db::RowReader r(row);
            AlbumKeys keys{r.get<std::int64_t>(0), r.get<std::optional<crypto::AlbumSecret>>(1)};
            if (r.error()) return std::unexpected(*r.error());
            return keys;
        });
}

// Uses the same content and status conditions as album_with_most_leeched_entries, and the two must
// stay alike, or an album could be chosen that has no index to offer. With placeholders 1 to 250
// the first call gives 1 to 100; once those have been given content or another status, the next
// call gives 101 to 200.
[[nodiscard]] std::expected<std::vector<JournalIndex>, db::DbError> leeched_indexes(const db::SharedConnection& connection,
                                                                      AlbumId album) {
    return db::common::select_all_helper(connection,
                                         "select journal_index\n"
                                         "from journal_entries\n"
                                         "where album_id = ?1 and content is null and status = ?2\n"
                                         "order by journal_index asc\n"
                                         "limit 100",
                                         std::tuple{album, JournalEntryStatus::Leeched},
                                         [](const Row& row) { return row.get<JournalIndex>(0); });
}

// ---- Recording an entry's outcome ----------------------------------------------

namespace {

void log_here(const db::DbError& error) { log::warn(log_target, "Ignored error: {}", error); }

// Logs a failure here and hands it on.
std::unexpected<db::DbError> failed(db::DbError error) {
    // Logging comes first because the next line moves the error away.
    log_here(error);
    return std::unexpected(std::move(error));
}

// A "logged" statement: an environmental failure is handed on, so that the
// entry is read again after the pause; any other is logged as ignored.
template <typename T>
[[nodiscard]] std::expected<void, db::DbError> logged(const std::expected<T, db::DbError>& outcome) {
    // An environmental error leaves before sink_log and is not logged here. Any other error is
    // logged and turned into success, so the caller cannot tell it from a statement that worked.
    // The value of the outcome is not looked at either: an update that matches no row is a success
    // too.
    if (!outcome && outcome.error().is_environmental()) return std::unexpected(outcome.error());
    sink_log::sink_log(outcome);
    return {};
}

}  // namespace

[[nodiscard]] std::expected<void, db::DbError> set_entry_status(const Dao& dao, AlbumId album, JournalIndex index,
                                                  JournalEntryStatus status) {
    auto locked = dao.conn.lock();
    // The placeholders are numbered, and the arguments bind in order: album is ?1, index ?2 and
    // status ?3, although ?3 stands first in the text.
    auto updated = locked->execute("update journal_entries set status = ?3 where album_id = ?1 and journal_index = ?2",
                                   album, index, status);
    // Must stay ahead of sink_log_expect, after which the function reports success whatever the
    // outcome was, a wrong row count included.
    if (!updated && updated.error().is_environmental()) return std::unexpected(std::move(updated).error());
    sink_log::sink_log_expect(updated);
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> store_entry_content(const Dao& dao, AlbumId album, JournalIndex index,
                                                     const command::GroupCommandLog& log) {
    {
        // The lock is declared before the transaction, so on an early return the transaction is
        // destroyed first and rolls back while the connection is still locked. The block ends
        // before the sink is called.
        auto locked = dao.conn.lock();
        auto tx = db::Transaction::begin(*locked);
        if (!tx) return failed(std::move(tx).error());
        // Content and status change in one statement, so an entry never has its content while
        // still counting as Leeched.
        auto stored = locked->execute(
            "update journal_entries set content = ?3, status=?4 where album_id = ?1 and journal_index = ?2", album,
            index, log.to_json_text(), JournalEntryStatus::Executed);
        if (!stored) return failed(std::move(stored).error());
        // A row count other than one is only logged; the activity update, the commit and the event
        // still follow.
        sink_log::sink_log_expect(stored);
        // Works on the connection already locked, which puts it inside this transaction: if it
        // fails, the stored content is undone as well.
        if (auto bumped = db::common::bump_album_last_activity(*locked, album, log); !bumped) {
            return failed(std::move(bumped).error());
        }
        if (auto committed = tx->commit(); !committed) return failed(std::move(committed).error());
    }
    // Every stored entry may change what the album list shows (its order by
    // activity, a title, a cover), so the list is always re-read.
    if (dao.sink) dao.sink->album_list_changed();
    return {};
}

// ---- Effects of replayed commands ----------------------------------------------

[[nodiscard]] std::expected<void, db::DbError> add_member(const Dao& dao, AlbumId album, std::int64_t user_id) {
    auto locked = dao.conn.lock();
    // A conflict on the pair (album_id, user_id) is no error to SQLite, so applying the same entry
    // a second time succeeds and leaves the existing row untouched.
    return logged(locked->execute(
        "INSERT INTO members (album_id, user_id) VALUES (?1, ?2) ON CONFLICT(album_id, user_id) DO NOTHING", album,
        user_id));
}

[[nodiscard]] std::expected<std::optional<std::int64_t>, db::DbError> signed_in_user_id(const Dao& dao) {
    auto locked = dao.conn.lock();
    auto user = db::common::detail::query_first(*locked, "SELECT user_id FROM config", std::tuple{},
                                                [](const Row& row) { return row.get<std::optional<std::int64_t>>(0); });
    if (!user) return std::unexpected(std::move(user).error());
    // Two different absences become one answer: the outer optional is empty when config has no
    // row, the inner one when the row's user_id is null.
    return *user ? **user : std::nullopt;
}

// Gives the id of the album_files row, not that of the files row, which is what set_cover,
// set_description and apply_delete expect. The album condition matters because one file can be in
// several albums. There is no ordering, so if several rows match, whichever comes first is taken.
[[nodiscard]] std::expected<std::int64_t, db::DbError> album_file_id_by_fingerprint(const Dao& dao,
                                                                      const WebContentFingerprint& fingerprint,
                                                                      AlbumId album) {
    auto locked = dao.conn.lock();
    auto id = db::common::detail::query_first(*locked,
                                              "SELECT af.id FROM album_files af\n"
                                              "JOIN files f ON f.id = af.file_id\n"
                                              "WHERE f.web_content_fingerprint = ?1 AND af.album_id = ?2",
                                              std::tuple{fingerprint, album},
                                              [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!id) return std::unexpected(std::move(id).error());
    // The missing row becomes an error here, so a caller that must treat it apart from a failed
    // read has to check for no_row.
    if (!*id) return std::unexpected(db::DbError::no_row());
    return **id;
}

[[nodiscard]] std::expected<void, db::DbError> set_caption(const Dao& dao, AlbumId album, std::string_view caption) {
    {
        auto locked = dao.conn.lock();
        // Only an environmental error leaves the function here. After any other failure, or when
        // no album has this id, the events below are still raised.
        VANTRO_TRY_VOID(logged(locked->execute("UPDATE albums SET caption = ?1 WHERE id = ?2", caption, album)));
    }
    // The sink may be null; the caption is then stored all the same and only the events are left
    // out.
    if (dao.sink) {
        dao.sink->album_list_changed();
        dao.sink->album_content_changed(album);
    }
    return {};
}

namespace {

// Runs an update that returns the id of the album it concerns; no row is an error.
template <typename... Params>
[[nodiscard]] std::expected<AlbumId, db::DbError> update_returning_album(const Dao& dao, std::string_view sql,
                                                           const std::tuple<Params...>& params) {
    // The lock lasts until this helper returns, so its callers can raise events without holding
    // it. RETURNING lets the one statement both write and name the album, so no other command can
    // come between the two.
    auto locked = dao.conn.lock();
    auto album =
        db::common::detail::query_first(*locked, sql, params, [](const Row& row) { return row.get<AlbumId>(0); });
    if (!album) return std::unexpected(std::move(album).error());
    if (!*album) return std::unexpected(db::DbError::no_row());
    return **album;
}

}  // namespace

[[nodiscard]] std::expected<void, db::DbError> set_cover(const Dao& dao, std::int64_t album_file_id) {
    // The id is used twice, as the new cover and to find the album that holds it: album file 7 in
    // album 3 makes 7 the cover of album 3 and returns 3. If the album file is gone, the subquery
    // gives null, no album matches and the helper answers with no_row.
    auto album = update_returning_album(dao,
                                        "UPDATE albums SET cover_album_file_id = ?1, has_cover_photo = 1 WHERE id = "
                                        "(SELECT album_id FROM album_files WHERE id = ?1) RETURNING id",
                                        std::tuple{album_file_id});
    // An environmental error is both logged and given back. Any other, a missing row included,
    // ends as success without events, so the replay can go on to the next command.
    if (!album) {
        log_here(album.error());
        if (album.error().is_environmental()) return std::unexpected(std::move(album).error());
        return {};
    }
    if (dao.sink) {
        dao.sink->album_list_changed();
        dao.sink->album_content_changed(*album);
    }
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> set_description(const Dao& dao, std::int64_t album_file_id,
                                                 const std::optional<std::string>& description) {
    // An empty optional is bound as SQL null, which is how the description is cleared; an empty
    // string is stored as an empty string.
    auto album = update_returning_album(dao, "UPDATE album_files SET description = ?1 WHERE id = ?2 RETURNING album_id",
                                        std::tuple{description, album_file_id});
    if (!album) {
        log_here(album.error());
        if (album.error().is_environmental()) return std::unexpected(std::move(album).error());
        return {};
    }
    if (dao.sink) dao.sink->album_content_changed(*album);
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> apply_delete(const Dao& dao, std::int64_t album_file_id) {
    // Declared outside the block because the event needs the album after the lock is released and
    // the row has been deleted.
    AlbumId album = 0;
    {
        auto locked = dao.conn.lock();
        auto tx = db::Transaction::begin(*locked);
        if (!tx) return failed(std::move(tx).error());
        // The row is read before the delete because its album_id and file_id are still needed
        // afterwards.
        auto album_file = db::AlbumFileRow::try_select_by_id(*locked, album_file_id);
        if (!album_file) return failed(std::move(album_file).error());
        if (!*album_file) return {};  // already gone; the guard rolls back
        album = (*album_file)->album_id;
        auto removed = locked->execute("delete from album_files where id = ?1", album_file_id);
        if (!removed) return failed(std::move(removed).error());
        sink_log::sink_log_expect(removed);
        // Has to follow the delete, so that pruning looks at a database in which this album file
        // no longer refers to the file.
        if (auto pruned = db::common::try_prune_file(*locked, (*album_file)->file_id); !pruned) {
            log::warn(log_target, "Ignored error: {}", pruned.error());
            // The prune error wraps a DbError, so it does not go through failed: the whole of it
            // is logged, and only the inner DbError is given back.
            return std::unexpected(std::move(pruned).error().error);
        }
        if (auto committed = tx->commit(); !committed) return failed(std::move(committed).error());
    }
    // The photo went away from the album on the page too.
    if (dao.sink) dao.sink->album_content_changed(album);
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> set_member_nickname(const Dao& dao, AlbumId album, std::int64_t user_id,
                                                     std::string_view nickname) {
    auto locked = dao.conn.lock();
    return logged(db::common::set_member_nickname(*locked, album, user_id, nickname));
}

[[nodiscard]] std::expected<void, db::DbError> set_global_nickname(const Dao& dao, std::string_view nickname) {
    auto locked = dao.conn.lock();
    // There is no where clause, so the update reaches every row of config, which signed_in_user_id
    // reads as a table with a single row. If config is empty, nothing changes and the call still
    // succeeds.
    return logged(locked->execute("update config set global_nickname = ?1", nickname));
}

[[nodiscard]] std::expected<void, db::DbError> set_eco_mode(const Dao& dao, AlbumId album, bool value) {
    auto locked = dao.conn.lock();
    return logged(locked->execute("UPDATE albums SET eco_mode = ?1 WHERE id = ?2", value, album));
}

// Looks the album up by its server id, not its local one. An id that matches no local album
// changes nothing, yet album_list_changed is still raised.
[[nodiscard]] std::expected<void, db::DbError> set_album_mode_by_web_id(const Dao& dao, std::int64_t web_id, bool archived) {
    {
        auto locked = dao.conn.lock();
        // The former mode is not consulted: false sets Filesystem whatever the album was before.
        VANTRO_TRY_VOID(logged(locked->execute("UPDATE albums SET mode = ?1 WHERE web_id = ?2",
                                               archived ? AlbumMode::Archived : AlbumMode::Filesystem, web_id)));
    }
    if (dao.sink) dao.sink->album_list_changed();
    return {};
}

[[nodiscard]] std::expected<AlbumId, db::DbError> join_album_recovering(const Dao& dao, std::int64_t web_id,
                                                          std::optional<crypto::AlbumSecret> secret,
                                                          Timestamp join_time) {
    // No lock is taken here, since join_album is given the shared connection and the sink and does
    // its own locking and notifying. The secret is moved into the call and must not be used after
    // it.
    return db::common::join_album(dao.conn, dao.sink, std::string(recovering_caption), web_id, std::move(secret),
                                  /*has_cover_photo=*/true, /*is_encrypted=*/false, join_time);
}

[[nodiscard]] std::expected<void, db::DbError> set_encrypted(const Dao& dao, AlbumId album, bool value) {
    auto locked = dao.conn.lock();
    return logged(locked->execute("UPDATE albums SET is_encrypted = ?1 WHERE id = ?2", value, album));
}

// The id and the name of an organisation are written by separate calls, each with its own lock, so
// a reader in between can see the new id beside the old name.
[[nodiscard]] std::expected<void, db::DbError> set_organisation(const Dao& dao, AlbumId album, std::int64_t organisation_id) {
    auto locked = dao.conn.lock();
    return logged(locked->execute("UPDATE albums SET organisation_id = ?1 WHERE id = ?2", organisation_id, album));
}

[[nodiscard]] std::expected<void, db::DbError> set_organisation_name(const Dao& dao, AlbumId album, std::string_view name) {
    auto locked = dao.conn.lock();
    return logged(locked->execute("UPDATE albums SET organisation_name = ?1 WHERE id = ?2", name, album));
}

[[nodiscard]] std::expected<void, db::DbError> set_forbidden_commands(const Dao& dao, AlbumId album,
                                                        std::span<const CommandKind> kinds) {
    {
        auto locked = dao.conn.lock();
        auto tx = db::Transaction::begin(*locked);
        if (!tx) return failed(std::move(tx).error());
        // A refused statement undoes the whole replacement: a restriction
        // half written, or cleared without its new kinds, would lift it.
        if (auto cleared = locked->execute("DELETE FROM album_forbidden_commands WHERE album_id = ?1", album);
            !cleared) {
            return failed(std::move(cleared).error());
        }
        // For the kinds A, B, A three inserts run and two rows remain. With no kinds the loop is
        // skipped and the delete alone is committed.
        for (const CommandKind kind : kinds) {
            // In SQLite, OR IGNORE skips a row that breaks a uniqueness, NOT NULL or CHECK rule
            // without an error. A foreign key violation still fails, and then the delete above is
            // rolled back too.
            auto inserted = locked->execute(
                "INSERT OR IGNORE INTO album_forbidden_commands (album_id, command_kind) VALUES (?1, ?2)", album, kind);
            if (!inserted) return failed(std::move(inserted).error());
        }
        // Nothing is kept without this commit. It must succeed before the event, so that a
        // listener that reads the list again finds the new kinds.
        if (auto committed = tx->commit(); !committed) return failed(std::move(committed).error());
    }
    if (dao.sink) dao.sink->album_list_changed();
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> schedule_album_file_pieces(const Dao& dao, std::int64_t album_file_id,
                                                            Resolution resolution) {
    // No event follows, so the lock can last to the end of the function instead of needing an
    // inner block.
    auto locked = dao.conn.lock();
    auto tx = db::Transaction::begin(*locked);
    if (!tx) return failed(std::move(tx).error());
    // Read inside the transaction and under the same lock as the scheduling, so the file_id used
    // below still belongs to this album file.
    auto album_file = db::AlbumFileRow::try_select_by_id(*locked, album_file_id);
    if (!album_file) return failed(std::move(album_file).error());
    if (!*album_file) return {};  // gone meanwhile; the guard rolls back
    // Pieces are scheduled for the file, not for the album file, so the request concerns every
    // album file that shares it.
    if (auto scheduled = db::common::schedule_resolution_pieces(*locked, (*album_file)->file_id, resolution);
        !scheduled) {
        return failed(std::move(scheduled).error());
    }
    if (auto committed = tx->commit(); !committed) return failed(std::move(committed).error());
    return {};
}

}  // namespace vantro_core::sync::read_journal::dao
