// The program's tray as a tray host sees it: under run_under_xvfb.sh, a fake
// StatusNotifierWatcher takes the program's item; the test reads the item and
// its menu over D-Bus and clicks the menu's entries there.
//   tray_xtest <path of the vantro program>
#include "tests/tray/fake_status_notifier_watcher.hpp"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Success) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantro_test::DbusMenuItem;
using vantro_test::FakeStatusNotifierWatcher;

// How long a program may take to show its tray item: generous, since a
// loaded machine can keep a starting web view's process busy for long.
constexpr auto item_wait = 60s;

std::string program_path;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Whether the process shows a top-level window titled "Vantro" on the display
// (GTK marks its windows with _NET_WM_PID; no window manager runs, so they are
// the root's own children).
bool shows_window(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool shown = false;
    if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && !shown; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) != Success || data == nullptr) {
                continue;
            }
            bool ours = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
            if (!ours) continue;
            XWindowAttributes attributes{};
            char* name = nullptr;
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
                XFetchName(display, children[i], &name) != 0 && name != nullptr) {
                shown = std::string_view(name) == "Vantro";
            }
            if (name != nullptr) XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    XCloseDisplay(display);
    return shown;
}

// The program on a fresh profile of its own, with the system's language
// `language`, started hidden. `prepare` runs first with the profile's root
// folder and may lay out files there (the data folder is root/data).
class RunningProgram {
public:
    explicit RunningProgram(const std::string& language,
                            const std::function<void(const fs::path&)>& prepare = {}) {
        root_ = fs::temp_directory_path() / ("vantro-tray-" + language + "-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        for (auto folder : {"home", "data", "config"}) fs::create_directories(root_ / folder);
        if (prepare) prepare(root_);
        gchar** env = g_get_environ();
        env = g_environ_setenv(env, "HOME", (root_ / "home").c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_DATA_HOME", (root_ / "data").c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_CONFIG_HOME", (root_ / "config").c_str(), TRUE);
        env = g_environ_setenv(env, "LANGUAGE", language.c_str(), TRUE);
        gchar* argv[] = {program_path.data(), const_cast<gchar*>("--hidden"), nullptr};
        GError* error = nullptr;
        GPid child = 0;
        // The program's own output goes to a file, shown only when a check
        // fails: the test's report then ends with the failure itself.
        const int log = ::open((root_ / "program.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        started_ = g_spawn_async_with_fds(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child, -1,
                                          log, log, &error);
        if (log >= 0) ::close(log);
        if (!started_) {
            std::fprintf(stderr, "cannot start %s: %s\n", program_path.c_str(), error->message);
            g_error_free(error);
        }
        pid_ = child;
        g_strfreev(env);
    }
    ~RunningProgram() {
        if (::testing::Test::HasFailure()) explain();
        if (started_ && !exit_status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // The wait status once the process ended within the timeout.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout) {
        wait_until(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) exit_status_ = status;
                return exit_status_.has_value();
            },
            timeout);
        return exit_status_;
    }

private:
    // What the program logged (without its schema steps) and, while it still
    // runs, where each of its threads is: enough to tell a hang from a slow
    // start when a check fails.
    void explain() {
        std::fprintf(stderr, "--- the program's log ---\n");
        std::ifstream log(root_ / "program.log");
        for (std::string line; std::getline(log, line);) {
            if (line.find("migrating from db v") == std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (!started_ || exit_status_ || ::waitpid(pid_, nullptr, WNOHANG) != 0) return;
        std::fprintf(stderr, "--- the program's threads ---\n");
        const std::string command = "timeout 60 gdb -p " + std::to_string(pid_) +
                                    " -batch -nx -ex 'thread apply all bt 25' 2>/dev/null | grep -E '^(Thread|#)' 1>&2";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "(no backtrace: gdb could not attach)\n");
    }

    fs::path root_;
    bool started_ = false;
    pid_t pid_ = 0;
    std::optional<int> exit_status_;
};

class TrayTest : public ::testing::Test {
protected:
    FakeStatusNotifierWatcher watcher;
};

TEST_F(TrayTest, MenuPerLanguageOpensTheWindowAndQuits) {
    ASSERT_TRUE(watcher.ok()) << "org.kde.StatusNotifierWatcher is taken on this bus";
    struct Case {
        const char* language;
        const char* open;
        const char* quit;
    };
    const Case cases[] = {
        {"en_US", "Open Vantro", "Quit"},
        {"fr_FR", "Ouvrir Vantro", "Quitter"},
        {"nl_NL", "Vantro openen", "Afsluiten"},
        {"de_DE", "Open Vantro", "Quit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        watcher.forget_items();
        RunningProgram program(c.language);
        ASSERT_TRUE(program.started());
        auto item = watcher.wait_for_item(item_wait);
        ASSERT_TRUE(item.has_value()) << "the program registered no tray item";
        EXPECT_EQ(item_text_property(*item, "Id"), "main");
        EXPECT_EQ(item_text_property(*item, "Title"), "Vantro");
        EXPECT_EQ(item_text_property(*item, "Status"), "Active");

        auto menu = read_item_menu(*item);
        ASSERT_TRUE(menu.has_value()) << menu.error();
        std::vector<std::string> labels;
        for (const auto& entry : *menu) {
            if (entry.visible) labels.push_back(entry.label);
        }
        ASSERT_EQ(labels, (std::vector<std::string>{c.open, c.quit}));
        int open_id = (*menu)[0].id;
        int quit_id = (*menu)[1].id;

        EXPECT_FALSE(shows_window(program.pid())) << "started with --hidden";
        vantro_test::click_menu_item(*item, open_id);
        EXPECT_TRUE(wait_until([&] { return shows_window(program.pid()); })) << "\"open\" showed no window";

        vantro_test::click_menu_item(*item, quit_id);
        auto status = program.wait_for_exit(15s);
        ASSERT_TRUE(status.has_value()) << "\"quit\" did not end the program";
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
}

// A photo whose reader never gets its bytes, as on a hung network mount: a
// named pipe, queued straight into the database by init.sql (the program
// itself queues only regular files). The prepare-file step blocks opening or
// reading it. Quitting from the tray or by SIGTERM must still end the program
// at once, with status 0.
TEST_F(TrayTest, QuitEndsTheProgramWhileASyncStepIsBlockedInARead) {
    ASSERT_TRUE(watcher.ok()) << "org.kde.StatusNotifierWatcher is taken on this bus";
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "the tray's quit");
        watcher.forget_items();
        fs::path pipe;
        RunningProgram program("en_US", [&](const fs::path& root) {
            pipe = root / "home" / "Pictures" / "hung.jpg";
            fs::create_directories(pipe.parent_path());
            ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
            const fs::path data = root / "data" / "com.vantro.desktop";
            fs::create_directories(data);
            fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
            const fs::path script = data / "init.sql";
            std::ofstream(script) << "insert into pending_files (album_id, path) values (0, '" << pipe.string()
                                  << "');\n";
            fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        });
        ASSERT_TRUE(program.started());
        auto item = watcher.wait_for_item(item_wait);
        ASSERT_TRUE(item.has_value()) << "the program registered no tray item";

        // A writer can open the pipe once the step holds it for reading; the
        // open write end without bytes keeps the step's read waiting.
        int writer = -1;
        ASSERT_TRUE(wait_until([&] {
            writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0;
        })) << "the sync never opened the queued photo";

        if (by_signal) {
            ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
        } else {
            auto menu = read_item_menu(*item);
            ASSERT_TRUE(menu.has_value()) << menu.error();
            ASSERT_EQ(menu->size(), 2U);
            vantro_test::click_menu_item(*item, (*menu)[1].id);
        }
        // A generous bound on a hang, not a speed goal: the quit waits about a
        // second for the engine.
        auto status = program.wait_for_exit(2s);
        ::close(writer);
        ASSERT_TRUE(status.has_value()) << "the program still ran 2 s after the quit";
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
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
