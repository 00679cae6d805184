// The program's tray as a tray host sees it: under run_under_xvfb.sh, a fake
// StatusNotifierWatcher takes the program's item; the test reads the item and
// its menu over D-Bus and clicks the menu's entries there.
//   tray_xtest <path of the vantro program>
#include "tests/tray/fake_status_notifier_watcher.hpp"
#include "tests/xvfb/explain_program.hpp"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Success) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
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
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// After GoogleTest: the X headers' macros (None, Bool) break its headers.
#include "tests/xvfb/shown_windows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantro_test::DbusMenuItem;
using vantro_test::FakeStatusNotifierWatcher;

// Bounds on waits for what a program does, each far above what it takes on
// a quiet machine, so that only a program that never does it fails:
// - its tray item, in about a second (a loaded machine can keep a starting
//   web view's process busy for long);
constexpr auto item_wait = 60s;
// - anything else a check waits for (a window, an exit), in well under one;
constexpr auto event_wait = 15s;
// - the bus dropping an ended program's name, in milliseconds.
constexpr auto name_release_wait = 30s;
// - a quit while a sync step is blocked in a read: the quit waits one second
//   for the engine and then ends the program, while a program that waited
//   for the read would never end; any bound well above that second tells
//   the two apart;
constexpr auto quit_wait = 15s;
// How long after the program a late tray host starts: as a desktop whose
// panel comes up seconds later, well past the indicator's own fall-back to
// an embedded icon (after 100 ms without a host). Not a wait for anything.
constexpr auto late_host_delay = 3s;
// Starts of the program on one profile while every processor it may use is
// kept busy (two, as on a loaded 2-core machine): the load under which the
// indicator lost its registration in about one start of ten.
constexpr int loaded_starts = 50;
constexpr int loaded_processors = 2;

std::string program_path;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = event_wait) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Whether the process shows a top-level window titled "Vantro" on the display.
bool shows_window(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    bool shown = false;
    for (Window window : vantro_xtest::shown_windows_of(display, static_cast<unsigned long>(pid))) {
        char* name = nullptr;
        shown = shown || (XFetchName(display, window, &name) != 0 && name != nullptr && std::string_view(name) == "Vantro");
        if (name != nullptr) XFree(name);
    }
    XCloseDisplay(display);
    return shown;
}

// A profile of the program's own: HOME and the XDG folders under one root,
// removed at the end. `prepare` runs first with the root and may lay out
// files there (the data folder is root/data).
class Profile {
public:
    explicit Profile(const std::string& name, const std::function<void(const fs::path&)>& prepare = {}) {
        root_ = fs::temp_directory_path() / ("vantro-tray-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        for (auto folder : {"home", "data", "config"}) fs::create_directories(root_ / folder);
        if (prepare) prepare(root_);
    }
    ~Profile() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    [[nodiscard]] const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Whether a program holds the application's name on the session bus (a new
// start then only hands its arguments over).
bool application_on_bus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "com.vantro.desktop"), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned != FALSE;
}

// The program on `profile`, with the system's language `language`, started
// hidden. Its output goes to a file of the profile, shown with where its
// threads wait when a check fails: the test's report then ends with the
// failure itself.
class RunningProgram {
public:
    RunningProgram(const Profile& profile, const std::string& language,
                   std::initializer_list<std::pair<const char*, std::string>> extra_env = {})
        : log_(profile.root() / "program.log") {
        gchar** env = g_get_environ();
        for (const auto& [name, value] : extra_env) env = g_environ_setenv(env, name, value.c_str(), TRUE);
        env = g_environ_setenv(env, "HOME", (profile.root() / "home").c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_DATA_HOME", (profile.root() / "data").c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_CONFIG_HOME", (profile.root() / "config").c_str(), TRUE);
        env = g_environ_setenv(env, "LANGUAGE", language.c_str(), TRUE);
        gchar* argv[] = {program_path.data(), const_cast<gchar*>("--hidden"), nullptr};
        GError* error = nullptr;
        GPid child = 0;
        const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
        const bool running = started_ && !exit_status_;
        if (::testing::Test::HasFailure()) vantro_xtest::explain_program(running ? pid_ : 0, {log_});
        if (running) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // The bus lets the name go once it has seen the connection close; a
        // start before that would hand its arguments to the dead program.
        if (!wait_until([] { return !application_on_bus(); }, name_release_wait)) {
            ADD_FAILURE() << "the ended program's name stayed on the session bus";
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] const fs::path& log() const { return log_; }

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
    fs::path log_;
    bool started_ = false;
    pid_t pid_ = 0;
    std::optional<int> exit_status_;
};

// Whether the file holds a line containing `text`.
bool file_has_line(const fs::path& file, std::string_view text) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// Busy children, one on each of the first `count` processors this thread may
// run on, with this thread (and so the programs it starts) kept to the same
// processors: a loaded machine of `count` cores. Undone at the end.
class BusyProcessors {
public:
    explicit BusyProcessors(int count) {
        ::sched_getaffinity(0, sizeof was_, &was_);
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cpus.size()) < count; ++cpu) {
            if (CPU_ISSET(cpu, &was_)) {
                cpus.push_back(cpu);
                CPU_SET(cpu, &chosen);
            }
        }
        ::sched_setaffinity(0, sizeof chosen, &chosen);
        for (int cpu : cpus) {
            const pid_t child = ::fork();
            if (child == 0) {
                // Nothing but the loop: the parent has threads, so the child
                // may only make plain system calls.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                ::sched_setaffinity(0, sizeof one, &one);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~BusyProcessors() {
        for (pid_t child : children_) ::kill(child, SIGKILL);
        for (pid_t child : children_) ::waitpid(child, nullptr, 0);
        ::sched_setaffinity(0, sizeof was_, &was_);
    }
    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;

    [[nodiscard]] std::size_t size() const { return children_.size(); }

private:
    cpu_set_t was_{};
    std::vector<pid_t> children_;
};

// Whether a registered item is the program `pid`'s (and not one that an
// ended program sent before it went).
std::function<bool(const vantro_test::StatusNotifierItemAddress&)> owned_by(pid_t pid) {
    return [pid](const vantro_test::StatusNotifierItemAddress& item) {
        return vantro_test::bus_name_pid(item.bus_name) == std::optional<pid_t>(pid);
    };
}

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
        Profile profile(c.language);
        RunningProgram program(profile, c.language);
        ASSERT_TRUE(program.started());
        auto item = watcher.wait_for_item(item_wait, owned_by(program.pid()));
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
        auto status = program.wait_for_exit(event_wait);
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
        Profile profile("en_US", [&](const fs::path& root) {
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
        RunningProgram program(profile, "en_US");
        ASSERT_TRUE(program.started());
        auto item = watcher.wait_for_item(item_wait, owned_by(program.pid()));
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
        auto status = program.wait_for_exit(quit_wait);
        ::close(writer);
        ASSERT_TRUE(status.has_value()) << "the program still ran " << quit_wait.count() << " s after the quit";
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
}

// The indicator losing the race it can lose under load, made certain by a
// shim that holds its session-bus connection back until its watch has
// reported the host: the item is registered all the same, menu and all.
TEST_F(TrayTest, TheItemIsRegisteredWhenTheIndicatorMissesTheHost) {
    ASSERT_TRUE(watcher.ok()) << "org.kde.StatusNotifierWatcher is taken on this bus";
    Profile profile("race");
    RunningProgram program(profile, "en_US", {{"LD_PRELOAD", VANTRO_INDICATOR_RACE_PRELOAD}});
    ASSERT_TRUE(program.started());
    auto item = watcher.wait_for_item(item_wait, owned_by(program.pid()));
    ASSERT_TRUE(item.has_value()) << "the program registered no tray item";
    // The indicator's own failure is logged before its connection arrives.
    EXPECT_TRUE(file_has_line(program.log(), "G_IS_DBUS_CONNECTION")) << "the shim did not make the indicator lose";
    auto menu = read_item_menu(*item);
    ASSERT_TRUE(menu.has_value()) << menu.error();
    ASSERT_EQ(menu->size(), 2U);
    EXPECT_EQ((*menu)[0].label, "Open Vantro");
}

TEST_F(TrayTest, EveryStartRegistersItsItemWhileTheProcessorsAreBusy) {
    ASSERT_TRUE(watcher.ok()) << "org.kde.StatusNotifierWatcher is taken on this bus";
    Profile profile("loaded");
    BusyProcessors busy(loaded_processors);
    ASSERT_GT(busy.size(), 0U);
    int registered = 0;
    for (int start = 1; start <= loaded_starts; ++start) {
        SCOPED_TRACE(::testing::Message() << "start " << start << " of " << loaded_starts);
        watcher.forget_items();
        RunningProgram program(profile, "en_US");
        ASSERT_TRUE(program.started());
        // Only the registration: the rest of a start is the other tests'.
        if (!watcher.wait_for_item(item_wait, owned_by(program.pid()))) {
            ADD_FAILURE() << "the program registered no tray item";
            break;
        }
        ++registered;
    }
    EXPECT_EQ(registered, loaded_starts);
}

// A tray host that starts after the program, and one that restarts: the
// program says that there is none, then registers its item with each host
// that appears.
TEST(TrayHost, AHostThatStartsAfterTheProgramGetsTheItem) {
    Profile profile("late");
    RunningProgram program(profile, "en_US");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_until([&] { return file_has_line(program.log(), "no tray host on the session bus"); }, item_wait))
        << "the program did not say that no tray host is there";
    std::this_thread::sleep_for(late_host_delay);
    for (const char* host : {"a host that starts late", "the same host restarted"}) {
        SCOPED_TRACE(host);
        FakeStatusNotifierWatcher watcher;
        ASSERT_TRUE(watcher.ok()) << "org.kde.StatusNotifierWatcher is taken on this bus";
        auto item = watcher.wait_for_item(item_wait, owned_by(program.pid()));
        ASSERT_TRUE(item.has_value()) << "the program registered no tray item";
        EXPECT_EQ(item_text_property(*item, "Id"), "main");
        auto menu = read_item_menu(*item);
        ASSERT_TRUE(menu.has_value()) << menu.error();
        EXPECT_EQ(menu->size(), 2U);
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
