#include "core/sync/download/dao.hpp"

#include "core/db/queries/files.hpp"
#include "core/db/sqlite/read_helpers.hpp"

#include <algorithm>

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

[[nodiscard]] std::expected<std::optional<FileIdAndKey>, db::DbError> file_id_and_key(
    const db::SharedConnection& connection, const WebContentFingerprint& fingerprint) {
    // The key is read as bytes of any length: a key of another length marks
    // the file as unknown here rather than stopping the program.
    auto found = db::common::select_at_most_one_helper(
        connection, db::common::file_id_and_key_by_fingerprint_sql, std::tuple{fingerprint},
        [](const Row& row) -> std::expected<std::pair<FileId, std::vector<std::uint8_t>>, db::DbError> {
            db::RowReader r(row);
            std::pair<FileId, std::vector<std::uint8_t>> read{r.get<FileId>(0), r.get<std::vector<std::uint8_t>>(1)};
            if (r.error()) return std::unexpected(*r.error());
            return read;
        });
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found || (*found)->second.size() != Checksum{}.bytes.size()) return std::nullopt;
    FileIdAndKey file{(*found)->first, {}};
    std::ranges::copy((*found)->second, file.key.bytes.begin());
    return file;
}

}  // namespace vantro_core::sync::download::dao
