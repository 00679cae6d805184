#include "app/runtime/app_runtime.hpp"

#include "core/base/fatal.hpp"
#include "core/base/log.hpp"
#include "core/text/log_safe.hpp"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace app_lib::runtime {

namespace {

constexpr std::string_view log_target = "app_lib";

void name_this_thread(const std::string& name) {
    // The kernel keeps 15 bytes of a thread's name.
    const std::string kept = name.substr(0, 15);
    (void)pthread_setname_np(pthread_self(), kept.c_str());
}

void run_job(Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        vantro_core::log::error(log_target, "a background job failed: {}", vantro_core::text::log_safe(e.what()));
    } catch (...) {
        vantro_core::log::error(log_target, "a background job failed with an exception that is no std::exception");
    }
}

// Threads that each take their own std::thread out of `running` when they
// end, so that whoever comes next can join them; the owner's mutex guards it.
struct ThreadRegistry {
    std::map<std::thread::id, std::thread> running;
    std::vector<std::thread> finished;

    // Starts `body` on a new thread; throws std::system_error when the system
    // has no thread to give. Call with the owner's mutex held: the new thread
    // finds itself registered once it may take that mutex.
    template <typename Body>
    void start_locked(Body body) {
        std::thread thread(std::move(body));
        const auto id = thread.get_id();
        running.emplace(id, std::move(thread));
    }

    // The calling thread's own entry moves to `finished` (owner's mutex held).
    void finish_locked() {
        auto node = running.extract(std::this_thread::get_id());
        if (!node.empty()) finished.push_back(std::move(node.mapped()));
    }

    [[nodiscard]] std::vector<std::thread> take_finished_locked() { return std::exchange(finished, {}); }
};

void join_all(std::vector<std::thread>& threads) {
    for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
    }
    threads.clear();
}

}  // namespace

// A pool of threads that grows while jobs wait and no thread is idle, up to
// `max`, and shrinks to `core` when threads stay idle for `keep_alive`.
//
// Bookkeeping: a thread waiting for work counts in idle_. A submitter that
// finds an idle thread takes it (idle_ - 1, notified_ + 1) and wakes one
// waiter, which consumes the notification; so each queued job either has a
// thread on its way or a new thread started for it, and no job waits behind
// a busy thread while the pool may still grow.
class ElasticPool {
public:
    ElasticPool(std::string thread_name, std::size_t core, std::size_t max, std::chrono::milliseconds keep_alive)
        : thread_name_(std::move(thread_name)), core_(core), max_(std::max<std::size_t>(max, 1)), keep_alive_(keep_alive) {}

    ~ElasticPool() {
        std::vector<Job> dropped;
        begin_shutdown(dropped);
        dropped.clear();
        (void)wait_stopped(Clock::time_point::max());
    }

    bool submit(Job job) {
        std::vector<std::thread> to_join;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            queue_.push_back(std::move(job));
            if (idle_ > 0) {
                --idle_;
                ++notified_;
                work_cv_.notify_one();
            } else if (threads_ < max_) {
                start_thread_locked();
            }
            to_join = threads_registry_.take_finished_locked();
        }
        join_all(to_join);
        return true;
    }

    // Refuses new jobs and hands the queued ones to `dropped`, to be destroyed
    // outside the lock.
    void begin_shutdown(std::vector<Job>& dropped) {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        while (!queue_.empty()) {
            dropped.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        work_cv_.notify_all();
    }

    // Waits until every thread ended or `deadline` passed; joins those that
    // ended. True when none is left.
    bool wait_stopped(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (deadline == Clock::time_point::max()) {
            exit_cv_.wait(lock, [&] { return threads_ == 0; });
        } else {
            exit_cv_.wait_until(lock, deadline, [&] { return threads_ == 0; });
        }
        const bool all = threads_ == 0;
        auto to_join = threads_registry_.take_finished_locked();
        lock.unlock();
        join_all(to_join);
        return all;
    }

    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void add_stats(std::size_t& threads, std::size_t* idle, std::size_t* queued) const {
        std::lock_guard lock(mutex_);
        threads = threads_;
        if (idle) *idle = idle_;
        if (queued) *queued = queue_.size();
    }

private:
    void start_thread_locked() {
        try {
            threads_registry_.start_locked([this] { worker_main(); });
            ++threads_;
        } catch (const std::system_error& e) {
            // The job stays queued for a thread that finishes its work; with
            // no thread at all it could never run.
            if (threads_ == 0) vantro_core::impossible(fmt::format("cannot start a runtime thread: {}", e.what()));
            vantro_core::log::error(log_target, "cannot start another runtime thread: {}", e.what());
        }
    }

    void worker_main() {
        name_this_thread(thread_name_);
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!queue_.empty()) {
                Job job = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                run_job(job);
                job = nullptr;  // whatever the job owned goes before the lock is taken
                lock.lock();
                continue;
            }
            if (stopping_) break;
            ++idle_;
            const bool woken = work_cv_.wait_for(lock, keep_alive_, [&] { return notified_ > 0 || stopping_; });
            if (notified_ > 0) {
                --notified_;  // the submitter took this thread out of idle_
                continue;
            }
            --idle_;
            if (stopping_) break;
            if (!woken && threads_ > core_) break;
        }
        --threads_;
        threads_registry_.finish_locked();
        exit_cv_.notify_all();
    }

    const std::string thread_name_;
    const std::size_t core_;
    const std::size_t max_;
    const std::chrono::milliseconds keep_alive_;

    mutable std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable exit_cv_;
    std::deque<Job> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t notified_ = 0;
    bool stopping_ = false;
    ThreadRegistry threads_registry_;
};

// The timers: one thread, started with the first timer, that sleeps until the
// earliest deadline and hands due jobs to the task workers.
class TimerQueue {
public:
    explicit TimerQueue(ElasticPool& tasks) : tasks_(tasks) {}

    ~TimerQueue() {
        std::vector<Job> dropped;
        stop(dropped);
    }

    AppRuntime::TimerId add(Clock::time_point deadline, Job job) {
        std::lock_guard lock(mutex_);
        if (stopping_) return 0;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { timer_main(); });
            } catch (const std::system_error& e) {
                vantro_core::impossible(fmt::format("cannot start the runtime's timer thread: {}", e.what()));
            }
        }
        const AppRuntime::TimerId id = next_id_++;
        by_deadline_.emplace(deadline, id);
        entries_.emplace(id, Entry{deadline, std::move(job)});
        cv_.notify_one();
        return id;
    }

    bool cancel(AppRuntime::TimerId id) {
        Job dropped;
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(id);
            if (found == entries_.end()) return false;
            auto [first, last] = by_deadline_.equal_range(found->second.deadline);
            for (auto it = first; it != last; ++it) {
                if (it->second == id) {
                    by_deadline_.erase(it);
                    break;
                }
            }
            dropped = std::move(found->second.job);
            entries_.erase(found);
        }
        return true;
    }

    // Refuses new timers, hands the pending jobs to `dropped` and ends the
    // timer thread (which runs no job itself, so this is quick).
    void stop(std::vector<Job>& dropped) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (auto& [id, entry] : entries_) dropped.push_back(std::move(entry.job));
            entries_.clear();
            by_deadline_.clear();
            cv_.notify_all();
        }
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    void add_stats(RuntimeStats& stats) const {
        std::lock_guard lock(mutex_);
        stats.timer_threads = thread_.joinable() ? 1 : 0;
        stats.pending_timers = entries_.size();
    }

private:
    struct Entry {
        Clock::time_point deadline;
        Job job;
    };

    void timer_main() {
        name_this_thread("vantro-timers");
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (by_deadline_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const auto next = by_deadline_.begin()->first;
            if (Clock::now() < next) {
                cv_.wait_until(lock, next);
                continue;
            }
            std::vector<Job> due;
            const auto now = Clock::now();
            while (!by_deadline_.empty() && by_deadline_.begin()->first <= now) {
                auto node = entries_.extract(by_deadline_.begin()->second);
                by_deadline_.erase(by_deadline_.begin());
                due.push_back(std::move(node.mapped().job));
            }
            lock.unlock();
            for (auto& job : due) (void)tasks_.submit(std::move(job));  // refused only while shutting down
            due.clear();
            lock.lock();
        }
    }

    ElasticPool& tasks_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::multimap<Clock::time_point, AppRuntime::TimerId> by_deadline_;
    std::unordered_map<AppRuntime::TimerId, Entry> entries_;
    AppRuntime::TimerId next_id_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

// Threads of their own, one per job.
class OwnThreads {
public:
    ~OwnThreads() {
        stop();
        (void)wait_stopped(Clock::time_point::max());
    }

    bool spawn(std::string name, Job job) {
        std::vector<std::thread> to_join;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            try {
                registry_.start_locked([this, name = std::move(name), job = std::move(job)]() mutable {
                    name_this_thread(name);
                    run_job(job);
                    job = nullptr;
                    std::lock_guard inner(mutex_);
                    --count_;
                    registry_.finish_locked();
                    exit_cv_.notify_all();
                });
            } catch (const std::system_error& e) {
                vantro_core::impossible(fmt::format("cannot start a thread for a runtime job: {}", e.what()));
            }
            ++count_;
            to_join = registry_.take_finished_locked();
        }
        join_all(to_join);
        return true;
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }

    bool wait_stopped(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (deadline == Clock::time_point::max()) {
            exit_cv_.wait(lock, [&] { return count_ == 0; });
        } else {
            exit_cv_.wait_until(lock, deadline, [&] { return count_ == 0; });
        }
        const bool all = count_ == 0;
        auto to_join = registry_.take_finished_locked();
        lock.unlock();
        join_all(to_join);
        return all;
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable exit_cv_;
    std::size_t count_ = 0;
    bool stopping_ = false;
    ThreadRegistry registry_;
};

RuntimeOptions RuntimeOptions::defaults() {
    RuntimeOptions options;
    const unsigned processors = std::thread::hardware_concurrency();
    options.core_task_workers = std::clamp<std::size_t>(processors, 2, 8);
    return options;
}

AppRuntime::AppRuntime(RuntimeOptions options)
    : tasks_(std::make_unique<ElasticPool>("vantro-task", options.core_task_workers,
                                           std::max(options.max_task_workers, options.core_task_workers),
                                           options.idle_keep_alive)),
      blocking_(std::make_unique<ElasticPool>("vantro-blocking", 0, options.max_blocking_threads,
                                              options.idle_keep_alive)),
      timers_(std::make_unique<TimerQueue>(*tasks_)),
      own_(std::make_unique<OwnThreads>()) {}

AppRuntime::~AppRuntime() {
    (void)shutdown(Clock::duration::max());
}

bool AppRuntime::spawn(Job task) { return tasks_->submit(std::move(task)); }

AppRuntime::TimerId AppRuntime::spawn_after(Clock::duration delay, Job task) {
    if (delay <= Clock::duration::zero()) {
        // A timer id that no queue entry has: cancel() answers false for it.
        static std::atomic<TimerId> immediate_ids{TimerId{1} << 63};
        if (!tasks_->submit(std::move(task))) return 0;
        return immediate_ids.fetch_add(1);
    }
    const auto now = Clock::now();
    const auto deadline = delay >= Clock::time_point::max() - now ? Clock::time_point::max() : now + delay;
    return timers_->add(deadline, std::move(task));
}

bool AppRuntime::cancel(TimerId timer) { return timers_->cancel(timer); }

bool AppRuntime::spawn_blocking(Job job) { return blocking_->submit(std::move(job)); }

bool AppRuntime::spawn_thread(std::string name, Job job) { return own_->spawn(std::move(name), std::move(job)); }

Scheduler AppRuntime::scheduler() {
    return [this](std::chrono::seconds delay, std::function<void()> job) { (void)spawn_after(delay, std::move(job)); };
}

bool AppRuntime::shutdown(Clock::duration grace) {
    const auto now = Clock::now();
    const auto deadline = grace >= Clock::time_point::max() - now ? Clock::time_point::max() : now + grace;
    std::vector<Job> dropped;
    timers_->stop(dropped);
    tasks_->begin_shutdown(dropped);
    blocking_->begin_shutdown(dropped);
    own_->stop();
    dropped.clear();
    const bool tasks_done = tasks_->wait_stopped(deadline);
    const bool blocking_done = blocking_->wait_stopped(deadline);
    const bool own_done = own_->wait_stopped(deadline);
    return tasks_done && blocking_done && own_done;
}

bool AppRuntime::shutting_down() const { return tasks_->stopping(); }

RuntimeStats AppRuntime::stats() const {
    RuntimeStats stats;
    tasks_->add_stats(stats.task_threads, &stats.idle_task_threads, &stats.queued_tasks);
    blocking_->add_stats(stats.blocking_threads, nullptr, nullptr);
    stats.own_threads = own_->count();
    timers_->add_stats(stats);
    return stats;
}

AppRuntime& app_runtime() {
    // Never destroyed (see the header).
    static AppRuntime* const runtime = new AppRuntime();
    return *runtime;
}

}  // namespace app_lib::runtime

namespace app_lib {

void spawn_on_app_runtime(vantro_core::PollingTask task) {
    // A task that cannot be run is destroyed here, which releases the engine's
    // stop from waiting for it.
    (void)runtime::app_runtime().spawn_thread("vantro-poll", [task = std::move(task)]() mutable { task(); });
}

}  // namespace app_lib
