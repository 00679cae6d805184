/*
 * Holds the SQL behind a poll: the lowest cursor chooses where the request starts, the news is
 * written piece by piece, and raising the album's cursor comes last. That cursor is the state
 * linking one poll to the next, since raising it can change what the next minimum read gives.
 * Statements that take the lock here hold it until their function or loop run ends.
 */
#include "core/sync/poll_server/dao.hpp"

#include "core/base/fatal.hpp"
#include "core/base/try.hpp"
#include "core/db/queries/journal.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"

namespace vantro_core::sync::poll_server::dao {

using db::Row;

[[nodiscard]] std::expected<std::optional<std::int64_t>, db::DbError> poll_cursor(const db::SharedConnection& connection) {
    // The aggregate always gives one row; its value is NULL when no album is online.
    auto cursor = VANTRO_TRY(db::common::select_at_most_one_helper(
        connection, "select min(sync_cursor) from albums where web_id is not null", std::tuple{},
        [](const Row& row) { return row.get<std::optional<std::int64_t>>(0); }));
    // Two optionals are folded into one: the outer says whether a row came back, the inner whether
    // its value was NULL. Online albums at 40 and 25 give 25.
    return cursor ? *cursor : std::nullopt;
}

[[nodiscard]] std::expected<std::int64_t, db::DbError> poll_interval(const db::SharedConnection& connection) {
    auto interval = VANTRO_TRY(
        db::common::select_at_most_one_helper(connection, "select poll_server_interval from config", std::tuple{},
                                              [](const Row& row) { return row.get<std::int64_t>(0); }));
    // A failed read has already returned above, so an empty value here means that config has no
    // row.
    if (!interval) impossible("config holds this value");
    return *interval;
}

[[nodiscard]] std::expected<void, db::DbError> record_journal_length(const db::SharedConnection& connection,
                                                                     AlbumId album, std::int32_t journal_entry_count) {
    // Bounded runs, each one transaction under one hold of the lock, so other
    // writers get the database in between; until the last run has committed
    // the caller must not move the album's cursor past these entries: the
    // service does not name them again for a later cursor.
    for (;;) {
        // Declared before the transaction and inside the loop, so each run destroys its
        // transaction first and then releases the lock.
        auto locked = connection.lock();
        auto tx = VANTRO_TRY(db::Transaction::begin(*locked));
        const bool complete = VANTRO_TRY(db::common::try_insert_leeching_entries(*locked, album, journal_entry_count));
        VANTRO_TRY_VOID(tx.commit());
        // Looked at only after the commit, so success is never reported for rows that are not yet
        // stored; false starts another run.
        if (complete) return {};
    }
}

[[nodiscard]] std::expected<int, db::DbError> add_requested_piece(const db::SharedConnection& connection,
                                                                  AlbumId album,
                                                                  const client::FileResolutionPieceDto& piece) {
    auto locked = connection.lock();
    // The row comes from a select, so an album without a matching file inserts nothing and is no
    // error. The parameter numbers follow the argument order, not their place in the text: ?4 is
    // the piece index although it appears second.
    return locked->execute(
        "insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, piece_index) "
        "select album_files.id, ?1, 1, ?4 from album_files join files on files.id = album_files.file_id "
        "where files.web_content_fingerprint = ?2 and album_files.album_id = ?3 "
        "on conflict do nothing",
        piece.resolution, piece.content_fingerprint, album, piece.piece_index);
}

[[nodiscard]] std::expected<void, db::common::InsertTicketsError> insert_download_ticket(
    const db::SharedConnection& connection, AlbumId album, client::TransferTicket ticket) {
    // The insert helper takes a list, so the single ticket is moved into a vector of one.
    std::vector<client::TransferTicket> tickets;
    tickets.push_back(std::move(ticket));
    return db::common::try_insert_transfer_tickets(connection, album, std::move(tickets), TransferTicketType::Download);
}

[[nodiscard]] std::expected<void, db::DbError> forget_requested_pieces(const db::SharedConnection& connection,
                                                                       AlbumId album,
                                                                       const client::TransferTicket& ticket) {
    // Both the ticket's files and its resolution are passed on, and the helper's success value is
    // dropped: the caller learns only whether the delete failed.
    VANTRO_TRY(db::common::try_delete_recently_requested_piece(connection, album, ticket.files, ticket.resolution));
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> advance_sync_cursor(const db::SharedConnection& connection,
                                                                   AlbumId album, std::int64_t cursor) {
    auto locked = connection.lock();
    // The comparison keeps the cursor from going back: with 50 stored, 40 changes nothing and 60
    // is written. Updating no row, as for an unknown album, still counts as success.
    VANTRO_TRY_VOID(
        locked->execute("update albums set sync_cursor=?1 where id=?2 and sync_cursor<?1", cursor, album));
    return {};
}

}  // namespace vantro_core::sync::poll_server::dao
