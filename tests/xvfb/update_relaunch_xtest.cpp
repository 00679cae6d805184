// The program updating itself on a display (tests/xvfb/run_under_xvfb.sh):
// a copy of the program in a temporary folder, aimed by the tests' update
// override at a fake service that offers a newer signed package, replaces
// itself, starts the new program and ends with status 0.
//   update_relaunch_xtest <path of the vantro program>
#include "tests/fake_service/update_release.hpp"
#include "tests/support/temp_dir.hpp"

#include "tests/xvfb/explain_program.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string program_path;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts `program` with `arguments` and the current environment plus `extra`.
pid_t start(const fs::path& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& extra) {
    std::vector<std::string> env_text(extra);
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry = *e;
        auto name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& set : extra) replaced = replaced || set.starts_with(name);
        if (!replaced) env_text.emplace_back(entry);
    }
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    for (auto& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Bounds on what a program does, each far above its time on a quiet
// machine: an update's check, download, install and exit (a second or
// two), the new program's first act and a failed check's log line (well
// under a second), an exit on SIGTERM (the quit waits a second at most).
constexpr auto update_wait = 120s;
constexpr auto reaction_wait = 60s;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The wait status once the process ended; when it did not within the
// timeout, its report (log and threads) and then SIGKILL.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::seconds timeout, const fs::path& log) {
    std::optional<int> status;
    if (wait_until(
            [&] {
                int wait_status = 0;
                if (::waitpid(pid, &wait_status, WNOHANG) == pid) status = wait_status;
                return status.has_value();
            },
            timeout)) {
        return status;
    }
    vantro_xtest::explain_program(pid, {log});
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

TEST(UpdateRelaunch, ACopyReplacesItselfStartsTheNewProgramAndEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // "<db>" stands for a database path in the case's folder
        std::vector<std::string> relaunched_with;
    };
    const Case cases[] = {
        {"in the tray", {"--hidden"}, {"--hidden"}},
        {"shown, with a link and a database", {"--config", "<db>", "vantro://i#Abc_1"}, {"--config", "<db>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vantro_test::TempDir dir;
        for (auto folder : {"bin", "home", "data", "config"}) fs::create_directories(dir / folder);
        auto copy = dir / "bin/vantro";
        fs::copy_file(program_path, copy);
        fs::permissions(copy, fs::perms(0755));
        auto with_db = [&](std::vector<std::string> texts) {
            for (auto& text : texts) {
                if (text == "<db>") text = (dir / "db/v.db").string();
            }
            return texts;
        };

        // The new program records how it was started.
        auto record = dir / "relaunched.txt";
        std::string package = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part'\nmv '" +
                              record.string() + ".part' '" + record.string() + "'\n";
        vantro_test::FakeService service;
        vantro_test::UpdateSigningKey key;
        auto manifest = vantro_test::serve_update(service, {"0.1.4", package, key.sign(package)});

        pid_t old = start(copy, with_db(c.arguments),
                          {"HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                           "XDG_CONFIG_HOME=" + (dir / "config").string(), "VANTRO_TEST_UPDATE_ENDPOINT=" + manifest,
                           "VANTRO_TEST_UPDATE_KEY=" + key.public_key_setting()});
        ASSERT_GT(old, 0);
        const auto log_path = dir / "data/com.vantro.desktop/logs/Vantro.log";
        auto status = wait_for_exit(old, update_wait, log_path);
        ASSERT_TRUE(status.has_value()) << "the old program did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

        EXPECT_EQ(read_text(copy), package) << "the copy was not replaced";
        EXPECT_EQ(fs::status(copy).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir / "bin")) left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"vantro"}) << "a temporary file was left beside the program";

        EXPECT_TRUE(wait_until([&] { return fs::exists(record); }, reaction_wait)) << "the new program never started";
        std::string expected;
        for (const auto& argument : with_db(c.relaunched_with)) expected += argument + "\n";
        EXPECT_EQ(read_text(record), expected) << "the new program was not started as expected";

        auto log = read_text(log_path);
        EXPECT_NE(log.find("installing update 0.1.4"), std::string::npos) << log;
        EXPECT_EQ(log.find("auto-update failed"), std::string::npos) << log;
        EXPECT_EQ(service.requests(vantro_test::update_manifest_path).size(), 1u);
    }
}

TEST(UpdateRelaunch, APackageSignedWithAnotherKeyLeavesTheProgramRunning) {
    vantro_test::TempDir dir;
    for (auto folder : {"bin", "home", "data", "config"}) fs::create_directories(dir / folder);
    auto copy = dir / "bin/vantro";
    fs::copy_file(program_path, copy);
    fs::permissions(copy, fs::perms(0755));
    std::string package = "#!/bin/sh\nexit 0\n";
    vantro_test::FakeService service;
    vantro_test::UpdateSigningKey trusted;
    vantro_test::UpdateSigningKey other;
    auto manifest = vantro_test::serve_update(service, {"0.1.4", package, other.sign(package)});
    pid_t running = start(copy, {"--hidden"},
                          {"HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                           "XDG_CONFIG_HOME=" + (dir / "config").string(), "VANTRO_TEST_UPDATE_ENDPOINT=" + manifest,
                           "VANTRO_TEST_UPDATE_KEY=" + trusted.public_key_setting()});
    ASSERT_GT(running, 0);
    auto log_path = dir / "data/com.vantro.desktop/logs/Vantro.log";
    EXPECT_TRUE(wait_until([&] { return read_text(log_path).find("auto-update failed") != std::string::npos; },
                           reaction_wait))
        << read_text(log_path);
    EXPECT_EQ(::waitpid(running, nullptr, WNOHANG), 0) << "the program ended";
    EXPECT_EQ(read_text(copy), read_text(program_path)) << "an unverified package was installed";
    ::kill(running, SIGTERM);
    auto status = wait_for_exit(running, reaction_wait, log_path);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <path of the vantro program>\n", argv[0]);
        return 2;
    }
    program_path = argv[1];
    return RUN_ALL_TESTS();
}
