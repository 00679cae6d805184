// Fetching the account's information (its edition) from the service and
// storing it in the database: once after each sign-in, every 12 hours while
// the device is registered, and when the page asks.
#pragma once

#include "core/client/client.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vantro_core::account_info {

inline constexpr std::string_view log_target = "vantro_core::account_info";

// One GET of user/account-info (the Client's Authorization header, no body),
// then the answer's edition stored with Dao::set_edition. Fails, leaving the
// stored edition as it was, with:
//   - the request's user text (ClientError::to_user_text) when it failed, was
//     refused or throttled, or its answer was not JSON ("Server error", an
//     empty 204 included);
//   - "Failed to parse AccountInfo: {}" with the JSON reader's text when the
//     answer is no AccountInfo, after a Warn line "failed to parse
//     AccountInfo: {}" (target vantro_core::account_info);
//   - the database's text when the edition cannot be stored.
// Blocks the calling thread for the request; holds no lock across it. Any
// thread; calls may run at once (the last stored edition wins).
[[nodiscard]] std::expected<void, std::string> fetch_account_info(const client::Client& client,
                                                                  const db::front_dao::Dao& dao);

}  // namespace vantro_core::account_info
