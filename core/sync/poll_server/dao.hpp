// Database reads of the notification polling task.
#pragma once

#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <optional>

namespace vantro_core::sync::poll_server::dao {

// The smallest sync cursor of the online albums, or none when no album is
// online. One lock period.
[[nodiscard]] std::expected<std::optional<std::int64_t>, db::DbError> poll_cursor(
    const db::SharedConnection& connection);

// Seconds between two polls, from the config row. One lock period; a missing
// config row stops the program ("config holds this value").
[[nodiscard]] std::expected<std::uint64_t, db::DbError> poll_interval(const db::SharedConnection& connection);

}  // namespace vantro_core::sync::poll_server::dao
