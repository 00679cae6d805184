// The commands that add photos to an album and delete one for everyone.
// Both run as tasks of the command runtime; they block on the file system
// and the database, holding no lock between their steps. Log lines go to
// app_lib::base_commands.
#pragma once

#include "app/commands/command_result.hpp"
#include "app/shell/app_handle.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/page/page_records.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace app_lib::commands {

// The answer of add_photos (core/page/page_records.hpp).
using AddPhotosResult = vantro_core::client::AddPhotosResult;

// Logs "Add photos to album ID: {album}" (Info). An album id that names no
// album answers "No such album" before any path is read. Otherwise the paths
// are expanded (base_commands::collect_photo_files) and every photo found is
// queued for the sync engine in one transaction; `added` counts the rows
// stored, so a photo the database refused (a path that is not UTF-8) is not
// counted. A database failure queues nothing and answers its text.
[[nodiscard]] CommandResult add_photos(const vantro_core::db::front_dao::Dao& dao, std::int64_t album,
                                       const std::vector<std::string>& paths);

// Deletes the photo `file` from `album` for every member
// (Dao::delete_for_everyone: committed, and album_content_changed then
// album_list_changed raised, before any local file is touched), then moves
// the local files that the deletion released to the trash, in order. A file
// that is no longer there counts as done. At the first file the trash
// refuses: Error "Cannot send {path} to the trash: {message}", the answer
// "{path} stays in its folder: {message}", and that file and the later ones
// stay where they are. A failed deletion answers "This photo could not be
// deleted: {error}" and changes nothing. A photo that is not in the album
// changes nothing. Answers null.
[[nodiscard]] CommandResult delete_for_everyone(const vantro_core::db::front_dao::Dao& dao, AppHandle& app,
                                                std::int64_t album, std::int64_t file);

}  // namespace app_lib::commands
