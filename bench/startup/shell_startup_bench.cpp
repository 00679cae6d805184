// Start-up and idle memory of the desktop program against a bare GTK window
// with a WebKit view on a static page (bare_webview.cpp). Run by hand
// (make bench, or directly); it runs itself on a virtual display with a
// private session bus and fresh HOME/XDG folders (tests/xvfb/run_under_xvfb.sh).
//
//   shell_startup_bench [runs per program, default 10]
//
// One warm-up run of each first (it also makes the program's profile, so
// the measured runs start on an existing one), then the two alternately:
//   first frame  from just before exec to the first frame the window paints
//                after its page finished loading (both report it on standard
//                output: VANTRO_TEST_FIRST_FRAME for the program);
//   idle PSS     10 s after that frame, the proportional set size of the
//                process and every process below it (WebKit's web and network
//                processes), from /proc/<pid>/smaps_rollup, per process name.
// Prints each run, the medians and the two ratios program / bare window.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, as g_get_monotonic_time
using namespace std::chrono_literals;

struct Sample {
    double first_frame_ms = 0;
    double pss_mib = 0;
    std::map<std::string, double> pss_by_name;  // MiB per process name
};

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold spaces; ppid follows the last ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back(std::stoi(name));
    }
    return out;
}

std::vector<pid_t> tree_of(pid_t root) {
    std::vector<pid_t> all{root};
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto below = children_of(all[i]);
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

std::string name_of(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::optional<double> pss_mib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long long kib = 0;
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        fields >> key >> kib;
        if (key == "Pss:") return static_cast<double>(kib) / 1024.0;
    }
    return std::nullopt;
}

// Reaps every child and orphan (the bench is their subreaper) within `limit`,
// then kills what is left.
void reap_all(std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (true) {
        pid_t done = ::waitpid(-1, nullptr, WNOHANG);
        if (done < 0 && errno == ECHILD) return;
        if (done > 0) continue;
        if (Clock::now() > deadline) {
            for (pid_t pid : children_of(::getpid())) ::kill(pid, SIGKILL);
            deadline = Clock::now() + 5s;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::optional<Sample> run_once(const std::string& program, const std::vector<std::string>& extra_env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};

    auto started = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The child's standard output is read to its end, so that its log lines
    // never fill the pipe; the first-frame line is picked out on the way.
    std::promise<long long> frame_promise;
    auto frame = frame_promise.get_future();
    std::thread reader([fd = out[0], &frame_promise] {
        std::string pending;
        bool found = false;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!found && line.starts_with("first frame ")) {
                    found = true;
                    frame_promise.set_value(std::stoll(line.substr(12)));
                }
            }
        }
        if (!found) frame_promise.set_value(-1);
        ::close(fd);
    });

    std::optional<Sample> sample;
    long long frame_us = frame.wait_for(60s) == std::future_status::ready ? frame.get() : -1;
    if (frame_us > 0) {
        auto start_us = std::chrono::duration_cast<std::chrono::microseconds>(started.time_since_epoch()).count();
        Sample s;
        s.first_frame_ms = static_cast<double>(frame_us - start_us) / 1000.0;
        std::this_thread::sleep_for(10s);
        for (pid_t member : tree_of(pid)) {
            auto pss = pss_mib(member);
            if (!pss) continue;
            s.pss_mib += *pss;
            s.pss_by_name[name_of(member)] += *pss;
        }
        sample = s;
    } else {
        std::fprintf(stderr, "%s reported no first frame\n", program.c_str());
    }
    ::kill(pid, SIGTERM);
    reap_all(15s);
    reader.join();
    return sample;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void print_names(const char* who, const std::vector<Sample>& samples) {
    std::map<std::string, std::vector<double>> by_name;
    for (const auto& s : samples) {
        for (const auto& [name, mib] : s.pss_by_name) by_name[name].push_back(mib);
    }
    for (const auto& [name, values] : by_name) {
        std::printf("  %-7s %-20s median PSS %7.1f MiB\n", who, name.c_str(), median(values));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    if (runs <= 0) runs = 10;
    if (std::getenv("VANTRO_STARTUP_BENCH_INNER") == nullptr) {
        // Every run on the same kind of display and bus, whatever the caller has.
        ::setenv("VANTRO_STARTUP_BENCH_INNER", "1", 1);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string count = std::to_string(runs);
        const char* wrapper = VANTRO_XVFB_WRAPPER;
        ::execlp("bash", "bash", wrapper, self.c_str(), count.c_str(), nullptr);
        std::perror("bash");
        return 1;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::string program = VANTRO_PROGRAM_PATH;
    const std::string bare = VANTRO_BARE_WEBVIEW_PATH;
    const std::vector<std::string> program_env = {"VANTRO_TEST_FIRST_FRAME=1"};

    std::printf("warming up (the program's profile is made here)\n");
    std::fflush(stdout);
    if (!run_once(program, program_env) || !run_once(bare, {})) return 1;

    std::vector<Sample> ours, baseline;
    for (int i = 0; i < runs; ++i) {
        auto a = run_once(program, program_env);
        auto b = run_once(bare, {});
        if (!a || !b) return 1;
        std::printf("run %2d  program %7.1f ms %7.1f MiB   bare window %7.1f ms %7.1f MiB\n", i + 1,
                    a->first_frame_ms, a->pss_mib, b->first_frame_ms, b->pss_mib);
        std::fflush(stdout);
        ours.push_back(*a);
        baseline.push_back(*b);
    }
    auto pick = [](const std::vector<Sample>& samples, double Sample::*field) {
        std::vector<double> values;
        for (const auto& s : samples) values.push_back(s.*field);
        return median(values);
    };
    double ours_ms = pick(ours, &Sample::first_frame_ms), bare_ms = pick(baseline, &Sample::first_frame_ms);
    double ours_mib = pick(ours, &Sample::pss_mib), bare_mib = pick(baseline, &Sample::pss_mib);
    std::printf("\nmedian first frame: program %.1f ms, bare window %.1f ms\n", ours_ms, bare_ms);
    std::printf("median idle PSS after 10 s: program %.1f MiB, bare window %.1f MiB\n", ours_mib, bare_mib);
    print_names("program", ours);
    print_names("bare", baseline);
    std::printf("ratio first frame (program / bare): %.2fx\n", ours_ms / bare_ms);
    std::printf("ratio idle PSS    (program / bare): %.2fx\n", ours_mib / bare_mib);
    std::printf("goal: within 1.3x each\n");
    return 0;
}
