// Database reads of the sync engine's upload step.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/base/web_content_fingerprint.hpp"

#include <cstdint>
#include <vector>

namespace vantro_core::sync::upload::dao {

struct TicketPayload {
    WebContentFingerprint fingerprint;
    Resolution resolution = Resolution::Original;
    PieceIndex piece_index = 0;
    std::vector<std::uint8_t> payload;
    friend bool operator==(const TicketPayload&, const TicketPayload&) = default;
};

// The prepared payloads of the requested pieces given to an upload ticket,
// by piece number, then by request row. One lock period.
[[nodiscard]] std::expected<std::vector<TicketPayload>, db::DbError> upload_ticket_payloads(
    const db::SharedConnection& connection, std::int64_t ticket_id);

}  // namespace vantro_core::sync::upload::dao
