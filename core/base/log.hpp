// The one logging facility of the program.
//
// Every line has a level (Error, Warn, Info) and a target: the module path of
// the code that logs it ("vantro_core::db::migrations"). Lines go to spdlog's
// default logger (standard error until the shell installs its log files) and
// to every observer added with add_observer, on the thread that logs. A line
// on standard error reads "2026-03-01T14:05:09.042+01:00 info <target> <message>"
// (local time to the millisecond with its offset from UTC).
#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace vantro_core::log {

enum class Level { Error, Warn, Info };

std::string_view level_name(Level level);

// Writes one line. Safe to call from any thread.
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}

// Sends every later line to these outputs instead of standard error, in the
// same line form, at level Info and above (the shell's log files and standard
// output). Meant for start-up, before other threads log: the outputs before
// are kept alive, but a line being written meanwhile may go to either.
void use_sinks(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks);

// Hands every line written so far to the outputs' files (before the process
// exits on purpose).
void flush();

// Keeps a run of failed attempts of a retrying loop from writing the same
// lines at every attempt. While it lives, it watches the lines written on the
// thread that made it. Lines of the current attempt are written as usual;
// after next_attempt(), a line equal (level, target, message) to one written
// in an earlier attempt of the run is not written but counted. summarize()
// writes, for each line counted since the last summary, one line of the same
// level and target: "<message> (repeated <n> more times)"; the destructor
// summarizes too. One per thread at a time; not shared between threads.
class CollapseRepeats {
public:
    CollapseRepeats();
    ~CollapseRepeats();
    CollapseRepeats(const CollapseRepeats&) = delete;
    CollapseRepeats& operator=(const CollapseRepeats&) = delete;

    // The attempt ended in failure: its lines count as written for the next ones.
    void next_attempt();
    // Writes the counts gathered since the last summary.
    void summarize();
    // The run ended (an attempt succeeded): the counts are written and every
    // line counts as new again.
    void reset();

    // Whether the line is held back (and counted); used by write().
    bool hold_back(Level level, std::string_view target, std::string_view message);

private:
    struct Line {
        Level level;
        std::string target;
        std::string message;
        auto operator<=>(const Line&) const = default;
    };
    std::vector<Line> this_attempt_;
    std::map<Line, std::size_t> earlier_;  // line -> times held back since the last summary
    CollapseRepeats* outer_ = nullptr;
};

using Observer = std::function<void(Level, std::string_view target, std::string_view message)>;

// Adds an observer that sees every line written after it; returns a handle
// for remove_observer. Observers run under the facility's lock: they must not log.
int add_observer(Observer observer);
void remove_observer(int handle);

}  // namespace vantro_core::log
