/*
 * Runs one Dao operation per command and turns its outcome into a CommandResult: JSON for the page
 * on success, or the text moved out of the operation's error on failure.
 */
#include "app/commands/user_settings.hpp"

#include "app/event_bridge/app_event_sink.hpp"
#include "core/page/page_records.hpp"

#include <utility>

namespace app_lib::commands {

using vantro_core::db::front_dao::Dao;

CommandResult get_user_settings(const Dao& dao) {
    auto settings = dao.get_user_settings();
    if (!settings) return std::unexpected(std::move(settings.error().text));
    return vantro_core::client::page_json(*settings);
}

CommandResult save_user_settings(const Dao& dao, const vantro_core::db::front_dao::SaveUserSettings& settings) {
    if (auto saved = dao.save_user_settings(settings); !saved) return std::unexpected(std::move(saved.error().text));
    // nullptr becomes JSON null, so the page can tell success, which has no value to report, from
    // an error text.
    return nullptr;
}

CommandResult get_sync_counts(const Dao& dao) {
    auto counts = dao.get_sync_counts();
    if (!counts) return std::unexpected(std::move(counts.error().text));
    return event_bridge::sync_counts_payload(*counts);
}

CommandResult schedule_download_best_resolution_for_all_files(const Dao& dao) {
    if (auto scheduled = dao.schedule_download_best_resolution_for_all_files(); !scheduled) {
        return std::unexpected(std::move(scheduled.error().text));
    }
    return nullptr;
}

}  // namespace app_lib::commands
