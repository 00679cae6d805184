/*
 * Finds the next album to put online with a single query, which also holds the condition on the
 * master album.
 */
#include "core/sync/put_album_online/dao.hpp"

#include "core/db/sqlite/read_helpers.hpp"

namespace vantro_core::sync::put_album_online::dao {

[[nodiscard]] std::expected<std::optional<AlbumId>, db::DbError> offline_album_while_master_online(
    const db::SharedConnection& connection) {
    constexpr AlbumId master_album = 0;
    // The inner select gives null both when album 0 has no row and when it has no web_id, so
    // either way nothing is found. Without an order, which offline album comes first is left open.
    return db::common::select_at_most_one_helper(connection,
                                                 "select id from albums\n"
                                                 "where web_id is null\n"
                                                 "and id != ?1\n"
                                                 "and (select web_id from albums where id = ?1) is not null\n"
                                                 "limit 1",
                                                 std::tuple{master_album},
                                                 [](const db::Row& row) { return row.get<AlbumId>(0); });
}

}  // namespace vantro_core::sync::put_album_online::dao
