// TimerScope: the timers of one owner (the periodic tasks that one set-up
// started), which the owner can drop at once. After stop() no pending job of
// the scope runs, including one whose timer fired a moment before, and later
// schedules are refused; a job already running is not waited for.
#pragma once

#include "app/runtime/app_runtime.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace app_lib::runtime {

class TimerScope : public std::enable_shared_from_this<TimerScope> {
public:
    // `runtime` must outlive the scope's timers (the program's runtime does).
    [[nodiscard]] static std::shared_ptr<TimerScope> create(AppRuntime& runtime);

    // Schedules through the runtime's timers; the scheduler holds the scope
    // weakly, so a job may keep its scheduler without keeping the scope.
    [[nodiscard]] Scheduler scheduler();

    // Any thread, jobs of the scope included; a second call does nothing.
    void stop();

    [[nodiscard]] std::size_t pending() const;

private:
    explicit TimerScope(AppRuntime& runtime) : runtime_(runtime) {}
    void schedule(std::chrono::seconds delay, std::function<void()> job);
    // Forgets the timer of `key`; false once the scope stopped.
    [[nodiscard]] bool take(std::uint64_t key);

    AppRuntime& runtime_;
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::uint64_t next_key_ = 1;
    std::map<std::uint64_t, AppRuntime::TimerId> pending_;
};

}  // namespace app_lib::runtime
