// The album view's commands: the photos of an album and its history. Bodies
// of the commands of the same names; read only; any worker thread. An album
// id that names no album answers an empty array.
#pragma once

#include "app/commands/command_result.hpp"
#include "app/shell/app_handle.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <cstdint>

namespace app_lib::commands {

// The photos that have a healthy stored copy here: an array of AlbumPhoto.
// Their paths and thumbnails become readable by the page's local-file scheme
// (AppHandle::allow_page_file_paths) before the answer is given; an answer
// that fails (a path that is not UTF-8) hands out nothing.
[[nodiscard]] CommandResult get_album_content(const vantro_core::db::front_dao::Dao& dao, AppHandle& app,
                                              std::int64_t album_id);

// The album's history, newest entry first: an array of AlbumEvent.
[[nodiscard]] CommandResult list_album_events(const vantro_core::db::front_dao::Dao& dao, std::int64_t album_id);

}  // namespace app_lib::commands
