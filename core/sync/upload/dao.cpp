#include "core/sync/upload/dao.hpp"

#include "core/base/try.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sqlite.hpp"

namespace vantro_core::sync::upload::dao {
namespace {

// The rows of a ticket's cached payloads; the order is the blob's.
constexpr std::string_view ticket_payload_rows =
    "from recently_requested_pieces rrp\n"
    "join album_files af on af.id = rrp.album_file_id\n"
    "join files f on f.id = af.file_id\n"
    "where rrp.ticket_id = ?1\n"
    "and rrp.payload is not null\n";

}  // namespace

[[nodiscard]] std::expected<void, db::DbError> visit_ticket_payloads(
    const db::SharedConnection& connection, std::int64_t ticket_id,
    const std::function<void(std::size_t count, std::uint64_t bytes)>& sized,
    const std::function<void(const TicketPayloadView&)>& each) {
    auto locked = connection.lock();
    const auto visit = [&](db::Connection& c) -> std::expected<void, db::DbError> {
        {
            // length() reads a blob's size from its record head, not its bytes.
            // Finalized before the rows are read: a statement left on its row
            // would keep its read open.
            auto totals = VANTRO_TRY(c.prepare(
                fmt::format("select count(*), coalesce(sum(length(rrp.payload)), 0)\n{}", ticket_payload_rows)));
            VANTRO_TRY_VOID(totals.bind_all(ticket_id));
            if (!VANTRO_TRY(totals.step())) return {};
            const db::Row total_row(totals);
            const auto count = VANTRO_TRY(total_row.get<std::int64_t>(0));
            const auto bytes = VANTRO_TRY(total_row.get<std::int64_t>(1));
            sized(static_cast<std::size_t>(count), static_cast<std::uint64_t>(bytes));
        }

        auto rows = VANTRO_TRY(c.prepare(fmt::format(
            "select f.web_content_fingerprint, rrp.resolution, rrp.piece_index, rrp.payload\n{}"
            "order by rrp.piece_index, rrp.id",
            ticket_payload_rows)));
        VANTRO_TRY_VOID(rows.bind_all(ticket_id));
        while (VANTRO_TRY(rows.step())) {
            const db::Row row(rows);
            db::RowReader r(row);
            TicketPayloadView view{r.get<WebContentFingerprint>(0), r.get<Resolution>(1), r.get<PieceIndex>(2), {}};
            if (r.error()) return std::unexpected(*r.error());
            // Last: the view points into SQLite's memory, valid until the next step.
            const auto payload = VANTRO_TRY(row.value(3));
            if (payload.type != db::ValueType::Blob) {
                return std::unexpected(db::DbError::conversion_failure("payload", db::invalid_type(payload.type)));
            }
            view.payload = payload.blob;
            each(view);
        }
        return {};
    };
    // The same policy as the other reads: an environmental failure is
    // answered, anything else stops the program.
    if (auto visited = visit(*locked); !visited) return db::common::detail::environmental_or_stop(std::move(visited).error());
    return {};
}

[[nodiscard]] std::expected<std::vector<TicketPayload>, db::DbError> upload_ticket_payloads(
    const db::SharedConnection& connection, std::int64_t ticket_id) {
    std::vector<TicketPayload> payloads;
    VANTRO_TRY_VOID(visit_ticket_payloads(
        connection, ticket_id, [&](std::size_t count, std::uint64_t) { payloads.reserve(count); },
        [&](const TicketPayloadView& view) {
            payloads.push_back(TicketPayload{view.fingerprint, view.resolution, view.piece_index,
                                             {view.payload.begin(), view.payload.end()}});
        }));
    return payloads;
}

[[nodiscard]] std::expected<void, db::DbError> delete_ticket(const db::SharedConnection& connection,
                                                             std::int64_t ticket_id) {
    auto locked = connection.lock();
    VANTRO_TRY_VOID(locked->execute("delete from transfer_tickets where id = ?1", ticket_id));
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> finish_ticket(const db::SharedConnection& connection,
                                                             std::int64_t ticket_id) {
    auto locked = connection.lock();
    // The guard rolls back on every early return.
    auto tx = VANTRO_TRY(db::Transaction::begin(*locked));
    VANTRO_TRY_VOID(locked->execute("delete from recently_requested_pieces where ticket_id = ?1", ticket_id));
    VANTRO_TRY_VOID(locked->execute("delete from transfer_tickets where id = ?1", ticket_id));
    VANTRO_TRY_VOID(tx.commit());
    return {};
}

}  // namespace vantro_core::sync::upload::dao
