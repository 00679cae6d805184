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

void StopSignal::wait() const {
    std::unique_lock lock(mutex_);
    raised_cv_.wait(lock, [this] { return raised_; });
}

}  // namespace vantro_core::sync
