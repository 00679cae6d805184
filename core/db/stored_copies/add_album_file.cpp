/*
 * Ties a file to an album by inserting a row and, for a local add, writes the journal entries, the
 * cover and the upload offers that go with it. The main function looks up the file row, inserts,
 * and leaves early when the pair exists or a row it needs is missing. The helpers work on the
 * connection it has locked and open no transaction of their own, so an error they give makes it
 * return and the guard undo the earlier writes. The new album file id links the steps: entries,
 * cover and offers carry it. Events go to the sink after the commit.
 */
#include "core/db/stored_copies/add_album_file.hpp"

#include "core/base/fatal.hpp"
#include "core/base/sink_log.hpp"
#include "core/base/try.hpp"
#include "core/command/group_command.hpp"
#include "core/db/queries/file_module_queries.hpp"
#include "core/db/queries/journal.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/sql_value.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>

namespace vantro_core::db::add_album_file {
namespace {

using command::GroupCommand;
using command::GroupCommandLog;

// Piece indexes are unsigned 16-bit numbers: no resolution has more pieces.
constexpr std::uint64_t max_pieces_per_resolution = std::numeric_limits<PieceIndex>::max() + 1ULL;

// The resolutions whose pieces a photo added here offers for upload, in
// offering order. The full resolution is never offered: peers derive it.
constexpr std::array<Resolution, 3> offered_resolutions{Resolution::Thumbnail, Resolution::Screen,
                                                        Resolution::Original};

// Serves both SetFileLocal and SetCover. The entry goes in as Executed because the change it
// describes is made in the same transaction, not left for later. The album's last activity moves
// up to the log's time; an album whose last activity is already later keeps it.
[[nodiscard]] std::expected<void, DbError> append_local_entry(Connection& connection, AlbumId album, const GroupCommandLog& log) {
    const auto inserted =
        VANTRO_TRY(common::insert_journal_entry(connection, log, album, JournalEntryStatus::Executed));
    sink_log::sink_log_expect(inserted);
    VANTRO_TRY_VOID(common::bump_album_last_activity(connection, album, log));
    return {};
}

// The new album file becomes the album's cover when it has none and the user
// may change it. True when it did.
[[nodiscard]] std::expected<bool, DbError> take_first_cover(Connection& connection, AlbumId album, std::int64_t album_file_id) {
    // The conditions sit in the update itself, so the count of changed rows is the answer: 1 when
    // the cover was set, 0 when the album has one or SetCover is forbidden. The flag
    // has_cover_photo decides, so an album with the flag set and a null cover id counts as having
    // a cover.
    auto updated = connection.execute(
        "update albums set cover_album_file_id = ?1, has_cover_photo = 1 where id = ?2 and has_cover_photo = 0 "
        "and not exists (select 1 from album_forbidden_commands where album_id = ?2 and command_kind = ?3)",
        album_file_id, album, CommandKind::SetCover);
    if (!updated) return environmental_or_impossible(updated.error(), "update albums cover failed");
    return *updated == 1;
}

// Writes a row per piece with if_recently_requested 0. Counts of 1 for the thumbnail, 3 for the
// original and none for the screen give 1 + 1 + 3 = 5 rows.
[[nodiscard]] std::expected<void, DbError> offer_pieces(Connection& connection, const FileRow& file, std::int64_t album_file_id) {
    auto statement = connection.prepare(
        "insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, piece_index) "
        "values (?1, ?2, 0, ?3)");
    if (!statement) impossible(fmt::format("insert recently_requested_pieces failed: {}", statement.error()));
    for (const Resolution resolution : offered_resolutions) {
        // The cap keeps each index within PieceIndex: without it, index 65536 would wrap to 0 in
        // the cast below. A count that is present and 0 yields no rows.
        const std::uint64_t count =
            std::min<std::uint64_t>(file.piece_counts.get(resolution).value_or(1), max_pieces_per_resolution);
        for (std::uint64_t index = 0; index < count; ++index) {
            // One prepared statement serves all the rows. SQLite refuses new bindings on a
            // statement that was stepped and not reset, so the reset comes before the bind; on the
            // first pass it has no effect.
            sqlite3_reset(statement->raw());
            auto inserted = [&]() -> std::expected<int, DbError> {
                auto bound = statement->bind_all(album_file_id, resolution, static_cast<PieceIndex>(index));
                if (!bound) return std::unexpected(std::move(bound).error());
                return statement->run();
            }();
            if (!inserted) {
                return environmental_or_impossible(inserted.error(), "insert recently_requested_pieces failed");
            }
        }
    }
    return {};
}

}  // namespace

[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> add_album_file(const front_dao::Dao& dao, AlbumId album,
                                                                   FileId file, const command::FileMeta& meta,
                                                                   std::optional<std::int64_t> author_id,
                                                                   Timestamp added_time, bool is_local_add) {
    auto locked = dao.conn.lock();
    Connection& connection = *locked;
    auto transaction = Transaction::begin(connection);
    if (!transaction) return environmental_or_impossible(std::move(transaction).error(), "begin add_album_file tx");

    // Returning without commit rolls the transaction back (the guard).
    const auto file_row = VANTRO_TRY(FileRow::select_by_id(connection, file));
    // Reading the row first answers an unknown file before anything is written. The row is kept
    // for its piece counts, which the offers need.
    if (!file_row) return std::optional<std::int64_t>{};

    auto insert = connection.prepare(insert_album_file_sql);
    if (!insert) impossible(fmt::format("can this happen ?! {}", insert.error()));
    auto inserted = query_inserted_album_file_id(*insert, file, album, meta, author_id, added_time);
    if (!inserted) {
        // The file was found above in this same transaction, so a foreign key refusal here stands
        // for an album that is gone. It is an expected outcome and gives none instead of an error.
        if (inserted.error().extended_code == SQLITE_CONSTRAINT_FOREIGNKEY) return std::optional<std::int64_t>{};
        return environmental_or_impossible(inserted.error(), "can this happen ?!");
    }
    // The insert succeeded as a statement but produced no id: the pair is already there. Its id
    // comes from a second query, and returning without a commit loses nothing, since no row was
    // written.
    if (!*inserted) {
        auto lookup = connection.prepare(conflicting_album_file_sql);
        if (!lookup) impossible(fmt::format("select the conflicting album_file failed: {}", lookup.error()));
        auto existing = query_conflicting_album_file_id(*lookup, file, album);
        if (!existing) return environmental_or_impossible(existing.error(), "select the conflicting album_file failed");
        return std::optional<std::int64_t>(*existing);
    }
    const std::int64_t album_file_id = **inserted;

    if (is_local_add) {
        VANTRO_TRY_VOID(append_local_entry(
            connection, album,
            GroupCommandLog{added_time, GroupCommand{GroupCommand::SetFileLocal{album_file_id}}, std::nullopt}));
        // The SetCover entry depends on the update having changed the album, so the journal tells
        // of no cover change that did not happen. It follows SetFileLocal, so the album file is
        // introduced before the entry that makes it the cover.
        if (VANTRO_TRY(take_first_cover(connection, album, album_file_id))) {
            VANTRO_TRY_VOID(append_local_entry(
                connection, album,
                GroupCommandLog{added_time, GroupCommand{GroupCommand::SetCover{album_file_id}}, std::nullopt}));
        }
        VANTRO_TRY_VOID(offer_pieces(connection, *file_row, album_file_id));
    }

    if (auto committed = transaction->commit(); !committed) {
        return environmental_or_impossible(std::move(committed).error(), "commit add_album_file");
    }

    // Raised after the commit, so a listener is not told of rows that a failed commit would have
    // undone.
    if (is_local_add) dao.sink->album_list_changed();
    dao.sink->album_content_changed(album);
    return std::optional<std::int64_t>(album_file_id);
}

}  // namespace vantro_core::db::add_album_file
