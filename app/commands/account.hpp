// The account's state for the page: whether this device is signed in, the
// account information (its edition) fetched on demand, and the one way every
// sign-in links the device.
//
// Any thread; the dispatcher runs them as tasks. No database lock is held
// across a request.
#pragma once

#include "app/commands/command_result.hpp"
#include "core/client/client.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace app_lib::commands {

// "registered" or "not-auth"; changes nothing, asks nothing.
[[nodiscard]] CommandResult get_auth_state(const vantro_core::db::front_dao::Dao& dao);

// One fetch of the account information (account_info::fetch_account_info),
// registered device or not: null, or its error text.
[[nodiscard]] CommandResult refresh_account_info(const vantro_core::client::Client& client,
                                                 const vantro_core::db::front_dao::Dao& dao);

// Links this device to the account (Dao::register_device: the master album
// gets its server id, and the secret when given, once; auth_state_changed is
// raised), then runs the best-effort refresh of the account information to
// its end, whose failure is only logged. Fails with register_device's text
// unchanged ("Expected to update 1 master album row, but updated 0" on a
// device linked already), changing nothing and refreshing nothing. The
// secret is read in place, never copied: the caller wipes it.
[[nodiscard]] std::expected<void, std::string> link_device(
    const vantro_core::client::Client& client, const vantro_core::db::front_dao::Dao& dao,
    std::int64_t master_group_id, const std::optional<vantro_core::crypto::AlbumSecret>& master_secret,
    std::int64_t user_id, std::optional<std::string> email);

}  // namespace app_lib::commands
