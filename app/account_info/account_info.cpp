/*
 * Refreshes the account's information and turns failures into warnings, so callers get no result
 * to check. A Refresher repeats this without a loop: each pass locks the weak states, calls
 * refresh_if_registered, releases the states and queues its own successor. Nothing else restarts
 * the chain, so a pass that returns before queuing ends it.
 */
#include "app/account_info/account_info.hpp"

#include "core/account_info/fetch.hpp"
#include "core/base/log.hpp"
#include "core/text/log_safe.hpp"

namespace app_lib::account_info {

void refresh_best_effort(const vantro_core::client::Client& client, const vantro_core::db::front_dao::Dao& dao) {
    if (auto fetched = vantro_core::account_info::fetch_account_info(client, dao); !fetched) {
        vantro_core::log::warn(log_target, "account info refresh failed: {}",
                               vantro_core::text::log_safe(fetched.error()));
    }
}

void refresh_if_registered(const SharedStates& states) {
    auto registered = states.dao.is_device_registered();
    if (!registered) {
        vantro_core::log::warn(log_target, "account info refresh failed: {}", registered.error().text);
        return;
    }
    if (*registered) refresh_best_effort(states.client, states.dao);
}

namespace {

// Owned only by the job waiting in the scheduler.
class Refresher : public std::enable_shared_from_this<Refresher> {
public:
    Refresher(std::weak_ptr<SharedStates> states, runtime::Scheduler schedule)
        : states_(std::move(states)), schedule_(std::move(schedule)) {}

    void run_after(std::chrono::seconds delay) {
        // The captured shared_ptr keeps this object alive while the job waits, since
        // refresher_task drops its own on return; a bare `this` would dangle.
        schedule_(delay, [self = shared_from_this()] { self->pass(); });
    }

private:
    void pass() {
        {
            auto states = states_.lock();
            if (!states) return;
            refresh_if_registered(*states);
        }
        run_after(refresh_period);
    }

    std::weak_ptr<SharedStates> states_;
    runtime::Scheduler schedule_;
};

}  // namespace

void refresher_task(std::weak_ptr<SharedStates> states, runtime::Scheduler schedule) {
    std::make_shared<Refresher>(std::move(states), std::move(schedule))->run_after(std::chrono::seconds(0));
}

}  // namespace app_lib::account_info
