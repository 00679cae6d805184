// The transfer ticket that the download or upload step works on next.
#pragma once

#include "core/base/db_error.hpp"
#include "core/base/enums.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <expected>
#include <optional>

namespace vantro_core::sync {

// The stored ticket of this type with the smallest resolution (thumbnail
// first, original last), or none; among tickets of one resolution whichever
// SQLite gives first. Expired tickets are answered like live ones. A ticket
// whose row does not read (its pieces' text malformed, say) is left aside
// (core/sync/unreadable_rows.hpp) and answered as the error naming it, so
// that the next call moves on to the other tickets. One lock period.
[[nodiscard]] std::expected<std::optional<db::TransferTicketRow>, db::DbError> next_transfer_ticket(
    const db::SharedConnection& connection, TransferTicketType type);

}  // namespace vantro_core::sync
