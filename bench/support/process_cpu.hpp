// CPU time of this process and of another running one, for benchmarks that
// compare a child program's work with a yardstick measured here.
#pragma once

#include <fmt/format.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vantro_bench {

// This process's CPU time, in ms.
inline double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// utime + stime of a running process from /proc, in ms (10 ms ticks).
inline std::optional<double> cpu_ms_of_ticks(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name is in parentheses and may hold blanks: count fields
    // after its closing one (state is field 3, utime 14, stime 15).
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> parts{std::istream_iterator<std::string>(fields), {}};
    if (parts.size() < 13) return std::nullopt;
    const double ticks = static_cast<double>(std::stoll(parts[11]) + std::stoll(parts[12]));
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of a running process (all its threads), in ms; nothing once it
// is gone. Read from the process's CPU clock, which counts nanoseconds: the
// utime and stime of /proc count 10 ms ticks, as coarse as the work of a
// single photo that the benchmarks compare.
inline std::optional<double> cpu_ms_of(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &t) == 0) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    return cpu_ms_of_ticks(pid);
}

}  // namespace vantro_bench
