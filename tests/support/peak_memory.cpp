/*
 * Forks a child that reads its own resident memory before and after running the work and sends the
 * result through a pipe as raw bytes, a layout both processes share because they are one program.
 */
#include "tests/support/peak_memory.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vantro_test {
namespace {

std::uint64_t status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The kernel counts in kB: "VmRSS:   2048 kB" gives 2097152, as stoull skips the blanks
        // and stops at the unit.
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

}  // namespace

std::optional<Measured> in_child(const std::function<bool()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        Measured m;
        {
            // Writing 5 lowers the high-water mark to the current resident size; the inner scope
            // flushes it before the first reading.
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        const std::uint64_t before = status_bytes("VmRSS");
        try {
            m.succeeded = work();
        } catch (...) {
            m.threw = true;
        }
        const std::uint64_t peak = status_bytes("VmHWM");
        m.peak_growth = peak > before ? peak - before : 0;
        const auto written = ::write(fds[1], &m, sizeof m);
        ::_exit(written == sizeof m ? 0 : 3);
    }
    ::close(fds[1]);
    Measured m;
    const auto got = ::read(fds[0], &m, sizeof m);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != sizeof m || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return m;
}

}  // namespace vantro_test
