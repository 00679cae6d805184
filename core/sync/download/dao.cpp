/*
 * Keeps the download state in the database: wanted and stored pieces in file_pieces, transfer
 * tickets, and the keys of files. A piece starts as a row without a payload;
 * store_pieces_and_delete_ticket fills it in, first_complete_resolution finds a resolution with
 * nothing left to fetch, and piece_payloads returns its bytes. The rows can then be deleted, or
 * replaced by new wanted ones when the resolution has to be fetched again. Both of those readers
 * set aside a row they cannot read, and a resolution with such a row no longer counts as complete.
 */
#include "core/sync/download/dao.hpp"

#include "core/db/queries/files.hpp"
#include "core/db/queries/tickets.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/sync/next_ticket.hpp"
#include "core/sync/unreadable_rows.hpp"

#include <algorithm>

namespace vantro_core::sync::download::dao {

using db::Row;

// With pieces 0 and 1 stored and 2 wanted, the inner select finds piece 2 for either stored row,
// and the resolution is not returned. Once 2 is stored, any of the three rows may stand for it, as
// the answer carries just the file and the resolution.
[[nodiscard]] std::expected<std::optional<FileResolution>, db::DbError> first_complete_resolution(
    const db::SharedConnection& connection) {
    // A complete resolution has a stored piece and no wanted one. Held pieces
    // are found through the request-time index (a stored piece has no request
    // time, by the table's check), so the look stays cheap however many pieces
    // are wanted; grouping every row would read them all on each idle pass.
    // A resolution with a piece that did not read (left aside,
    // core/sync/unreadable_rows.hpp) is never complete.
    static const std::string sql =
        "select fp.id, fp.file_id, fp.resolution\n"
        "from file_pieces fp\n"
        "where fp.last_request_time is null and fp.payload is not null\n"
        "and not exists (\n"
        "select 1 from file_pieces wanted\n"
        "where wanted.file_id = fp.file_id and wanted.resolution = fp.resolution\n"
        "and (wanted.payload is null or not " + not_set_aside("wanted.id", "file_pieces") + ")\n"
        ")\n"
        "limit 1";
    if (auto prepared = prepare_unreadable_rows(connection); !prepared) return std::unexpected(std::move(prepared).error());
    // Known once the id has been read; if the id itself fails, there is no row to name and the
    // plain error goes out.
    std::optional<std::int64_t> unreadable;
    auto found = db::common::select_at_most_one_helper(
        connection, sql, std::tuple{}, [&](const Row& row) -> std::expected<FileResolution, db::DbError> {
            db::RowReader r(row);
            const auto id = r.get<std::int64_t>(0);
            if (r.error()) return std::unexpected(*r.error());
            FileResolution complete{r.get<FileId>(1), r.get<Resolution>(2)};
            if (r.error()) {
                unreadable = id;
                return std::unexpected(*r.error());
            }
            return complete;
        });
    // The inner select also matches the row it starts from, so setting this one piece aside takes
    // its whole resolution out of later answers. The next call can then reach another resolution
    // instead of failing on the same row.
    if (!found && unreadable && db::common::detail::is_unreadable_data(found.error())) {
        return std::unexpected(set_aside(connection, "file_pieces", *unreadable, std::move(found).error()));
    }
    return found;
}

// Rows come in no promised order, so a caller that joins the bytes must go by the piece index.
// Wanted pieces are left out without notice: whether the resolution is complete has to be settled
// beforehand. With nothing stored the result is empty, not an error.
[[nodiscard]] std::expected<std::vector<PiecePayload>, db::DbError> piece_payloads(const db::SharedConnection& connection,
                                                                     FileId file, Resolution resolution) {
    if (auto prepared = prepare_unreadable_rows(connection); !prepared) return std::unexpected(std::move(prepared).error());
    std::optional<std::int64_t> unreadable;
    // Rows set aside earlier are not filtered here; dropping them would give a list with a hole in
    // it that looks like a full one.
    auto pieces = db::common::select_all_helper(
        connection,
        "select id, piece_index, payload\n"
        "from file_pieces\n"
        "where file_id = ?1 and resolution = ?2 and payload is not null",
        std::tuple{file, resolution}, [&](const Row& row) -> std::expected<PiecePayload, db::DbError> {
            db::RowReader r(row);
            const auto id = r.get<std::int64_t>(0);
            if (r.error()) return std::unexpected(*r.error());
            PiecePayload piece{r.get<PieceIndex>(1), r.get<std::vector<std::uint8_t>>(2)};
            if (r.error()) {
                unreadable = id;
                return std::unexpected(*r.error());
            }
            return piece;
        });
    // Sets aside the row whose columns failed, which also keeps first_complete_resolution from
    // offering this resolution again.
    if (!pieces && unreadable && db::common::detail::is_unreadable_data(pieces.error())) {
        return std::unexpected(set_aside(connection, "file_pieces", *unreadable, std::move(pieces).error()));
    }
    return pieces;
}

[[nodiscard]] std::expected<std::optional<FileIdAndKey>, db::DbError> file_id_and_key(
    const db::SharedConnection& connection, const WebContentFingerprint& fingerprint) {
    // The key is read as bytes of any length: a key of another length marks
    // the file as unknown here rather than stopping the program.
    auto found = db::common::select_at_most_one_helper(
        connection, db::common::file_id_and_key_by_fingerprint_sql, std::tuple{fingerprint},
        [](const Row& row) -> std::expected<std::pair<FileId, std::vector<std::uint8_t>>, db::DbError> {
            db::RowReader r(row);
            std::pair<FileId, std::vector<std::uint8_t>> read{r.get<FileId>(0), r.get<std::vector<std::uint8_t>>(1)};
            if (r.error()) return std::unexpected(*r.error());
            return read;
        });
    if (!found) return std::unexpected(std::move(found).error());
    // No file for the fingerprint and a key of the wrong length give the same answer, an empty
    // optional.
    if (!*found || (*found)->second.size() != Checksum{}.bytes.size()) return std::nullopt;
    FileIdAndKey file{(*found)->first, {}};
    // The target is a fixed array and the copy writes as many bytes as the source has, so it
    // relies on the length check above.
    std::ranges::copy((*found)->second, file.key.bytes.begin());
    return file;
}

[[nodiscard]] std::expected<std::optional<db::TransferTicketRow>, db::DbError> next_download_ticket(
    const db::SharedConnection& connection) {
    return next_transfer_ticket(connection, TransferTicketType::Download);
}

// An empty optional means there is no such album, which a caller can tell apart from a failed
// query.
[[nodiscard]] std::expected<std::optional<AlbumMode>, db::DbError> album_mode(const db::SharedConnection& connection,
                                                                              AlbumId album) {
    return db::common::select_at_most_one_helper(connection, "select mode from albums where id = ?1", std::tuple{album},
                                                 [](const Row& row) { return row.get<AlbumMode>(0); });
}

// False covers two states: the piece is stored already, or it has no row at all, for instance
// after delete_resolution_pieces.
[[nodiscard]] std::expected<bool, db::DbError> is_piece_wanted(const db::SharedConnection& connection, FileId file,
                                                               Resolution resolution, PieceIndex piece_index) {
    auto found = db::common::select_at_most_one_helper(
        connection,
        "select 1 from file_pieces\n"
        "where file_id = ?1 and resolution = ?2 and payload is null and piece_index = ?3",
        std::tuple{file, resolution, piece_index}, [](const Row&) { return true; });
    if (!found) return std::unexpected(std::move(found).error());
    return found->has_value();
}

// Ascending by index. An empty list alone does not prove a complete resolution, since one without
// any rows gives the same.
[[nodiscard]] std::expected<std::vector<PieceIndex>, db::DbError> wanted_piece_indexes(
    const db::SharedConnection& connection, FileId file, Resolution resolution) {
    return db::common::select_all_helper(connection,
                                         "select piece_index from file_pieces\n"
                                         "where file_id = ?1 and resolution = ?2 and payload is null\n"
                                         "order by piece_index",
                                         std::tuple{file, resolution},
                                         [](const Row& row) { return row.get<PieceIndex>(0); });
}

[[nodiscard]] std::expected<void, db::DbError> delete_ticket(const db::SharedConnection& connection,
                                                             std::int64_t ticket_id) {
    auto locked = connection.lock();
    // The number of deleted rows is not looked at, so a ticket that is already gone counts as
    // success.
    auto deleted = locked->execute("delete from transfer_tickets where id = ?1", ticket_id);
    if (!deleted) return std::unexpected(std::move(deleted).error());
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> mark_ticket_corrupted(const db::SharedConnection& connection,
                                                                     std::int64_t ticket_id) {
    auto locked = connection.lock();
    // The row stays, but under a type other than the one next_download_ticket asks for.
    auto marked = locked->execute("update transfer_tickets set type = ?1 where id = ?2",
                                  TransferTicketType::CorruptedDownload, ticket_id);
    if (!marked) return std::unexpected(std::move(marked).error());
    return {};
}

// The answers line up with the given pieces by position: a wanted piece followed by one already
// stored gives {true, false}. Pieces and ticket change in one transaction, so the ticket cannot
// vanish while its pieces are lost.
[[nodiscard]] std::expected<std::vector<bool>, db::DbError> store_pieces_and_delete_ticket(
    const db::SharedConnection& connection, std::span<const ArrivedPiece> pieces, std::int64_t ticket_id) {
    auto locked = connection.lock();
    auto transaction = VANTRO_TRY(db::Transaction::begin(*locked));
    std::vector<bool> stored;
    stored.reserve(pieces.size());
    for (const auto& piece : pieces) {
        // The condition on the payload lets the first arrival win: a piece given twice in one call
        // is stored once and answers true, then false. The request time has to be cleared in the
        // same statement, because the table's check forbids it beside a payload.
        const int changed = VANTRO_TRY(locked->execute(
            "update file_pieces set payload = ?4, last_request_time = null, request_count = null\n"
            "where file_id = ?1 and resolution = ?2 and piece_index = ?3 and payload is null",
            piece.file, piece.resolution, piece.piece_index, db::BorrowedBlob{piece.plaintext}));
        stored.push_back(changed > 0);
    }
    // The ticket goes even if none of its pieces was still wanted.
    VANTRO_TRY_VOID(locked->execute("delete from transfer_tickets where id = ?1", ticket_id));
    // An error in any statement above returns before this point, and the transaction is rolled
    // back.
    VANTRO_TRY_VOID(transaction.commit());
    return stored;
}

// Returns the key's bytes as stored, with no check of their length, unlike file_id_and_key; a
// caller that needs a fixed size must check it. Empty when the file has no row.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, db::DbError> file_key(
    const db::SharedConnection& connection, FileId file) {
    return db::common::select_at_most_one_helper(connection, "select key from files where id = ?1", std::tuple{file},
                                                 [](const Row& row) { return row.get<std::vector<std::uint8_t>>(0); });
}

[[nodiscard]] std::expected<void, db::DbError> delete_resolution_pieces(const db::SharedConnection& connection,
                                                                        FileId file, Resolution resolution) {
    auto locked = connection.lock();
    // Removes stored and wanted pieces alike. A single statement needs no transaction of its own.
    VANTRO_TRY_VOID(
        locked->execute("delete from file_pieces where file_id = ?1 and resolution = ?2", file, resolution));
    return {};
}

// Starts a resolution over: stored payloads are thrown away and every piece becomes wanted again.
// The three steps share one transaction, so a failure midway leaves the old pieces in place rather
// than a resolution without rows.
[[nodiscard]] std::expected<void, db::DbError> reschedule_resolution_pieces(const db::SharedConnection& connection,
                                                                            FileId file, Resolution resolution,
                                                                            Timestamp now) {
    auto locked = connection.lock();
    auto transaction = VANTRO_TRY(db::Transaction::begin(*locked));
    // Has to come first: run after the scheduling, it would delete the new rows too.
    VANTRO_TRY_VOID(
        locked->execute("delete from file_pieces where file_id = ?1 and resolution = ?2", file, resolution));
    VANTRO_TRY_VOID(db::common::schedule_resolution_pieces(*locked, file, resolution));
    // Marks the new pieces as requested at now. The count is raised from what scheduling put
    // there, and it must be a number, since null + 1 stays null in SQL.
    VANTRO_TRY_VOID(locked->execute(
        "update file_pieces set last_request_time = ?3, request_count = request_count + 1\n"
        "where file_id = ?1 and resolution = ?2 and payload is null",
        file, resolution, now));
    VANTRO_TRY_VOID(transaction.commit());
    return {};
}

}  // namespace vantro_core::sync::download::dao
