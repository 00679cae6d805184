#include "core/sync/upload/dao.hpp"

#include "core/base/try.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sqlite.hpp"

namespace vantro_core::sync::upload::dao {

[[nodiscard]] std::expected<std::vector<TicketPayload>, db::DbError> upload_ticket_payloads(const db::SharedConnection& connection,
                                                                              std::int64_t ticket_id) {
    return db::common::select_all_helper(
        connection,
        "select f.web_content_fingerprint, rrp.resolution, rrp.piece_index, rrp.payload\n"
        "from recently_requested_pieces rrp\n"
        "join album_files af on af.id = rrp.album_file_id\n"
        "join files f on f.id = af.file_id\n"
        "where rrp.ticket_id = ?1\n"
        "and rrp.payload is not null\n"
        "order by rrp.piece_index, rrp.id",
        std::tuple{ticket_id}, [](const db::Row& row) -> std::expected<TicketPayload, db::DbError> {
            db::RowReader r(row);
            TicketPayload payload{r.get<WebContentFingerprint>(0), r.get<Resolution>(1), r.get<PieceIndex>(2),
                                  r.get<std::vector<std::uint8_t>>(3)};
            if (r.error()) return std::unexpected(*r.error());
            return payload;
        });
}

}  // namespace vantro_core::sync::upload::dao

namespace vantro_core::sync::upload::dao {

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
