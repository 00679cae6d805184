/*
 * Sends each message to spdlog, then to the registered observers. One process-wide registry,
 * guarded by its mutex, holds the observers by handle.
 */
#include "core/log.hpp"

#include <spdlog/spdlog.h>

#include <map>
#include <mutex>

namespace vantro_core::log {
namespace {

struct Observers {
    std::mutex mutex;
    std::map<int, Observer> by_handle;
    int next_handle = 1;
};

// The function-local static is built on first use, with thread-safe initialisation, so logging
// works even during static initialisation elsewhere.
Observers& observers() {
    static Observers instance;
    return instance;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error: return spdlog::level::err;
        case Level::Warn: return spdlog::level::warn;
        case Level::Info: return spdlog::level::info;
    }
    return spdlog::level::info;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
    }
    return "INFO";
}

void write(Level level, std::string_view target, std::string_view message) {
    spdlog::log(to_spdlog(level), "{} {}", target, message);
    auto& o = observers();
    std::lock_guard lock(o.mutex);
    // Observers run in handle order with the mutex held, so one must not call write, add_observer
    // or remove_observer itself.
    for (auto& [handle, observer] : o.by_handle) {
        observer(level, target, message);
    }
}

int add_observer(Observer observer) {
    auto& o = observers();
    std::lock_guard lock(o.mutex);
    int handle = o.next_handle++;
    o.by_handle.emplace(handle, std::move(observer));
    return handle;
}

void remove_observer(int handle) {
    auto& o = observers();
    std::lock_guard lock(o.mutex);
    // Waiting for the mutex means no observer call is still running after this returns. An unknown
    // handle is ignored.
    o.by_handle.erase(handle);
}

}  // namespace vantro_core::log
