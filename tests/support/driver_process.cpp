/*
 * Runs one child process at a time per object, with pid_ as the only state: positive while a child
 * is still to be reaped, -1 otherwise. The constructor sets it after a successful spawn, and kill,
 * terminate and exited reset it once waitpid has reaped the child, so a pid that the system may
 * have given to another process is not signalled. Each method asks running() first, so calling one
 * after the end does nothing. tail_of_file stands apart and serves to show the end of a log.
 */
#include "tests/support/driver_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace vantro_test {

DriverProcess::DriverProcess(const std::filesystem::path& driver, const Files& files,
                             const std::string& api_base_url) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = files.log.string();
    // The actions run in the child in the order added: standard output must be open on the log
    // before the next one copies it to standard error.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> args{driver.string(), files.database.string(), files.app_storage.string(), api_base_url};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and outlive
    // the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The driver starts with its stop signals blocked, so a SIGTERM sent
    // before it reaches its sigwait stays pending and still ends it cleanly,
    // instead of killing a driver that is still starting.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &stop_signals);
    // Without this flag the mask set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn " << args.front() << ": " << std::strerror(spawned);
        return;
    }
    pid_ = pid;
}

DriverProcess::~DriverProcess() {
    if (running()) kill();
}

void DriverProcess::kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::optional<int> DriverProcess::terminate(int timeout_ms) {
    if (!running()) return std::nullopt;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // waitpid has no timeout, so the child is polled every 5 ms until the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill();
    return std::nullopt;
}

std::optional<int> DriverProcess::exited() {
    if (!running()) return std::nullopt;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    // A death by signal is told as shells do: SIGKILL (9) gives 137. terminate() answers nothing
    // in that case.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<std::int64_t> DriverProcess::peak_rss_kib() const {
    if (!running()) return std::nullopt;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is six characters; stoll skips the blanks after it and stops before the unit.
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    }
    return std::nullopt;
}

std::string tail_of_file(const std::filesystem::path& path, std::size_t lines) {
    std::ifstream in(path);
    std::deque<std::string> last;
    std::string line;
    while (std::getline(in, line)) {
        last.push_back(std::move(line));
        // Holds at most `lines` lines at a time, however long the log is.
        if (last.size() > lines) last.pop_front();
    }
    std::string out;
    for (const auto& l : last) out += l + "\n";
    return out;
}

}  // namespace vantro_test
