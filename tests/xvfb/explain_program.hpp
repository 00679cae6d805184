// A window test's report on a program it started, printed when a check
// failed: its log files and, while it still runs, where each of its threads
// waits (tests/xvfb/explain_program.sh, the one report every window test and
// journey gives). Needs VANTRO_EXPLAIN_PROGRAM, the script's path (the
// CMake target vantro_window_test_report sets it).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace vantro_xtest {

// `pid` 0: no process to look at (it has ended or was never started).
inline void explain_program(pid_t pid, std::initializer_list<std::filesystem::path> logs) {
    std::string command = std::string("bash '") + VANTRO_EXPLAIN_PROGRAM + "' " + (pid > 0 ? std::to_string(pid) : "-");
    for (const auto& log : logs) command += " '" + log.string() + "'";
    // The report goes where the test's failure went.
    std::fflush(stdout);
    if (std::system((command + " 1>&2").c_str()) != 0) std::fprintf(stderr, "(the report could not be made)\n");
}

}  // namespace vantro_xtest
