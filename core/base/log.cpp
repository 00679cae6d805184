#include "core/base/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <map>
#include <mutex>
#include <vector>

namespace vantro_core::log {
namespace {

struct Observers {
    std::mutex mutex;
    std::map<int, Observer> by_handle;
    int next_handle = 1;
};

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

// Local time to the millisecond with its offset from UTC, so lines of
// different days, zones and machines can be ordered.
constexpr const char* line_pattern = "%Y-%m-%dT%H:%M:%S.%e%z %^%l%$ %v";

// Until the shell installs its log files, lines go to standard error, so that
// program output and test output on standard output stay clean.
void use_stderr_by_default() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto logger = spdlog::stderr_color_mt("vantro");
        logger->set_pattern(line_pattern);
        spdlog::set_default_logger(std::move(logger));
    });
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

namespace {
thread_local CollapseRepeats* collapsing = nullptr;
}  // namespace

CollapseRepeats::CollapseRepeats() : outer_(collapsing) { collapsing = this; }

CollapseRepeats::~CollapseRepeats() {
    collapsing = outer_;
    summarize();
}

void CollapseRepeats::next_attempt() {
    for (auto& line : this_attempt_) earlier_.try_emplace(std::move(line), 0);
    this_attempt_.clear();
}

void CollapseRepeats::summarize() {
    // Written past the filter: a summary is never held back itself.
    CollapseRepeats* const active = collapsing;
    collapsing = nullptr;
    for (auto& [line, held] : earlier_) {
        if (held == 0) continue;
        write(line.level, line.target, fmt::format("{} (repeated {} more times)", line.message, held));
        held = 0;
    }
    collapsing = active;
}

void CollapseRepeats::reset() {
    summarize();
    earlier_.clear();
    this_attempt_.clear();
}

bool CollapseRepeats::hold_back(Level level, std::string_view target, std::string_view message) {
    Line line{level, std::string(target), std::string(message)};
    if (auto found = earlier_.find(line); found != earlier_.end()) {
        ++found->second;
        return true;
    }
    this_attempt_.push_back(std::move(line));
    return false;
}

void write(Level level, std::string_view target, std::string_view message) {
    if (collapsing != nullptr && collapsing->hold_back(level, target, message)) return;
    use_stderr_by_default();
    spdlog::log(to_spdlog(level), "{} {}", target, message);
    auto& o = observers();
    std::lock_guard lock(o.mutex);
    for (auto& [handle, observer] : o.by_handle) {
        observer(level, target, message);
    }
}

void use_sinks(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks) {
    use_stderr_by_default();  // so that a first line later cannot put standard error back
    auto logger = std::make_shared<spdlog::logger>("vantro", sinks.begin(), sinks.end());
    logger->set_pattern(line_pattern);
    logger->set_level(spdlog::level::info);
    // A thread may still hold the old logger's raw pointer (spdlog::log):
    // it stays alive for the life of the process.
    static std::mutex retired_mutex;
    static std::vector<std::shared_ptr<spdlog::logger>> retired;
    std::lock_guard lock(retired_mutex);
    retired.push_back(spdlog::default_logger());
    spdlog::set_default_logger(std::move(logger));
}

void flush() {
    use_stderr_by_default();
    spdlog::default_logger()->flush();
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
    o.by_handle.erase(handle);
}

}  // namespace vantro_core::log
