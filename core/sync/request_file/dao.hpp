// The database side of the sync engine's request-file step: which missing
// pieces to ask the service for, and what the asking leaves behind (download
// tickets, request stamps).
//
// Every function takes the SharedConnection's lock for its own statements and
// releases it before returning; none raises an event. A database failure is
// given to the caller.
#pragma once

#include "core/base/db_error.hpp"
#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/client/sync_records.hpp"
#include "core/db/queries/tickets.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace vantro_core::sync::request_file::dao {

struct PieceToRequest {
    std::vector<std::int64_t> web_ids;  // server group ids of the online filesystem albums holding the file
    Resolution resolution = Resolution::Original;
    WebContentFingerprint fingerprint;
    FileId file;
    std::int64_t last_request_time = 0;  // epoch milliseconds
    PieceIndex piece_index = 0;
    friend bool operator==(const PieceToRequest&, const PieceToRequest&) = default;
};

// At most 50 missing pieces last requested before `requested_before` (epoch
// milliseconds), least recently requested first, of files held by online
// filesystem albums. Only pieces of the highest-quality resolution that a
// file still misses qualify; each piece is listed once. One lock period.
[[nodiscard]] std::expected<std::vector<PieceToRequest>, db::DbError> pieces_to_request(
    const db::SharedConnection& connection, std::int64_t requested_before);

// Records that the missing piece was asked for at `now_millis`: its request
// count goes up by one. Gives the rows changed: 1, or 0 when the piece is no
// longer missing (its payload arrived or its resolution was derived since).
[[nodiscard]] std::expected<int, db::DbError> stamp_request(const db::SharedConnection& connection, FileId file,
                                                            Resolution resolution, PieceIndex piece_index,
                                                            std::int64_t now_millis);

// Stores one download ticket for the album; a ticket whose id or url is
// stored already is skipped without error. ForeignKeyViolation when the
// album has no row here (any more).
[[nodiscard]] std::expected<void, db::common::InsertTicketsError> insert_download_ticket(
    const db::SharedConnection& connection, AlbumId album, client::TransferTicket ticket);

}  // namespace vantro_core::sync::request_file::dao
