/*
 * Database side of offering pieces for upload: choosing an album, listing its requested pieces,
 * finding stored copies, caching payloads and recording the tickets granted. The album query and
 * the piece query apply the same conditions, so they must be changed together. A row whose data
 * cannot be read is set aside and its error returned, which lets later calls go past it. Payloads
 * from a threshold size upwards go to files and smaller ones into upload_payloads, keyed by the
 * request's id. Once link_pieces_to_tickets has filled in a ticket_id, a piece drops out of both
 * queries.
 */
#include "core/sync/suggest_upload/dao.hpp"

#include "core/base/fatal.hpp"
#include "core/base/log.hpp"
#include "core/base/try.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/sync/unreadable_rows.hpp"
#include "core/sync/upload_payload_files.hpp"

#include <sqlite3.h>

#include <string>

namespace vantro_core::sync::suggest_upload::dao {

using db::Row;

// Groups the requests without a ticket by album and returns the largest group: with 2 requests in
// one album and 5 in another, the second is offered. An encrypted album counts only if its secret
// is present. Equal counts have no fixed order, and the result is empty when no request qualifies.
[[nodiscard]] std::expected<std::optional<AlbumToOffer>, db::DbError> album_with_most_requested_pieces(
    const db::SharedConnection& connection) {
    // Cross joins keep the requested pieces the outer loop (few, often none):
    // the planner would otherwise walk every album file on each idle pass.
    // Rows that did not read were left aside (core/sync/unreadable_rows.hpp).
    // It counts exactly the rows that requested_pieces gives for the album:
    // one it counted and that gave nothing would bring the album back at
    // every pass.
    static const std::string sql = "select af.album_id, a.web_id, a.secret, a.is_encrypted\n"
                                   "from recently_requested_pieces rrp\n"
                                   "cross join album_files af on af.id = rrp.album_file_id\n"
                                   "cross join files f on f.id = af.file_id\n"
                                   "cross join albums a on a.id = af.album_id\n"
                                   "where\n"
                                   "a.web_id is not null\n"
                                   "and (a.is_encrypted == 0 or a.secret is not null)\n"
                                   "and rrp.ticket_id is null\n"
                                   "and " + not_set_aside("a.id", "albums") + "\n"
                                   "and " + not_set_aside("rrp.id", "recently_requested_pieces") + "\n"
                                   "and " + not_set_aside("rrp.id", "upload_payloads") + "\n"
                                   "and " + not_set_aside("af.file_id", "files") + "\n"
                                   "group by af.album_id\n"
                                   "order by count(*) desc\n"
                                   "limit 1";
    // Comes before the query, whose text is built from the not_set_aside conditions; if it fails,
    // the query is not run.
    if (auto prepared = prepare_unreadable_rows(connection); !prepared) return std::unexpected(std::move(prepared).error());
    // Filled as soon as the id has been read, so that a failure in a later column can be pinned on
    // that album. If the id itself does not read it stays empty, and the error is returned with
    // nothing set aside.
    std::optional<AlbumId> read_album;
    auto found = db::common::select_at_most_one_helper(
        connection, sql, std::tuple{}, [&](const Row& row) -> std::expected<AlbumToOffer, db::DbError> {
            db::RowReader r(row);
            AlbumToOffer album{r.get<AlbumId>(0), 0, std::nullopt};
            if (!r.error()) read_album = album.id;
            album.web_id = r.get<std::int64_t>(1);
            // The secret is read for encrypted albums alone, so an unreadable one left on a plain
            // album does not stop that album from being offered.
            if (r.get<bool>(3)) album.secret = r.get<crypto::AlbumSecret>(2);
            if (r.error()) return std::unexpected(*r.error());
            return album;
        });
    // Limited to unreadable data: an error such as a busy database says nothing about the row, and
    // setting the album aside for it would cost the album its offers. The call fails either way,
    // and the next one chooses among the remaining albums.
    if (!found && read_album && db::common::detail::is_unreadable_data(found.error())) {
        return std::unexpected(set_aside(connection, "albums", *read_album, std::move(found).error()));
    }
    if (found && *found) log::info(log_target, "Some album for next upload suggestion");
    return found;
}

// Lists the album's requests that have no ticket yet, lowest quality first. A resolution without a
// rank has a null quality, which SQLite sorts ahead of the others, so such a row comes up and
// fails its read at the start of the list.
[[nodiscard]] std::expected<std::vector<RequestedPiece>, db::DbError> requested_pieces(const db::SharedConnection& connection,
                                                                         AlbumId album) {
    // The resolution's rank is joined to the left: a request whose resolution
    // text names none still comes through and fails its read below, so it is
    // set aside once, as the album query counts it (an inner join would drop
    // it here while that query kept offering its album at every pass).
    static const std::string sql =
        "select rrp.resolution, f.id, rrp.if_recently_requested, f.capture_time, f.key, rrp.piece_index, rrp.id, "
        "coalesce(length(up.payload), up.file_size)\n"
        "from recently_requested_pieces rrp\n"
        "left join upload_payloads up on up.id = rrp.id\n"
        "join album_files af on af.id = rrp.album_file_id\n"
        "join files f on f.id = af.file_id\n"
        "left join resolution_values rv on rv.id = rrp.resolution\n"
        "where\n"
        "af.album_id = ?1\n"
        "and rrp.ticket_id is null\n"
        "and " + not_set_aside("rrp.id", "recently_requested_pieces") + "\n"
        "and " + not_set_aside("rrp.id", "upload_payloads") + "\n"
        "and " + not_set_aside("f.id", "files") + "\n"
        "order by rv.quality asc";
    if (auto prepared = prepare_unreadable_rows(connection); !prepared) return std::unexpected(std::move(prepared).error());
    // The row that did not read: the file's columns or the request's own.
    std::optional<std::pair<std::string_view, std::int64_t>> unreadable;
    auto pieces = db::common::select_all_helper(
        connection, sql, std::tuple{album}, [&](const Row& row) -> std::expected<RequestedPiece, db::DbError> {
            db::RowReader r(row);
            RequestedPiece piece;
            // The two ids come first because they are what names a row to set aside. If either
            // does not read, `unreadable` stays empty and the error goes back as it is.
            piece.file = r.get<FileId>(1);
            piece.request_id = r.get<std::int64_t>(6);
            if (r.error()) return std::unexpected(*r.error());
            // The file's columns are read and checked before the request's own, so the point of
            // failure tells which table is at fault. Mixing the two groups would set aside the
            // wrong row.
            piece.capture_time = r.get<std::optional<Timestamp>>(3);
            piece.key = r.get<Checksum>(4);
            if (r.error()) {
                unreadable = std::pair{std::string_view("files"), piece.file.value};
                return std::unexpected(*r.error());
            }
            piece.resolution = r.get<Resolution>(0);
            piece.if_recently_requested = r.get<bool>(2);
            piece.piece_index = r.get<PieceIndex>(5);
            // A payload cached in the row gives its own length. One cached in a file has a null
            // payload and gives file_size. With nothing cached both are null and the size is
            // empty.
            piece.payload_size = r.get<std::optional<std::uint64_t>>(7);
            if (r.error()) {
                unreadable = std::pair{std::string_view("recently_requested_pieces"), piece.request_id};
                return std::unexpected(*r.error());
            }
            return piece;
        });
    // One unreadable row fails the whole list, so no partial list is returned. With that row set
    // aside, a repeated call gives the others.
    if (!pieces && unreadable && db::common::detail::is_unreadable_data(pieces.error())) {
        return std::unexpected(set_aside(connection, unreadable->first, unreadable->second, std::move(pieces).error()));
    }
    return pieces;
}

// Gives the location and checksum of the copy recorded as healthy, or nothing. A copy that
// mark_copy_status has moved to another status is no longer found here.
[[nodiscard]] std::expected<std::optional<HealthyCopy>, db::DbError> healthy_copy(const db::SharedConnection& connection, FileId file,
                                                                    Resolution resolution) {
    return db::common::select_at_most_one_helper(
        connection,
        "select fr.payload_last_known_location, fr.checksum\n"
        "from file_resolutions fr\n"
        "where fr.status = ?1\n"
        "and fr.file_id = ?2\n"
        "and fr.resolution = ?3",
        std::tuple{FileResolutionStatus::Healthy, file, resolution},
        [](const Row& row) -> std::expected<HealthyCopy, db::DbError> {
            db::RowReader r(row);
            HealthyCopy copy{r.get<std::filesystem::path>(0), r.get<Checksum>(1)};
            if (r.error()) return std::unexpected(*r.error());
            return copy;
        });
}

// Reads just the recorded size, without touching the payload. Unlike healthy_copy it joins files,
// so a copy whose file row is gone counts as absent.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, db::DbError> healthy_copy_size(const db::SharedConnection& connection,
                                                                           FileId file, Resolution resolution) {
    return db::common::select_at_most_one_helper(connection,
                                                 "select fr.size\n"
                                                 "from file_resolutions fr\n"
                                                 "join files f on f.id = fr.file_id\n"
                                                 "where fr.file_id = ?1\n"
                                                 "and fr.resolution = ?2\n"
                                                 "and fr.status = ?3",
                                                 std::tuple{file, resolution, FileResolutionStatus::Healthy},
                                                 [](const Row& row) { return row.get<std::uint64_t>(0); });
}

// Removes the requests for every piece of this resolution, with or without a ticket, but only as
// this album asked for them: requests for the same file through another album stay.
[[nodiscard]] std::expected<void, db::DbError> drop_requested_resolution(const db::SharedConnection& connection,
                                                                         AlbumId album, FileId file,
                                                                         Resolution resolution) {
    auto locked = connection.lock();
    VANTRO_TRY_VOID(locked->execute(
        "delete from recently_requested_pieces where resolution = ?3 and album_file_id in "
        "(select id from album_files where album_id = ?1 and file_id = ?2)",
        album, file, resolution));
    return {};
}

// The location is part of the condition, so a verdict about one path cannot hit a copy that has
// since been recorded at another. In that case no row matches and the call still succeeds.
[[nodiscard]] std::expected<void, db::DbError> mark_copy_status(const db::SharedConnection& connection, FileId file,
                                                                Resolution resolution,
                                                                const std::filesystem::path& location,
                                                                FileResolutionStatus status) {
    auto locked = connection.lock();
    VANTRO_TRY_VOID(locked->execute(
        "update file_resolutions set status = ?1 "
        "where resolution = ?2 and file_id = ?3 and payload_last_known_location = ?4",
        status, resolution, file, location));
    return {};
}

namespace {

// Writes the payload of `size` bytes that `produce` makes into the row's
// file and records the row; false, with nothing recorded, when the database
// has no folder for payloads or the file could not be written.
[[nodiscard]] std::expected<bool, db::DbError> cache_payload_in_file(
    const db::SharedConnection& connection, std::int64_t request_id, std::uint64_t size,
    const std::function<bool(const upload_payload_files::PieceWriter&)>& produce) {
    std::optional<std::filesystem::path> folder;
    {
        // The lock covers the folder lookup alone and is taken again below to record the row. The
        // request may be deleted in between, which is why the row count is checked afterwards.
        auto locked = connection.lock();
        folder = upload_payload_files::folder_of(*locked);
    }
    // Flushed before the row that names it commits; written without the
    // lock, which the flush would otherwise hold for its whole wait.
    if (!folder || !upload_payload_files::write_durably_from(upload_payload_files::file_of(*folder, request_id), produce)) {
        return false;
    }
    const std::int64_t ids[] = {request_id};
    auto locked = connection.lock();
    // Selecting from the request row makes the insert conditional: if the request is gone, no row
    // is written. The null payload marks the bytes as being in the file, and file_size keeps their
    // length readable without opening it.
    auto recorded = locked->execute(
        "insert or replace into upload_payloads (id, payload, file_size) "
        "select id, null, ?2 from recently_requested_pieces where id = ?1",
        request_id, static_cast<std::int64_t>(size));
    // The file exists before its row does, so when the insert fails or finds no request the file
    // has to be removed here; no row would name it.
    if (!recorded || *recorded == 0) upload_payload_files::remove_files(*folder, ids);
    if (!recorded) return std::unexpected(std::move(recorded).error());
    // Also true when the request has gone: there is nothing left to cache for, so the callers must
    // not fall back to storing the payload in the row.
    return true;
}

// The payload is bound as a borrowed span, so the caller's bytes must stay valid until the
// statement has run. An earlier payload of the same request is replaced, and a request that has
// gone leaves no row and no error.
[[nodiscard]] std::expected<void, db::DbError> cache_payload_in_row(const db::SharedConnection& connection,
                                                                    std::int64_t request_id,
                                                                    std::span<const std::uint8_t> payload) {
    auto locked = connection.lock();
    VANTRO_TRY_VOID(locked->execute(
        "insert or replace into upload_payloads (id, payload) "
        "select id, ?2 from recently_requested_pieces where id = ?1",
        request_id, db::BorrowedBlob{payload}));
    return {};
}

}  // namespace

[[nodiscard]] std::expected<void, db::DbError> cache_payload(const db::SharedConnection& connection,
                                                             std::int64_t request_id,
                                                             std::span<const std::uint8_t> payload) {
    // Kept beside the request row, not in it: linking a ticket updates the
    // row, and SQLite rewrites a row whole to update it. A row that went
    // meanwhile takes no payload.
    if (payload.size() >= upload_payload_files::file_threshold_bytes) {
        // The payload is already in memory, so the maker hands it over as a single piece.
        const auto whole = [payload](const upload_payload_files::PieceWriter& write) { return write(payload); };
        // A database error leaves the function here, while false means that no file was written
        // and falls through to the row.
        if (VANTRO_TRY(cache_payload_in_file(connection, request_id, payload.size(), whole))) return {};
        // No file could be written: the database keeps it, as it does a small one.
    }
    return cache_payload_in_row(connection, request_id, payload);
}

// For payloads made piece by piece, so that a large one need not be held in memory. `produce` may
// run twice, once for a file that could not be written and again for the row, so it must give the
// same bytes from the start each time, exactly `size` of them.
[[nodiscard]] std::expected<void, db::DbError> cache_payload_made(const db::SharedConnection& connection,
                                                                  std::int64_t request_id, std::uint64_t size,
                                                                  const std::function<bool(const upload_payload_files::PieceWriter&)>& produce) {
    // The same limit as in cache_payload, so a payload of a given size is kept in the same way
    // whichever function stores it.
    if (size >= upload_payload_files::file_threshold_bytes) {
        if (VANTRO_TRY(cache_payload_in_file(connection, request_id, size, produce))) return {};
    }
    // Small, or no file could be written: made whole and kept in the row.
    std::vector<std::uint8_t> payload;
    payload.reserve(static_cast<std::size_t>(size));
    // This writer accepts everything, so a false result here comes from the maker itself and not
    // from a failed write.
    const bool made = produce([&payload](std::span<const std::uint8_t> piece) {
        payload.insert(payload.end(), piece.begin(), piece.end());
        return true;
    });
    // A wrong length is a broken promise of the caller and not a database failure: 999 bytes after
    // announcing 1000 ends up here and is not returned as a DbError.
    if (!made || payload.size() != size) impossible("a payload's maker gave other bytes than announced");
    return cache_payload_in_row(connection, request_id, payload);
}

// Drops a single request by its id, where drop_requested_resolution drops a file's whole
// resolution. An id that no longer exists is not an error.
[[nodiscard]] std::expected<void, db::DbError> drop_requested_piece(const db::SharedConnection& connection,
                                                                    std::int64_t request_id) {
    auto locked = connection.lock();
    VANTRO_TRY_VOID(locked->execute("delete from recently_requested_pieces where id = ?1", request_id));
    return {};
}

// Matches each piece of the tickets to the album's requests by resolution, index and content
// fingerprint, and returns how many rows were linked. That can differ from the number of pieces:
// one that matches no request adds 0, and content held twice in the album can add 2.
[[nodiscard]] std::expected<std::size_t, db::DbError> link_pieces_to_tickets(
    const db::SharedConnection& connection, AlbumId album, std::span<const client::TransferTicket> tickets) {
    auto locked = connection.lock();
    auto transaction = VANTRO_TRY(db::Transaction::begin(*locked));
    // Prepared once and run for each piece with new values. Tickets name content by fingerprint,
    // while requests point to album files, so the subquery goes through files to get from one to
    // the other.
    auto statement = VANTRO_TRY(locked->prepare(
        "update recently_requested_pieces set ticket_id = ?1 "
        "where resolution = ?2 and piece_index = ?3 and album_file_id in "
        "(select af.id from album_files af join files f on f.id = af.file_id "
        "where af.album_id = ?4 and f.web_content_fingerprint = ?5)"));
    std::size_t linked = 0;
    for (const auto& ticket : tickets) {
        for (const auto& piece : ticket.files) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset. On
            // the first round the reset does nothing.
            sqlite3_reset(statement.raw());
            VANTRO_TRY_VOID(
                statement.bind_all(ticket.id, ticket.resolution, piece.piece_index, album, piece.content_fingerprint));
            linked += static_cast<std::size_t>(VANTRO_TRY(statement.run()));
        }
    }
    // The links of all tickets commit together. A failure on the way returns before this point, so
    // no count is reported for links that were not kept.
    VANTRO_TRY_VOID(transaction.commit());
    return linked;
}

}  // namespace vantro_core::sync::suggest_upload::dao
