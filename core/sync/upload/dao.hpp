// Database side of the sync engine's upload step: the payloads cached for an
// upload ticket, and forgetting the ticket.
//
// Each function takes the shared connection's lock for itself only. A failed
// statement is answered; nothing here stops the program.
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

// Deletes the ticket alone. Its cached payloads stay, their ticket_id set to
// null by the schema, so the suggest-upload step offers them again. One
// statement; a ticket already gone is no error.
[[nodiscard]] std::expected<void, db::DbError> delete_ticket(const db::SharedConnection& connection,
                                                             std::int64_t ticket_id);

// Forgets a confirmed ticket: its cached payloads, then the ticket, in one
// transaction, so a failure leaves both as they were (rolled back) and a
// confirmed ticket is never left without its payloads being gone too.
[[nodiscard]] std::expected<void, db::DbError> finish_ticket(const db::SharedConnection& connection,
                                                             std::int64_t ticket_id);

}  // namespace vantro_core::sync::upload::dao
