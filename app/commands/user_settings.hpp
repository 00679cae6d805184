// The commands of the account settings and download-policy screens, the
// "Re-download all" button and the synchronisation banner.
//
// Each is a thin body over one Dao operation: it answers the operation's
// value for the page, or the text of its PageError. None raises an event.
// Any thread (the dispatcher runs them as tasks); each takes the database
// lock only inside its Dao operation.
#pragma once

#include "app/commands/command_result.hpp"
#include "core/db/front_dao/front_dao.hpp"

namespace app_lib::commands {

// UserSettings (core/page/page_records.hpp): the root is the configured one
// or the default one, so the page always sees a path. Before a user is
// signed in: "user settings need a registered device".
[[nodiscard]] CommandResult get_user_settings(const vantro_core::db::front_dao::Dao& dao);

// Saves the given settings in one transaction (Dao::save_user_settings):
// null, or the error's text with nothing of the save kept.
[[nodiscard]] CommandResult save_user_settings(const vantro_core::db::front_dao::Dao& dao,
                                               const vantro_core::db::front_dao::SaveUserSettings& settings);

// The four counters, in the form of the sync_counts_changed payload.
[[nodiscard]] CommandResult get_sync_counts(const vantro_core::db::front_dao::Dao& dao);

// Requests every photo again in its best resolution; null.
[[nodiscard]] CommandResult schedule_download_best_resolution_for_all_files(
    const vantro_core::db::front_dao::Dao& dao);

}  // namespace app_lib::commands
