/*
 * Selects the one ticket to work on and turns a row that cannot be decoded into a set-aside record
 * plus an error. The preparation step comes first, then the select, and the row callback passes
 * the failing row's id out through a local variable for the final step.
 */
#include "core/sync/next_ticket.hpp"

#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/sync/unreadable_rows.hpp"

#include <fmt/format.h>

#include <string>

namespace vantro_core::sync {

[[nodiscard]] std::expected<std::optional<db::TransferTicketRow>, db::DbError> next_transfer_ticket(
    const db::SharedConnection& connection, TransferTicketType type) {
    // Built once, on the first call; the type is bound as ?1, so the same text serves every ticket
    // type.
    static const std::string sql = fmt::format(
        "select {}\n"
        "from transfer_tickets\n"
        "join resolution_values res on res.id = transfer_tickets.resolution\n"
        "where transfer_tickets.type=?1\n"
        "and {}\n"
        "order by res.quality asc\n"
        "limit 1",
        db::TransferTicketRow::columns, not_set_aside("transfer_tickets.id", "transfer_tickets"));
    if (auto prepared = prepare_unreadable_rows(connection); !prepared) return std::unexpected(std::move(prepared).error());
    std::optional<std::int64_t> unreadable;
    auto found = db::common::select_at_most_one_helper(
        connection, sql, std::tuple{type},
        [&](const db::Row& row) -> std::expected<db::TransferTicketRow, db::DbError> {
            // The id is read before the full decode so that it is known even when from_row fails;
            // this relies on TransferTicketRow::columns listing the id first.
            const auto id = row.get<std::int64_t>(0);
            if (!id) return std::unexpected(id.error());
            auto ticket = db::TransferTicketRow::from_row(row);
            if (!ticket) unreadable = *id;
            return ticket;
        });
    // Setting aside needs both a row that failed to decode and an error classed as unreadable
    // data; any other error is returned unchanged.
    if (!found && unreadable && db::common::detail::is_unreadable_data(found.error())) {
        return std::unexpected(set_aside(connection, "transfer_tickets", *unreadable, std::move(found).error()));
    }
    return found;
}

}  // namespace vantro_core::sync
