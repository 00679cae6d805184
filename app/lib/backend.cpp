#include "app/lib/backend.hpp"

#include "app/runtime/app_runtime.hpp"
#include "core/base/log.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace app_lib {

namespace {

namespace log = vantro_core::log;

constexpr std::string_view log_target = "app_lib";

// The running backend. Plain pointers and a trivially destructible mutex:
// nothing here is torn down by a static destructor at exit.
std::mutex backend_mutex;
std::mutex stop_mutex;  // one stop at a time; a second caller waits for the first
Backend* running_backend = nullptr;

}  // namespace

void Backend::stop() {
    timers->stop();
    if (engine) engine->stop();
    cancel->cancel();
}

bool backend_running() {
    std::lock_guard lock(backend_mutex);
    return running_backend != nullptr;
}

void publish_backend(std::unique_ptr<Backend> backend) {
    std::lock_guard lock(backend_mutex);
    running_backend = backend.release();
}

std::shared_ptr<SharedStates> shared_states() {
    std::lock_guard lock(backend_mutex);
    return running_backend != nullptr ? running_backend->states : nullptr;
}

void poll_now() {
    // Under the lock the backend cannot be taken away for its stop.
    std::lock_guard lock(backend_mutex);
    if (running_backend != nullptr && running_backend->engine) running_backend->engine->poll_now();
}

void stop_backend() {
    std::lock_guard stopping(stop_mutex);
    std::unique_ptr<Backend> backend;
    {
        std::lock_guard lock(backend_mutex);
        backend.reset(std::exchange(running_backend, nullptr));
    }
    if (backend) backend->stop();
}

namespace {

// stop_backend() on a thread of its own, waited for until `deadline`. The
// engine's stop joins its thread, and a step blocked in a read (a photo on a
// hung network mount) would hold that join for as long as the read lasts.
// True when the backend stopped in time.
bool stop_backend_until(std::chrono::steady_clock::time_point deadline) {
    struct Stopped {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto stopped = std::make_shared<Stopped>();
    try {
        std::thread([stopped] {
            stop_backend();
            std::lock_guard lock(stopped->mutex);
            stopped->done = true;
            stopped->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;  // no thread to stop it on: the exit ends the engine
    }
    std::unique_lock lock(stopped->mutex);
    return stopped->changed.wait_until(lock, deadline, [&] { return stopped->done; });
}

}  // namespace

void quit(int exit_code) {
    const auto deadline = std::chrono::steady_clock::now() + quit_grace;
    if (!stop_backend_until(deadline)) log::info(log_target, "quitting while the sync engine still runs");
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    if (!runtime::app_runtime().shutdown(left)) {
        log::info(log_target, "quitting while background jobs still run");
    }
    log::flush();
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

}  // namespace app_lib
