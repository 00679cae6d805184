// StopSignal: how a running sync engine is told to stop. Raising it wakes
// every wait on it at once and fails the requests of every Client bound to its
// cancel flag (client::RequestCancel), so nothing the engine does outlasts a
// stop by more than the request's own clean-up.
#pragma once

#include "core/client/client_error.hpp"
#include "core/client/http.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vantro_core::sync {

class StopSignal {
public:
    StopSignal();

    // Raises the signal (once; later calls do nothing). Any thread.
    void raise();
    bool raised() const;

    // Waits until `until` on the monotonic clock or until the signal is
    // raised; false when it returned because of the signal.
    bool wait_until(client::MonotonicClock::time_point until) const;
    // The same, returning early (true) also once `woken()` answers true,
    // which is asked when the wait begins and after each notify_waits().
    bool wait_until(client::MonotonicClock::time_point until, const std::function<bool()>& woken) const;
    // Has every wait ask its `woken` again: whoever makes one answer true
    // calls this afterwards, and the wait ends. No stop. Any thread.
    void notify_waits() const;
    // Waits until the signal is raised.
    void wait() const;

    // The flag that the requests of the engine's Client observe.
    const std::shared_ptr<client::RequestCancel>& request_cancel() const { return cancel_; }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable raised_cv_;
    bool raised_ = false;
    std::shared_ptr<client::RequestCancel> cancel_;
};

}  // namespace vantro_core::sync
