/*
 * Finds the missing pieces that are due and records what asking for them leaves behind.
 * last_request_time ties the functions together: pieces_to_request filters and sorts by it, and
 * stamp_request moves it to the given time, so a stamped piece stays out of the list until the
 * caller's cutoff has passed that time. insert_download_ticket touches no piece; it only hands a
 * ticket on to be stored.
 */
#include "core/sync/request_file/dao.hpp"

#include "core/db/schema/models.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/sync/unreadable_rows.hpp"

#include <optional>
#include <string>

namespace vantro_core::sync::request_file::dao {

// The album joins give one row per album, which the grouping folds into one per piece: a file in
// albums with web ids 7 and 9 gives one row with "7,9". The grouping can leave out the resolution
// because the not exists part drops a piece while its file misses a higher quality. With qualities
// 1 and 3 both missing, only the pieces of 3 are listed.
[[nodiscard]] std::expected<std::vector<PieceToRequest>, db::DbError> pieces_to_request(const db::SharedConnection& connection,
                                                                          std::int64_t requested_before) {
    // Cross joins keep the pieces the outer loop: the request-time index then
    // finds the due pieces alone, where the planner would otherwise walk every
    // album file of every online album on each idle pass.
    // Files whose row did not read were left aside (core/sync/unreadable_rows.hpp).
    static const std::string sql =
        "select group_concat(a.web_id), fp.resolution, f.web_content_fingerprint, f.id, fp.last_request_time, "
        "fp.piece_index\n"
        "from file_pieces fp\n"
        "cross join resolution_values rv on rv.id = fp.resolution\n"
        "cross join files f on f.id = fp.file_id\n"
        "cross join album_files af on af.file_id = f.id\n"
        "cross join albums a on af.album_id = a.id\n"
        "where\n"
        "fp.payload is null\n"
        "and fp.last_request_time < ?1\n"
        "and a.mode = 'filesystem'\n"
        "and a.web_id not null\n"
        "and " + not_set_aside("f.id", "files") + "\n"
        "and not exists (\n"
        "select 1\n"
        "from file_pieces fp2\n"
        "join resolution_values rv2 on rv2.id = fp2.resolution\n"
        "where fp2.file_id = fp.file_id\n"
        "and fp2.payload is null\n"
        "and rv2.quality > rv.quality\n"
        ")\n"
        "group by f.id, fp.piece_index\n"
        "order by fp.last_request_time asc\n"
        "limit 50";
    if (auto prepared = prepare_unreadable_rows(connection); !prepared) return std::unexpected(std::move(prepared).error());
    std::optional<FileId> unreadable;
    auto pieces = db::common::select_all_helper(
        connection, sql, std::tuple{requested_before},
        [&](const db::Row& row) -> std::expected<PieceToRequest, db::DbError> {
            db::RowReader r(row);
            // Read ahead of the other columns, although it is the fourth, so that a failure in one
            // of them can be put down to this file.
            const auto file = r.get<FileId>(3);
            if (r.error()) return std::unexpected(*r.error());
            const auto web_ids = r.get<std::string>(0);
            PieceToRequest piece{{},
                                 r.get<Resolution>(1),
                                 r.get<WebContentFingerprint>(2),
                                 r.get<FileId>(3),
                                 r.get<std::int64_t>(4),
                                 r.get<PieceIndex>(5)};
            // One check covers all the reads above; the id list is parsed only after it, so text
            // that failed to read is never split.
            if (r.error()) {
                unreadable = file;
                return std::unexpected(*r.error());
            }
            piece.web_ids = db::parse_id_list(web_ids);
            return piece;
        });
    // The whole call fails even when one row alone was unreadable. Setting its file aside keeps
    // that row from failing the next call too; an error of another kind is returned unchanged.
    if (!pieces && unreadable && db::common::detail::is_unreadable_data(pieces.error())) {
        return std::unexpected(set_aside(connection, "files", unreadable->value, std::move(pieces).error()));
    }
    return pieces;
}

}  // namespace vantro_core::sync::request_file::dao

namespace vantro_core::sync::request_file::dao {

[[nodiscard]] std::expected<int, db::DbError> stamp_request(const db::SharedConnection& connection, FileId file,
                                                            Resolution resolution, PieceIndex piece_index,
                                                            std::int64_t now_millis) {
    // Values are bound by number, not by their place in the text: ?3 is the time and ?4 the piece
    // index. The later time also moves the piece to the back of the request order.
    auto locked = connection.lock();
    // A stored payload leaves both columns null: such a piece is not stamped.
    return locked->execute(
        "update file_pieces set request_count = request_count + 1, last_request_time = ?3 "
        "where file_id = ?1 and resolution = ?2 and piece_index = ?4 and request_count is not null",
        file, resolution, now_millis, piece_index);
}

[[nodiscard]] std::expected<void, db::common::InsertTicketsError> insert_download_ticket(
    const db::SharedConnection& connection, AlbumId album, client::TransferTicket ticket) {
    // The insert takes a list, so the single ticket is moved into one; a braced initializer would
    // copy it instead.
    std::vector<client::TransferTicket> tickets;
    tickets.push_back(std::move(ticket));
    return db::common::try_insert_transfer_tickets(connection, album, std::move(tickets), TransferTicketType::Download);
}

}  // namespace vantro_core::sync::request_file::dao
