#include "app/start/setup.hpp"

#include "app/logs/log_files.hpp"
#include "app/runtime/app_runtime.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/schema/migrations.hpp"
#include "core/file/lock_file.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/recording_event_sink.hpp"
#include "tests/support/stored_copy_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using app_lib::SetupOptions;
using app_lib::SharedStates;
using vantro_core::log::Level;
using vantro_test::LogLine;
using vantro_test::db::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr auto patience = 10s;

bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// An update host that never installs: the tests' update source has no key,
// so updates are off.
class IdleUpdateHost : public app_lib::updater::UpdateHost {
public:
    std::filesystem::path executable() const override { return "/nonexistent/vantro"; }
    std::vector<std::string> arguments() const override { return {}; }
    std::expected<bool, std::string> main_window_visible() override { return true; }
    void stop_sync_engine() override {}
    void release_bus_name() override {}
    std::expected<void, std::string> start_program(const std::filesystem::path&,
                                                   const std::vector<std::string>&) override {
        return std::unexpected(std::string("not in tests"));
    }
    void exit_process() override {}
};

// Records what the set-up hook asks of the shell, in order; each operation
// can be made to fail.
class RecordingShell : public app_lib::ShellHost {
public:
    std::shared_ptr<vantro_test::RecordingEventSink> sink = std::make_shared<vantro_test::RecordingEventSink>();
    std::shared_ptr<SharedStates> managed;
    std::vector<std::string> calls;
    std::optional<std::string> autostart_failure, tray_failure, title_failure, show_failure;
    bool installed = true;  // what enable_autostart answers when it does not fail

    vantro_core::SharedEventSink event_sink() override {
        calls.push_back("event_sink");
        return sink;
    }
    std::expected<bool, std::string> enable_autostart() override {
        if (auto failed = answer("enable_autostart", autostart_failure); !failed) return std::unexpected(failed.error());
        return installed;
    }
    void manage(std::shared_ptr<SharedStates> states) override {
        calls.push_back("manage");
        managed = std::move(states);
    }
    std::shared_ptr<app_lib::updater::UpdateHost> update_host() override {
        calls.push_back("update_host");
        return std::make_shared<IdleUpdateHost>();
    }
    std::expected<void, std::string> create_tray() override { return answer("create_tray", tray_failure); }
    std::expected<void, std::string> set_main_window_title(std::string_view title) override {
        return answer("set_main_window_title " + std::string(title), title_failure);
    }
    std::expected<void, std::string> show_main_window() override { return answer("show_main_window", show_failure); }

private:
    std::expected<void, std::string> answer(std::string call, const std::optional<std::string>& failure) {
        calls.push_back(std::move(call));
        if (failure) return std::unexpected(*failure);
        return {};
    }
};

const std::vector<std::string> shown_start = {"event_sink",  "enable_autostart", "manage",
                                              "update_host", "create_tray",      "set_main_window_title Vantro",
                                              "show_main_window"};

// A temporary profile: XDG_DATA_HOME in a fresh folder. Every test stops the
// backend it started.
struct Setup : ::testing::Test {
    vantro_test::TempDir home;
    ScopedEnv data_home{"XDG_DATA_HOME", (home.path() / "data").string()};
    vantro_test::LogCapture log;
    RecordingShell shell;

    void TearDown() override { app_lib::stop_backend(); }

    std::filesystem::path data_folder() const { return home.path() / "data" / "com.vantro.desktop"; }

    static SetupOptions options(std::vector<std::string> arguments = {"vantro"},
                                std::optional<std::string> language = "fr_FR.UTF-8") {
        // No key: updates are off, no request.
        return SetupOptions{std::move(arguments), std::move(language),
                            app_lib::updater::UpdateSource{"https://127.0.0.1:9/latest.json", "", false}};
    }

    // The lines of target app_lib, as "<level> <message>".
    std::vector<std::string> app_lines() const {
        std::vector<std::string> out;
        for (const auto& line : log.lines()) {
            if (line.target == "app_lib") out.push_back(std::string(vantro_core::log::level_name(line.level)) + " " + line.message);
        }
        return out;
    }

    static std::string db_version_line() { return fmt::format("INFO db version {}", vantro_core::db::migrations::latest_version); }

    const vantro_core::db::front_dao::Dao& dao() const { return app_lib::shared_states()->dao; }
};

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void write_file(const std::filesystem::path& path, std::string_view text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST_F(Setup, FirstStartCreatesTheProfileRegistersStartAtLoginAndShowsTheWindow) {
    ASSERT_EQ(app_lib::setup(shell, options()), (std::expected<void, std::string>{}));

    EXPECT_EQ(shell.calls, shown_start);
    EXPECT_EQ(mode_of(data_folder()), 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(data_folder() / "vantro.db"));
    EXPECT_EQ(app_lines(), (std::vector<std::string>{db_version_line(), "INFO hostname : https://api.vantro.example/",
                                                     "INFO local storage root : None"}));

    ASSERT_NE(app_lib::shared_states(), nullptr);
    EXPECT_EQ(shell.managed, app_lib::shared_states());
    EXPECT_EQ(dao().get_autostart_registration_attempted(), true);
    EXPECT_EQ(dao().get_language(), "fr");
    EXPECT_EQ(dao().get_auth_state(), vantro_core::db::front_dao::AuthState::NotAuth);

    // The engine runs with the shell's sink (its first cycle reports the
    // counters) and its polling task on a thread of the runtime; the update
    // task said once that a build without a key has updates off.
    EXPECT_TRUE(eventually([&] { return !shell.sink->events().empty(); }));
    EXPECT_EQ(shell.sink->events().front(), "sync_counts_changed(0,0,0,0)");
    EXPECT_TRUE(eventually([] { return app_lib::runtime::app_runtime().stats().own_threads == 1; }));
    EXPECT_TRUE(eventually([&] { return !log.messages("app_lib::updater").empty(); }));
    EXPECT_THAT(log.messages("app_lib::updater"), ElementsAre("updates are off: this build has no update signing key"));

    app_lib::stop_backend();
    EXPECT_EQ(app_lib::shared_states(), nullptr);
    EXPECT_TRUE(eventually([] { return app_lib::runtime::app_runtime().stats().own_threads == 0; }));
    app_lib::stop_backend();  // a second stop does nothing
}

TEST_F(Setup, ASecondStartLeavesStartAtLoginAndTheLanguageAlone) {
    ASSERT_TRUE(app_lib::setup(shell, options()));
    app_lib::stop_backend();

    RecordingShell second;
    second.autostart_failure = "must not be asked";
    ASSERT_TRUE(app_lib::setup(second, options({"vantro"}, "nl_NL.UTF-8")));
    EXPECT_EQ(std::ranges::count(second.calls, "enable_autostart"), 0);
    EXPECT_EQ(dao().get_language(), "fr");
    EXPECT_THAT(app_lines(), ::testing::Each(::testing::Not(::testing::HasSubstr("autostart"))));
}

TEST_F(Setup, StartAtLoginThatFailsIsLoggedAndNotTriedAgain) {
    shell.autostart_failure = "no autostart folder";
    ASSERT_TRUE(app_lib::setup(shell, options()));
    EXPECT_THAT(app_lines(), ::testing::Contains("ERROR autostart registration failed: no autostart folder"));
    EXPECT_EQ(dao().get_autostart_registration_attempted(), true);
    app_lib::stop_backend();

    RecordingShell second;
    ASSERT_TRUE(app_lib::setup(second, options()));
    EXPECT_EQ(std::ranges::count(second.calls, "enable_autostart"), 0);
}

// A program run from a build folder registers nothing, and leaves the flag
// unset for the installed program's first start with the same database.
TEST_F(Setup, AProgramThatIsNotInstalledRegistersNothingAndLeavesTheFlagUnset) {
    shell.installed = false;
    ASSERT_TRUE(app_lib::setup(shell, options()));
    EXPECT_EQ(dao().get_autostart_registration_attempted(), false);
    EXPECT_THAT(app_lines(), ::testing::Contains(
                                 "INFO start at login and vantro: links are left alone: this program is not an installed one"));
    EXPECT_THAT(app_lines(), ::testing::Each(::testing::Not(::testing::HasSubstr("autostart registration failed"))));
    app_lib::stop_backend();

    RecordingShell installed;
    ASSERT_TRUE(app_lib::setup(installed, options()));
    EXPECT_EQ(std::ranges::count(installed.calls, "enable_autostart"), 1);
    EXPECT_EQ(dao().get_autostart_registration_attempted(), true);
}

TEST_F(Setup, TheLanguageIsSeededFromTheSystemsFirstPreference) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"nl_BE.UTF-8", "nl"}, {"fr", "fr"}, {"de_DE.UTF-8", "en"}, {"C", "en"}, {std::nullopt, "en"}};
    for (const auto& [system, stored] : cases) {
        SCOPED_TRACE(system.value_or("none"));
        vantro_test::TempDir profile;
        ScopedEnv profile_home{"XDG_DATA_HOME", profile.path().string()};
        RecordingShell fresh;
        ASSERT_TRUE(app_lib::setup(fresh, options({"vantro"}, system)));
        EXPECT_EQ(dao().get_language(), stored);
        app_lib::stop_backend();
    }
}

TEST_F(Setup, HiddenMeansAnArgumentThatIsExactlyHidden) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"vantro", "--hidden"}, false},
        {{"vantro", "vantro://i#abc", "--hidden"}, false},
        {{"vantro", "--hidden=yes"}, true},
        {{"vantro", "--Hidden"}, true},
    };
    for (const auto& [arguments, shown] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        RecordingShell start;
        ASSERT_TRUE(app_lib::setup(start, options(arguments)));
        auto expected = shown_start;
        if (!shown) expected.pop_back();
        std::erase(expected, "enable_autostart");  // registered by the first case already
        std::erase(start.calls, "enable_autostart");
        EXPECT_EQ(start.calls, expected);  // the tray exists either way
        app_lib::stop_backend();
    }
}

// init.sql runs as one batch when it is there; a failing one changes nothing
// and is logged once; one that other users may write is not run at all.
TEST_F(Setup, InitScriptRunsUnlessItFailsOrOthersMayWriteIt) {
    const std::string set_root = "UPDATE config SET local_storage_root = '/data/photos';\n";
    struct Case {
        std::string name;
        std::optional<std::string> script;  // none: no file
        mode_t mode;
        std::string middle_line;  // between "db version" and "hostname"; "" for none
        std::string root_line;
    };
    const std::string script_path = (data_folder() / "init.sql").string();
    const std::vector<Case> cases = {
        {"no file", std::nullopt, 0600, "", "INFO local storage root : None"},
        {"owner only", set_root, 0600, "", "INFO local storage root : Some(\"/data/photos\")"},
        {"others may read", set_root, 0644, "", "INFO local storage root : Some(\"/data/photos\")"},
        {"fails half-way", set_root + "INSERT INTO no_such_table VALUES (1);\n", 0600,
         "ERROR " + script_path + ": execution failed: sqlite error 1 (extended 1): no such table: no_such_table",
         "INFO local storage root : None"},
        {"not SQL", "this is not SQL;", 0600,
         "ERROR " + script_path + ": execution failed: sqlite error 1 (extended 1): near \"this\": syntax error",
         "INFO local storage root : None"},
        {"group may write", set_root, 0660,
         "WARN " + script_path + ": not executed: users other than its owner may write to it (mode 0660)",
         "INFO local storage root : None"},
        {"anyone may write", set_root, 0602,
         "WARN " + script_path + ": not executed: users other than its owner may write to it (mode 0602)",
         "INFO local storage root : None"},
        {"escaped root", "UPDATE config SET local_storage_root = 'a\"b' || char(10) || 'c\\d' || char(27);", 0600,
         "", "INFO local storage root : Some(\"a\\\"b\\nc\\\\d\\u{1b}\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_folder());
        std::filesystem::create_directories(data_folder());
        if (c.script) write_file(script_path, *c.script, c.mode);
        log.clear();
        RecordingShell start;
        ASSERT_TRUE(app_lib::setup(start, options()));
        const auto lines = app_lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), db_version_line());
        if (c.middle_line.empty()) {
            EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
        } else {
            ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
            EXPECT_EQ(lines[1], c.middle_line);
        }
        EXPECT_EQ(lines[lines.size() - 2], "INFO hostname : https://api.vantro.example/");
        EXPECT_EQ(lines.back(), c.root_line);
        EXPECT_EQ(start.calls, shown_start);  // a normal start whatever the script did
        app_lib::stop_backend();
        if (c.script) {
            EXPECT_EQ(mode_of(script_path), c.mode);  // the file is never changed
        }
    }
}

// init.sql is opened once, without following a link at its name, and the
// file opened is what is checked: whatever anyone else could have written or
// swapped in is not run, with one Warn line saying why, and start-up goes on.
TEST_F(Setup, InitScriptIsNotRunWhenAnyoneElseCouldHaveWrittenIt) {
    vantro_test::TempDir elsewhere;
    const auto folder = elsewhere.path() / "profile";
    const auto script = folder / "init.sql";
    const auto outside = elsewhere.path() / "outside.sql";
    const std::string set_root = "UPDATE config SET local_storage_root = '/data/photos';\n";
    const bool root = ::geteuid() == 0;
    // The user's primary group when it is a private one (named as the user,
    // as root's and most desktop users' are).
    const passwd* user = ::getpwuid(::geteuid());
    const group* primary = user != nullptr ? ::getgrgid(user->pw_gid) : nullptr;
    const std::optional<gid_t> private_gid =
        primary != nullptr && std::string_view(primary->gr_name) == user->pw_name && primary->gr_mem[0] == nullptr
            ? std::optional<gid_t>(user->pw_gid)
            : std::nullopt;
    const group* nobody_group = ::getgrgid(65534);
    const std::string other_group = nobody_group != nullptr ? nobody_group->gr_name : "65534";
    struct Case {
        std::string name;
        std::function<void()> make;  // lays out init.sql in `folder` (mode 0700)
        std::string why;             // the Warn line's reason; "" when the script runs
    };
    const std::vector<Case> cases = {
        {"an owner-only file", [&] { write_file(script, set_root, 0600); }, ""},
        {"a folder that its group, the user's private group, may write",
         [&] {
             write_file(script, set_root, 0600);
             ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), *private_gid), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
         },
         ""},
        {"a folder that another group may write",
         [&] {
             write_file(script, set_root, 0600);
             ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), 65534), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
         },
         "the group " + other_group + " may write to its folder " + folder.string() + " (mode 0775)"},
        {"a link to an owner-only file",
         [&] {
             write_file(outside, set_root, 0600);
             std::filesystem::create_symlink(outside, script);
         },
         "it is a symbolic link"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(script.c_str(), 0600), 0); }, "it is not a regular file"},
        {"a folder", [&] { std::filesystem::create_directory(script); }, "it is not a regular file"},
        {"another user's file",
         [&] {
             write_file(script, set_root, 0600);
             ASSERT_EQ(::chown(script.c_str(), 65534, 65534), 0);
         },
         "it belongs to user 65534, not to this user (" + std::to_string(::geteuid()) + ")"},
        {"its group may write", [&] { write_file(script, set_root, 0620); },
         "users other than its owner may write to it (mode 0620)"},
        {"others may write", [&] { write_file(script, set_root, 0606); },
         "users other than its owner may write to it (mode 0606)"},
        {"a folder that others may write",
         [&] {
             write_file(script, set_root, 0600);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         },
         "any user may write to its folder " + folder.string() + " (mode 0777)"},
        {"a folder that others may write, sticky",
         [&] {
             write_file(script, set_root, 0600);
             ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
         },
         "any user may write to its folder " + folder.string() + " (mode 1777)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.name == "another user's file" || c.name == "a folder that another group may write") && !root) {
            // Only root can give a file away, or to any group; the checks are the same id comparisons.
            continue;
        }
        if (c.name.starts_with("a folder that its group, the user's private group") && !private_gid) continue;
        std::filesystem::remove_all(folder);
        std::filesystem::remove(outside);
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        c.make();
        log.clear();
        RecordingShell start;
        ASSERT_TRUE(app_lib::setup(start, options({"vantro", "--config", (folder / "vantro.db").string()})));
        const auto lines = app_lines();
        ASSERT_GE(lines.size(), 3u);
        if (c.why.empty()) {
            EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
            EXPECT_EQ(lines.back(), "INFO local storage root : Some(\"/data/photos\")");
        } else {
            ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
            EXPECT_EQ(lines[1], "WARN " + script.string() + ": not executed: " + c.why);
            EXPECT_EQ(lines.back(), "INFO local storage root : None");
        }
        EXPECT_EQ(start.calls, shown_start);
        app_lib::stop_backend();
    }
}

TEST_F(Setup, ConfigOptionNamesTheDatabaseAndWhereInitScriptIs) {
    vantro_test::TempDir elsewhere;
    const auto db = elsewhere.path() / "new" / "folder" / "mine.db";
    for (const auto& arguments : {std::vector<std::string>{"vantro", "--config", db.string()},
                                  std::vector<std::string>{"vantro", "--", "--config=" + db.string()}}) {
        SCOPED_TRACE(arguments.back());
        std::filesystem::remove_all(elsewhere.path() / "new");
        std::filesystem::create_directories(db.parent_path());
        write_file(db.parent_path() / "init.sql", "UPDATE config SET local_storage_root = '/elsewhere';");
        RecordingShell start;
        ASSERT_TRUE(app_lib::setup(start, options(arguments)));
        EXPECT_TRUE(std::filesystem::is_regular_file(db));
        EXPECT_EQ(app_lines().back(), "INFO local storage root : Some(\"/elsewhere\")");
        EXPECT_FALSE(std::filesystem::exists(data_folder() / "vantro.db"));
        app_lib::stop_backend();
        log.clear();
    }
    // Missing folders are made private; an existing folder keeps its mode.
    std::filesystem::remove_all(elsewhere.path() / "new");
    ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0755), 0);
    RecordingShell start;
    ASSERT_TRUE(app_lib::setup(start, options({"vantro", "--config", db.string()})));
    EXPECT_EQ(mode_of(elsewhere.path() / "new"), 0700u);
    EXPECT_EQ(mode_of(db.parent_path()), 0700u);
    EXPECT_EQ(mode_of(elsewhere.path()), 0755u);
}

// What ends start-up, with the text the shell reports; nothing is left running.
TEST_F(Setup, FailuresEndStartUpWithTheirTextAndLeaveNothingRunning) {
    struct Case {
        std::string name;
        std::function<void(Setup&, RecordingShell&, std::vector<std::string>&)> arrange;
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        {"empty --config", [](Setup&, RecordingShell&, std::vector<std::string>& a) { a.push_back("--config="); },
         "the option --config needs the path of a database file, not \"\""},
        {"--config of a folder", [](Setup&, RecordingShell&, std::vector<std::string>& a) {
             a.insert(a.end(), {"--config", "/"});
         },
         "the option --config needs the path of a database file, not \"/\""},
        {"no data folder", [](Setup&, RecordingShell&, std::vector<std::string>&) {
             unsetenv("XDG_DATA_HOME");
             setenv("HOME", "relative", 1);
         },
         "could not resolve app dir: "},
        {"data folder cannot be made", [](Setup& s, RecordingShell&, std::vector<std::string>&) {
             write_file(s.home.path() / "data", "a file where the folder goes");
         },
         "could not create app dir: "},
        {"database cannot be opened", [](Setup& s, RecordingShell&, std::vector<std::string>&) {
             std::filesystem::create_directories(s.data_folder() / "vantro.db");
         },
         "Open db failure: "},
        {"tray", [](Setup&, RecordingShell& s, std::vector<std::string>&) { s.tray_failure = "no tray"; },
         "no tray"},
        {"title", [](Setup&, RecordingShell& s, std::vector<std::string>&) { s.title_failure = "no window"; },
         "no window"},
        {"show", [](Setup&, RecordingShell& s, std::vector<std::string>&) { s.show_failure = "cannot show"; },
         "cannot show"},
    };
    const char* home_before = std::getenv("HOME");
    const std::string saved_home = home_before ? home_before : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv profile_home{"XDG_DATA_HOME", (home.path() / "data").string()};
        std::filesystem::remove_all(home.path() / "data");
        RecordingShell start;
        std::vector<std::string> arguments = {"vantro"};
        c.arrange(*this, start, arguments);
        auto result = app_lib::setup(start, options(arguments));
        setenv("HOME", saved_home.c_str(), 1);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(), StartsWith(c.error_prefix));
        EXPECT_EQ(app_lib::shared_states(), nullptr);
        EXPECT_TRUE(eventually([] { return app_lib::runtime::app_runtime().stats().own_threads == 0; }));
    }
}

// One program per database, also where the session bus does not tell the
// two apart (another process holds the database's lock): the start ends
// before anything is written, and the running back end holds the lock,
// which every other name of the database meets.
TEST_F(Setup, ADatabaseThatAnotherProgramHoldsIsLeftAlone) {
    const auto db = home.path() / "profile" / "vantro.db";
    std::filesystem::create_directories(db.parent_path());
    {
        auto other = vantro_core::file::LockFile::take(db);
        ASSERT_TRUE(other.has_value());
        RecordingShell second;
        const auto refused = app_lib::setup(second, options({"vantro", "--config", db.string()}));
        EXPECT_EQ(refused, std::unexpected(fmt::format("another Vantro program is running on the database {} (in "
                                                       "another session of this user, or started with --config on "
                                                       "the same file); this one ends",
                                                       db.string())));
        EXPECT_THAT(second.calls, IsEmpty());
        EXPECT_EQ(app_lib::shared_states(), nullptr);
        EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(db.parent_path()), {}),
                  std::vector<std::filesystem::path>{db});
        EXPECT_EQ(std::filesystem::file_size(db), 0u);
    }

    ASSERT_TRUE(app_lib::setup(shell, options({"vantro", "--config", db.string()})));
    std::filesystem::create_symlink(db, home.path() / "symlink.db");
    std::filesystem::create_hard_link(db, home.path() / "hardlink.db");
    std::filesystem::create_directory_symlink(db.parent_path(), home.path() / "folder");
    for (const auto& name : {db, home.path() / "symlink.db", home.path() / "hardlink.db",
                             home.path() / "folder" / "vantro.db"}) {
        EXPECT_EQ(vantro_core::file::LockFile::take(name).error().kind,
                  vantro_core::file::LockError::Kind::HeldElsewhere)
            << name;
    }
    app_lib::stop_backend();
    EXPECT_TRUE(vantro_core::file::LockFile::take(home.path() / "hardlink.db").has_value());
}

// SQLite finds a database's -wal and -shm by its name: a database moved over
// the name of one that a running back end has open (rename(2)) leaves that
// back end's log and index under the name. The running back end's lock on
// the index is what a start on the moved-in file meets, though the file
// itself is new and its own lock free; a start that meets it ends before it
// opens anything.
TEST_F(Setup, ADatabaseMovedOverARunningBackEndsNameIsLeftAlone) {
    const auto db = home.path() / "profile" / "vantro.db";
    const std::filesystem::path index = db.string() + "-shm";
    std::filesystem::create_directories(db.parent_path());
    ASSERT_TRUE(app_lib::setup(shell, options({"vantro", "--config", db.string()})));
    const auto moved_in = home.path() / "other.db";
    write_file(moved_in, "");
    ASSERT_EQ(::rename(moved_in.c_str(), db.c_str()), 0);
    EXPECT_TRUE(vantro_core::file::LockFile::take(db).has_value());
    EXPECT_EQ(vantro_core::file::LockFile::take(index).error().kind, vantro_core::file::LockError::Kind::HeldElsewhere);
    app_lib::stop_backend();
    EXPECT_TRUE(vantro_core::file::LockFile::take(index).has_value());

    // The same meeting as another process makes it: the index's lock held.
    std::filesystem::remove(db);
    auto other = vantro_core::file::LockFile::take(index);
    ASSERT_TRUE(other.has_value());
    RecordingShell second;
    EXPECT_EQ(app_lib::setup(second, options({"vantro", "--config", db.string()})),
              std::unexpected(fmt::format("another Vantro program is running on the database {} (in another session "
                                          "of this user, or started with --config on the same file); this one ends",
                                          db.string())));
    EXPECT_THAT(second.calls, IsEmpty());
    EXPECT_EQ(std::filesystem::file_size(db), 0u);
}

TEST_F(Setup, OnlyOneBackendRunsAtATime) {
    ASSERT_TRUE(app_lib::setup(shell, options()));
    RecordingShell second;
    EXPECT_EQ(app_lib::setup(second, options()), std::unexpected(std::string("the back end is running already")));
    EXPECT_THAT(second.calls, IsEmpty());
}

// A registered device's start refreshes the account information at once;
// the stop ends the engine while it talks to the service.
TEST_F(Setup, ARegisteredStartRefreshesTheAccountAndStopsWhileTheEngineWorks) {
    vantro_test::FakeService fake;
    std::filesystem::create_directories(data_folder());
    write_file(data_folder() / "init.sql", fmt::format("UPDATE config SET api_base_url = '{}';", fake.api_base_url()));
    ASSERT_TRUE(app_lib::setup(shell, options()));
    // The refresher's first pass is over once it waits for its next one (the
    // update task schedules nothing: updates are off without a key).
    ASSERT_TRUE(eventually([] { return app_lib::runtime::app_runtime().stats().pending_timers == 1; }));
    EXPECT_EQ(fake.count("user/account-info"), 0u);  // not registered: no request

    const auto user = fake.model().add_user("someone@example.org");
    std::string token_hex;
    for (const std::uint8_t b : vantro_core::db::get_device_access_token(dao().conn)) token_hex += fmt::format("{:02x}", b);
    fake.model().bind_device(token_hex, user.user_id);
    fake.model().set_edition(user.user_id, "tarnvale");
    ASSERT_TRUE(dao().register_device(user.master_group_id, std::nullopt, "someone@example.org", user.user_id));
    app_lib::stop_backend();

    RecordingShell second;
    ASSERT_TRUE(app_lib::setup(second, options()));
    EXPECT_TRUE(fake.wait_for([&] { return fake.count("user/account-info") == 1; }, patience));
    EXPECT_TRUE(eventually([&] { return dao().get_edition().value_or(std::nullopt) == std::optional<std::string>("tarnvale"); }));
    // The engine polls the service for the registered account.
    EXPECT_TRUE(fake.wait_for([&] { return fake.count("notifications/user") > 0; }, patience));

    const auto before = std::chrono::steady_clock::now();
    app_lib::stop_backend();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_TRUE(eventually([] { return app_lib::runtime::app_runtime().stats().own_threads == 0; }));
    EXPECT_THAT(log.messages("app_lib::account_info"), IsEmpty());
    EXPECT_TRUE(fake.violations().empty()) << ::testing::PrintToString(fake.violations());
}

// The network came back: the engine, whose next poll is an hour away, asks
// for news at once. (Without the call the third poll would leave in an hour.)
TEST_F(Setup, TheNetworkComingBackHasTheEnginePollAtOnce) {
    vantro_test::FakeService fake;
    std::filesystem::create_directories(data_folder());
    write_file(data_folder() / "init.sql",
               fmt::format("UPDATE config SET api_base_url = '{}', poll_server_interval = 3600;", fake.api_base_url()));
    ASSERT_TRUE(app_lib::setup(shell, options()));
    const auto user = fake.model().add_user("someone@example.org");
    std::string token_hex;
    for (const std::uint8_t b : vantro_core::db::get_device_access_token(dao().conn)) token_hex += fmt::format("{:02x}", b);
    fake.model().bind_device(token_hex, user.user_id);
    ASSERT_TRUE(dao().register_device(user.master_group_id, std::nullopt, "someone@example.org", user.user_id));
    app_lib::stop_backend();
    app_lib::poll_now();  // no backend: nothing

    RecordingShell second;
    ASSERT_TRUE(app_lib::setup(second, options()));
    // At the start, then at once for the tick due at the start.
    ASSERT_TRUE(fake.wait_for([&] { return fake.count("notifications/user") >= 2; }, patience));
    app_lib::poll_now();
    EXPECT_TRUE(fake.wait_for([&] { return fake.count("notifications/user") >= 3; }, patience));
    app_lib::stop_backend();
    EXPECT_TRUE(fake.violations().empty()) << ::testing::PrintToString(fake.violations());
}

// The quit path ends the process with its code once the engine stopped, and
// what was logged is in the log file.
TEST(SetupQuit, StopsTheEngineFlushesTheLogsAndExitsWithItsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this test again from the start; it finds the
    // parent's profile in the environment.
    constexpr const char* profile_variable = "VANTRO_TEST_QUIT_PROFILE";
    const char* given = std::getenv(profile_variable);
    std::optional<vantro_test::TempDir> owned;
    if (given == nullptr) owned.emplace();
    const std::filesystem::path profile = given != nullptr ? std::filesystem::path(given) : owned->path();
    ScopedEnv shared{profile_variable, profile.string()};
    ScopedEnv data_home{"XDG_DATA_HOME", (profile / "data").string()};
    const auto logs = profile / "logs";
    EXPECT_EXIT(
        {
            if (!app_lib::logs::install_log_files(logs)) std::_Exit(3);
            RecordingShell child_shell;
            if (!app_lib::setup(child_shell, Setup::options())) std::_Exit(4);
            app_lib::quit(7);
        },
        ::testing::ExitedWithCode(7), "");
    std::ifstream file(logs / "Vantro.log");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_THAT(text.str(), ::testing::HasSubstr("app_lib db version"));
    EXPECT_THAT(text.str(), ::testing::HasSubstr("app_lib local storage root : None"));
}

}  // namespace
