// The commands of the download-policy screen's preview and of the page's
// start: the edition and the interface language, which the tray menu follows.
//
// None raises an event. Any thread (the dispatcher runs the preview on its
// blocking pool, the others as tasks); the database lock is taken only inside
// the Dao operations.
#pragma once

#include "app/commands/command_result.hpp"
#include "app/shell/app_handle.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/download_policy/download_policy.hpp"

#include <string>

namespace app_lib::commands {

// Where a photo like `sample` would be stored under the script `code` and
// the root folder `root` (used as given; it need not exist): the path as a
// string, null when the script does not save it, or the evaluation's error
// text (DownloadPolicy::preview). Reads and stores nothing; logs nothing.
// An endless script ends at the script engine's operation limit with its
// error text.
[[nodiscard]] CommandResult preview_download_policy(const std::string& code, const std::string& root,
                                                    const vantro_core::download_policy::PolicySample& sample);

// The account's edition ("tarnvale") or null.
[[nodiscard]] CommandResult get_edition(const vantro_core::db::front_dao::Dao& dao);

// The interface language: "en", "fr" or "nl".
[[nodiscard]] CommandResult get_language(const vantro_core::db::front_dao::Dao& dao);

// Stores the language, then rebuilds the tray menu in it: null, or the
// shell's error text, the language staying stored (the old menu stays). A
// language other than the three is refused with "the frontend only offers
// language_values", nothing stored and the tray untouched; so is a database
// error, with its text.
[[nodiscard]] CommandResult set_language(AppHandle& app, const vantro_core::db::front_dao::Dao& dao,
                                         const std::string& language);

}  // namespace app_lib::commands
