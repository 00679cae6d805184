// A sync driver (tests/sync_driver) run as a child process: started with
// posix_spawn on a database, an app storage folder and the fake service's
// URL, its standard output and error appended to a log file; stopped with
// SIGTERM (the engine stops cleanly) or killed with SIGKILL. The test
// programs learn the driver's path from a compile definition
// (VANTRO_SYNC_DRIVER_PATH, set in tests/CMakeLists.txt).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantro_test {

class DriverProcess {
public:
    struct Files {
        std::filesystem::path database;
        std::filesystem::path app_storage;
        std::filesystem::path log;  // appended to, so a restart adds to the same log
    };

    // Starts the driver; a spawn failure fails the calling test (the object
    // then runs nothing).
    DriverProcess(const std::filesystem::path& driver, const Files& files, const std::string& api_base_url);
    // Kills a driver still running.
    ~DriverProcess();
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // SIGKILL, then reaps the process.
    void kill();
    // SIGTERM, then waits at most `timeout_ms` for the exit; on timeout
    // SIGKILL. Answers the exit status (0 on a clean stop), or nothing when
    // it had to be killed or ended by a signal.
    std::optional<int> terminate(int timeout_ms = 10'000);
    // The exit status when the process has ended on its own (reaped then),
    // else nothing.
    std::optional<int> exited();

    // Peak resident memory so far (VmHWM of /proc/<pid>/status), in KiB;
    // nothing once the process is gone.
    std::optional<std::int64_t> peak_rss_kib() const;

private:
    pid_t pid_ = -1;
};

// The last `lines` lines of a text file ("" when it cannot be read).
std::string tail_of_file(const std::filesystem::path& path, std::size_t lines = 40);

}  // namespace vantro_test
