// Keeping the account's information (its edition) fresh without the user
// asking: after each sign-in, and every 12 hours while the device is
// registered. Failures are logged and swallowed; the page is not told.
#pragma once

#include "app/lib/shared_states.hpp"
#include "app/runtime/app_runtime.hpp"

#include <chrono>
#include <memory>
#include <string_view>

namespace app_lib::account_info {

inline constexpr std::string_view log_target = "app_lib::account_info";

// The time from the end of one refresh pass to the start of the next.
inline constexpr std::chrono::seconds refresh_period{43'200};

// vantro_core::account_info::fetch_account_info; a failure is logged at Warn
// ("account info refresh failed: {}") and goes no further. Blocks for the
// request; any thread.
void refresh_best_effort(const vantro_core::client::Client& client, const vantro_core::db::front_dao::Dao& dao);

// One pass of the refresher: refreshes when the device is registered, read
// afresh each pass. A registration flag that cannot be read is logged like a
// failed refresh.
void refresh_if_registered(const SharedStates& states);

// The refresher: a pass at once, then a pass refresh_period after the end of
// each one, as jobs of `schedule` (the runtime's timers: no thread is held
// between passes). Each pass takes the states afresh and holds them only
// while it runs; once they are gone the refresher ends.
void refresher_task(std::weak_ptr<SharedStates> states, runtime::Scheduler schedule);

}  // namespace app_lib::account_info
