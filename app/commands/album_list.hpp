// The album grid's commands: listing, creating and ordering the albums.
// Bodies of the commands of the same names; any worker thread. A database
// failure answers its text and changes nothing.
#pragma once

#include "app/commands/command_result.hpp"
#include "app/shell/app_handle.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/page/page_records.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace app_lib::commands {

// The albums of the grid (filters.archive false) or the archived ones, in the
// stored list order: an array of AlbumListItem. The covers' paths are handed
// to the page's local-file scheme (AppHandle::allow_page_file_paths) before
// the answer is given; an answer with a text that is not UTF-8 answers
// invalid_utf8_text and hands out nothing.
[[nodiscard]] CommandResult list_albums(const vantro_core::db::front_dao::Dao& dao, AppHandle& app,
                                        const vantro_core::client::ListAlbumsFilters& filters);

// Creates an album captioned `name` exactly as given (an empty text too),
// in the organisation when one is given; raises album_list_changed. The new
// album's id.
[[nodiscard]] CommandResult create_album(const vantro_core::db::front_dao::Dao& dao, const std::string& name,
                                         std::optional<std::int64_t> organisation_id);

// "oldest", "newest" or "last_activity".
[[nodiscard]] CommandResult get_album_list_order(const vantro_core::db::front_dao::Dao& dao);

// Stores the order and raises album_list_changed, also when it did not
// change; null. Another text than the three is refused and nothing changes.
[[nodiscard]] CommandResult set_album_list_order(const vantro_core::db::front_dao::Dao& dao, const std::string& order);

}  // namespace app_lib::commands
