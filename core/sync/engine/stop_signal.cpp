#include "core/sync/engine/stop_signal.hpp"

namespace vantro_core::sync {

StopSignal::StopSignal() : cancel_(std::make_shared<client::RequestCancel>()) {}

void StopSignal::raise() {
    {
        std::lock_guard guard(mutex_);
        if (raised_) return;
        raised_ = true;
    }
    raised_cv_.notify_all();
    cancel_->cancel();
}

bool StopSignal::raised() const {
    std::lock_guard guard(mutex_);
    return raised_;
}

bool StopSignal::wait_until(client::MonotonicClock::time_point until) const {
    std::unique_lock lock(mutex_);
    return !raised_cv_.wait_until(lock, until, [this] { return raised_; });
}

bool StopSignal::wait_until(client::MonotonicClock::time_point until, const std::function<bool()>& woken) const {
    std::unique_lock lock(mutex_);
    raised_cv_.wait_until(lock, until, [&] { return raised_ || woken(); });
    return !raised_;
}

void StopSignal::notify_waits() const {
    // Taken and let go, so that a wait that has just found `woken` false is
    // waiting by the time it is notified.
    { std::lock_guard guard(mutex_); }
    raised_cv_.notify_all();
}

void StopSignal::wait() const {
    std::unique_lock lock(mutex_);
    raised_cv_.wait(lock, [this] { return raised_; });
}

}  // namespace vantro_core::sync
