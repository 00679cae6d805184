#include "app/runtime/timer_scope.hpp"

#include <vector>

namespace app_lib::runtime {

std::shared_ptr<TimerScope> TimerScope::create(AppRuntime& runtime) {
    return std::shared_ptr<TimerScope>(new TimerScope(runtime));
}

Scheduler TimerScope::scheduler() {
    return [weak = weak_from_this()](std::chrono::seconds delay, std::function<void()> job) {
        if (auto self = weak.lock()) self->schedule(delay, std::move(job));
    };
}

void TimerScope::schedule(std::chrono::seconds delay, std::function<void()> job) {
    // The lock is held while the runtime queues the job, so a job that runs
    // at once finds its key in pending_.
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    const std::uint64_t key = next_key_++;
    const AppRuntime::TimerId timer =
        runtime_.spawn_after(delay, [weak = weak_from_this(), key, job = std::move(job)] {
            auto self = weak.lock();
            if (!self || !self->take(key)) return;
            self.reset();
            job();
        });
    if (timer != 0) pending_.emplace(key, timer);
}

bool TimerScope::take(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    pending_.erase(key);
    return !stopped_;
}

void TimerScope::stop() {
    std::vector<AppRuntime::TimerId> timers;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        for (const auto& [key, timer] : pending_) timers.push_back(timer);
        pending_.clear();
    }
    // A timer that fired meanwhile finds the scope stopped and does nothing.
    for (const auto timer : timers) (void)runtime_.cancel(timer);
}

std::size_t TimerScope::pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace app_lib::runtime
