#include "core/sync/upload/dao.hpp"

#include "core/db/sqlite/read_helpers.hpp"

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
