// The commands of an album's settings and detail screens: archiving, title,
// cover and own nickname, and opening the album's folder on this computer.
//
// Any thread (the dispatcher runs them as tasks). The two that change the
// album do it in one transaction of their Dao operation, each change with its
// journal entry: an error answer leaves the database as it was and raises no
// event.
#pragma once

#include "app/commands/command_result.hpp"
#include "app/shell/app_handle.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace app_lib::commands {

// Archives (true) or restores (false) the album; null. Errors: "The master
// album cannot be archived", "Album no longer exists", "Account archive
// settings are not ready yet", or a database error's text. Raises
// album_list_changed when the mode changed.
[[nodiscard]] CommandResult set_album_archived(const vantro_core::db::front_dao::Dao& dao, std::int64_t album,
                                               bool is_archived);

// Saves the given title, cover and nickname (Dao::save_album_settings); null.
// Errors: "Selected photo is no longer in this album" (the whole save is
// refused, a title given with it too), "setting a nickname requires a
// signed-in user", or a database error's text.
[[nodiscard]] CommandResult save_album_settings(const vantro_core::db::front_dao::Dao& dao, std::int64_t album,
                                                const vantro_core::db::front_dao::SaveAlbumSettings& settings);

// The folder that holds the album's photos on this computer: the deepest
// folder containing the folders of every healthy copy that lies outside the
// app storage folder, compared component by component as written. None when
// no such copy exists, or when only the root folder "/" holds them all.
[[nodiscard]] std::optional<std::filesystem::path> album_folder(
    const std::vector<vantro_core::db::front_dao::AlbumFileLocations>& locations,
    const std::filesystem::path& app_storage);

// Opens album_folder of the album's healthy copies with the desktop's
// default handler (AppHandle::open_path); null. Errors: "This album has no
// folder to open", the opener's error text, or a database error's text. The
// database lock is held only while the copies are listed.
[[nodiscard]] CommandResult open_album_folder(const vantro_core::db::front_dao::Dao& dao, AppHandle& app,
                                              std::int64_t album_id);

}  // namespace app_lib::commands
