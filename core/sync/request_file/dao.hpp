// Database reads of the sync engine's request-file step.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/base/web_content_fingerprint.hpp"

#include <cstdint>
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

}  // namespace vantro_core::sync::request_file::dao
