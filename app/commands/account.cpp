/*
 * Three functions over the local database and the service client, each turning a failed inner call
 * into its error text. get_auth_state only reads the database, refresh_account_info hands on the
 * outcome of one fetch, and link_device registers first and asks the service only once that has
 * succeeded.
 */
#include "app/commands/account.hpp"

#include "app/account_info/account_info.hpp"
#include "core/account_info/fetch.hpp"
#include "core/page/page_records.hpp"

#include <utility>

namespace app_lib::commands {

using vantro_core::db::front_dao::Dao;

CommandResult get_auth_state(const Dao& dao) {
    auto state = dao.get_auth_state();
    if (!state) return std::unexpected(std::move(state.error().text));
    return vantro_core::client::page_json(*state);
}

CommandResult refresh_account_info(const vantro_core::client::Client& client, const Dao& dao) {
    if (auto fetched = vantro_core::account_info::fetch_account_info(client, dao); !fetched) {
        return std::unexpected(std::move(fetched).error());
    }
    // Becomes the JSON answer null; the fetched edition is to be read from the database.
    return nullptr;
}

std::expected<void, std::string> link_device(const vantro_core::client::Client& client, const Dao& dao,
                                             std::int64_t master_group_id,
                                             const std::optional<vantro_core::crypto::AlbumSecret>& master_secret,
                                             std::int64_t user_id, std::optional<std::string> email) {
    if (auto registered = dao.register_device(master_group_id, master_secret, std::move(email), user_id); !registered) {
        return std::unexpected(std::move(registered.error().text));
    }
    // No result is looked at, so the link stands whatever the refresh does.
    account_info::refresh_best_effort(client, dao);
    return {};
}

}  // namespace app_lib::commands
