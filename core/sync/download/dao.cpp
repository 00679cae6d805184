#include "core/sync/download/dao.hpp"

#include "core/db/sqlite/read_helpers.hpp"

namespace vantro_core::sync::download::dao {

using db::Row;

[[nodiscard]] std::expected<std::optional<FileResolution>, db::DbError> first_complete_resolution(
    const db::SharedConnection& connection) {
    return db::common::select_at_most_one_helper(
        connection,
        "select fp.file_id, fp.resolution\n"
        "from file_pieces fp\n"
        "group by fp.file_id, fp.resolution\n"
        "having sum(case when fp.payload is null then 1 else 0 end) = 0\n"
        "limit 1",
        std::tuple{}, [](const Row& row) -> std::expected<FileResolution, db::DbError> {
            db::RowReader r(row);
            FileResolution found{r.get<FileId>(0), r.get<Resolution>(1)};
            if (r.error()) return std::unexpected(*r.error());
            return found;
        });
}

[[nodiscard]] std::expected<std::vector<PiecePayload>, db::DbError> piece_payloads(const db::SharedConnection& connection,
                                                                     FileId file, Resolution resolution) {
    return db::common::select_all_helper(connection,
                                         "select piece_index, payload\n"
                                         "from file_pieces\n"
                                         "where file_id = ?1 and resolution = ?2",
                                         std::tuple{file, resolution},
                                         [](const Row& row) -> std::expected<PiecePayload, db::DbError> {
                                             db::RowReader r(row);
                                             PiecePayload piece{r.get<PieceIndex>(0),
                                                                r.get<std::vector<std::uint8_t>>(1)};
                                             if (r.error()) return std::unexpected(*r.error());
                                             return piece;
                                         });
}

}  // namespace vantro_core::sync::download::dao
