// The folder import commands: what an import of a worksite folder tree would
// do, and the import itself (core/import_folder). Both block on the file
// system for as long as the walk takes: the dispatcher runs them on the
// runtime's blocking workers, never on a command task's worker.
#pragma once

#include "app/commands/command_result.hpp"
#include "app/shell/dispatch.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <cstdint>
#include <string>

namespace app_lib::commands {

// The ScanImportFolderResult of the tree below `root`; changes nothing. A
// folder that cannot be read answers the walk error's own text.
[[nodiscard]] CommandResult scan_import_folder(const std::string& root);

// Imports the tree below `root` into albums of the organisation
// (import_folder::import): reuses a listed, not archived album of the
// worksite's name, else creates one (album_list_changed); writes the visit's
// date into undated photos and queues them. After each photo handled, queued
// or failed, sends the number handled so far on `on_progress` as a bare JSON
// number (1, 2, …), so the last message equals filesQueued plus the entries
// of failed. Answers the ImportFolderResult. A walk error answers its own
// text and changes nothing; a database failure answers its text, and what
// was done before it stays (albums, dates, queued photos: each complete).
[[nodiscard]] CommandResult import_existing_folder(const vantro_core::db::front_dao::Dao& dao, const std::string& root,
                                                   std::int64_t organisation_id, ProgressChannel& on_progress);

}  // namespace app_lib::commands
