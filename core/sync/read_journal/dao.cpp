#include "core/sync/read_journal/dao.hpp"

#include "core/db/common.hpp"

namespace vantro_core::sync::read_journal::dao {

using db::Row;

std::optional<AlbumId> album_with_most_leeched_entries(const db::SharedConnection& connection) {
    return db::common::select_at_most_one_helper(connection,
                                                 "select je.album_id\n"
                                                 "from journal_entries je\n"
                                                 "join albums a on a.id = je.album_id\n"
                                                 "where je.content is null and a.web_id is not null and je.status = ?1\n"
                                                 "group by je.album_id\n"
                                                 "order by count(*) desc\n"
                                                 "limit 1",
                                                 std::tuple{JournalEntryStatus::Leeched},
                                                 [](const Row& row) { return row.get<AlbumId>(0); });
}

std::optional<AlbumKeys> album_web_id_and_secret(const db::SharedConnection& connection, AlbumId album) {
    return db::common::select_at_most_one_helper(
        connection, "select web_id, secret from albums where id = ?1", std::tuple{album},
        [](const Row& row) -> std::expected<AlbumKeys, db::DbError> {
            db::RowReader r(row);
            AlbumKeys keys{r.get<std::int64_t>(0), r.get<std::optional<crypto::AlbumSecret>>(1)};
            if (r.error()) return std::unexpected(*r.error());
            return keys;
        });
}

std::vector<JournalIndex> leeched_indexes(const db::SharedConnection& connection, AlbumId album) {
    return db::common::select_all_helper(connection,
                                         "select journal_index\n"
                                         "from journal_entries\n"
                                         "where album_id = ?1 and content is null and status = ?2\n"
                                         "order by journal_index asc\n"
                                         "limit 100",
                                         std::tuple{album, JournalEntryStatus::Leeched},
                                         [](const Row& row) { return row.get<JournalIndex>(0); });
}

}  // namespace vantro_core::sync::read_journal::dao
