/*
 * Finds the album with a given web_id by passing a fixed query and a one-column mapper to
 * select_at_most_one_helper; a null web_id never matches.
 */
#include "core/db/sqlite/read_helpers.hpp"

namespace vantro_core::db::common {

[[nodiscard]] std::expected<std::optional<AlbumId>, DbError> get_album_id_by_web_id(const SharedConnection& connection,
                                                                      std::int64_t web_id) {
    return select_at_most_one_helper(connection, "select id  from albums where web_id=?1", std::tuple{web_id},
                                     [](const Row& row) { return row.get<AlbumId>(0); });
}

}  // namespace vantro_core::db::common
