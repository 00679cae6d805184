// Database reads of the sync engine's put-album-online step.
#pragma once

#include "core/base/event_sink.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <optional>

namespace vantro_core::sync::put_album_online::dao {

// An album without a server group while the master album has one, or none
// (the master album is not online yet, or every album is). One lock period.
[[nodiscard]] std::expected<std::optional<AlbumId>, db::DbError> offline_album_while_master_online(
    const db::SharedConnection& connection);

}  // namespace vantro_core::sync::put_album_online::dao
