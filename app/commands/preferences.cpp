/*
 * Turns what the policy preview and the Dao return into CommandResult: a failure becomes its text,
 * an empty optional becomes null and a value goes out as a string. In set_language the order
 * matters: the tray is rebuilt only after the store has accepted the language.
 */
#include "app/commands/preferences.hpp"

#include <utility>

namespace app_lib::commands {

using vantro_core::db::front_dao::Dao;
using vantro_core::download_policy::DownloadPolicy;

CommandResult preview_download_policy(const std::string& code, const std::string& root,
                                      const vantro_core::download_policy::PolicySample& sample) {
    auto evaluated = DownloadPolicy::preview(code, std::filesystem::path(root), sample);
    if (!evaluated) return std::unexpected(std::move(evaluated).error());
    // Two layers: the outer expected carries the evaluation's failure, the inner optional is empty
    // when the script chose to save nothing.
    if (!*evaluated) return nullptr;
    return (*evaluated)->string();
}

CommandResult get_edition(const Dao& dao) {
    auto edition = dao.get_edition();
    if (!edition) return std::unexpected(std::move(edition.error().text));
    if (!*edition) return nullptr;
    return std::move(**edition);
}

CommandResult get_language(const Dao& dao) {
    auto language = dao.get_language();
    if (!language) return std::unexpected(std::move(language.error().text));
    return std::move(*language);
}

CommandResult set_language(AppHandle& app, const Dao& dao, const std::string& language) {
    if (auto stored = dao.set_language(language); !stored) return std::unexpected(std::move(stored.error().text));
    // The menu follows what was just stored (the store accepts only the
    // three languages the menu knows).
    if (auto refreshed = app.refresh_tray_menu(language); !refreshed) {
        return std::unexpected(std::move(refreshed).error());
    }
    return nullptr;
}

}  // namespace app_lib::commands
