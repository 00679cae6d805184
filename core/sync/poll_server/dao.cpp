#include "core/sync/poll_server/dao.hpp"

#include "core/db/sqlite/read_helpers.hpp"
#include "core/base/fatal.hpp"
#include "core/base/try.hpp"

namespace vantro_core::sync::poll_server::dao {

using db::Row;

[[nodiscard]] std::expected<std::optional<std::int64_t>, db::DbError> poll_cursor(const db::SharedConnection& connection) {
    // The aggregate always gives one row; its value is NULL when no album is online.
    auto cursor = VANTRO_TRY(db::common::select_at_most_one_helper(
        connection, "select min(sync_cursor) from albums where web_id is not null", std::tuple{},
        [](const Row& row) { return row.get<std::optional<std::int64_t>>(0); }));
    return cursor ? *cursor : std::nullopt;
}

[[nodiscard]] std::expected<std::uint64_t, db::DbError> poll_interval(const db::SharedConnection& connection) {
    auto interval = VANTRO_TRY(
        db::common::select_at_most_one_helper(connection, "select poll_server_interval from config", std::tuple{},
                                              [](const Row& row) { return row.get<std::uint64_t>(0); }));
    if (!interval) impossible("config holds this value");
    return *interval;
}

}  // namespace vantro_core::sync::poll_server::dao
