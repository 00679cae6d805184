// The shell under what it does not control, on a real display
// (tests/xvfb/run_under_xvfb.sh): a second start whose link is not text, and
// a web process that dies under the page. The test program is the first
// instance of the application; a second start is the real program, named by
// the first argument. The tests run in order: the last leaves the window
// without its page.
#include "app/platform/gtk_shell.hpp"
#include "app/shell/page_recovery.hpp"
#include "app/shell/page_rules.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/xvfb/page_script.hpp"
#include "tests/xvfb/shell_test_main.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace app_lib::platform {
namespace {

AppHandle* shell = nullptr;
std::string program_path;

using vantro_xtest::pump_until;
using vantro_xtest::wait_for;

GtkWindow* main_window() { return vantro_xtest::window_named("main"); }
WebKitWebView* main_view() { return vantro_xtest::view_of("main"); }

std::string run_in_page(const std::string& body) { return wait_for(vantro_xtest::start_in_page(main_view(), body)); }

bool page_loaded() {
    const gchar* uri = webkit_web_view_get_uri(main_view());
    return uri != nullptr && !webkit_web_view_is_loading(main_view()) &&
           std::string_view(uri) == shell::page_url("index.html");
}

// The page's module ran and drew into its root.
bool page_drawn() {
    return page_loaded() &&
           run_in_page("return document.getElementById('root') !== null && "
                       "document.getElementById('root').childElementCount > 0;") == "true";
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The live processes below this one whose name begins with `name`.
std::vector<pid_t> descendants_named(std::string_view name) {
    struct Process {
        pid_t pid;
        pid_t parent;
        std::string name;
        char state;
    };
    std::vector<Process> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto file = entry.path().filename().string();
        if (file.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // pid (comm) state ppid ...; comm may hold spaces and parentheses.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        all.push_back({std::stoi(file), parent, stat.substr(open + 1, close - open - 1), state});
    }
    std::vector<pid_t> below = {::getpid()};
    std::vector<pid_t> found;
    for (std::size_t i = 0; i < below.size(); ++i) {
        for (const auto& p : all) {
            if (p.parent != below[i]) continue;
            below.push_back(p.pid);
            if (p.name.starts_with(name) && p.state != 'Z') found.push_back(p.pid);
        }
    }
    return found;
}

// Kills the page's web process as the system's out-of-memory killer would.
void kill_web_process() {
    auto processes = descendants_named("WebKitWebProces");
    ASSERT_FALSE(processes.empty()) << "no web process found";
    for (pid_t pid : processes) ASSERT_EQ(::kill(pid, SIGKILL), 0);
}

// A second start whose link is not UTF-8 (any process may start the program
// with any bytes): the running program refuses that link with a Warn line,
// hands the page the other one and goes on.
TEST(ShellSurvival, ASecondStartWithALinkThatIsNotTextIsRefused) {
    ASSERT_TRUE(pump_until(page_loaded));
    ASSERT_EQ(run_in_page("window.__links = []; window.__VANTRO__.listen('deep-link://new-url', "
                          "e => window.__links.push(e.payload)); return true;"),
              "true");
    vantro_test::LogCapture log;
    std::string bad = "vantro://i#\xff\xfe";
    gchar* argv[] = {program_path.data(), const_cast<gchar*>("--hidden"), bad.data(),
                     const_cast<gchar*>("vantro://i#Ok_2"), nullptr};
    GPid child = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child, &error))
        << (error != nullptr ? error->message : "");
    int status = -1;
    g_child_watch_add(child, [](GPid, gint wait_status, gpointer data) { *static_cast<int*>(data) = wait_status; },
                      &status);
    ASSERT_TRUE(pump_until([&] { return status != -1; })) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string links;
    EXPECT_TRUE(pump_until([&] {
        links = run_in_page("return window.__links;");
        return links != "[]";
    }));
    EXPECT_EQ(links, R"([["vantro://i#Ok_2"]])");
    EXPECT_TRUE(contains(log.messages("app_lib::platform"),
                         "refused the link vantro://i#\xEF\xBF\xBD\xEF\xBF\xBD: it is not valid UTF-8"));
    // Still running, and still answering.
    EXPECT_EQ(run_in_page("return typeof window.__VANTRO__.invoke;"), "\"function\"");
}

// A web process that dies (a full disk, an out-of-memory kill) gets its page
// back, with an Error line that says why, a few times a minute; after that
// the window says that the page cannot be shown rather than staying blank.
TEST(ShellSurvival, APageWhoseWebProcessDiesIsLoadedAgainThenExplained) {
    shell->show_main_window();
    ASSERT_TRUE(pump_until(page_drawn));
    vantro_test::LogCapture log;
    const std::string reloaded = "the web process of the window main ended (it crashed): loading its page again";
    for (std::size_t i = 1; i <= shell::ReloadBudget::default_reloads; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(run_in_page("window.__before = true; return true;"), "true");
        kill_web_process();
        ASSERT_TRUE(pump_until([&] {
            auto lines = log.messages("app_lib::platform");
            return std::count(lines.begin(), lines.end(), reloaded) == static_cast<long>(i);
        })) << ::testing::PrintToString(log.messages("app_lib::platform"));
        // A fresh page, drawn again.
        ASSERT_TRUE(pump_until(page_drawn));
        EXPECT_EQ(run_in_page("return typeof window.__before;"), "\"undefined\"");
        EXPECT_EQ(gtk_bin_get_child(GTK_BIN(main_window())), GTK_WIDGET(main_view()));
    }

    kill_web_process();
    GtkWidget* shown = nullptr;
    ASSERT_TRUE(pump_until([&] {
        shown = gtk_bin_get_child(GTK_BIN(main_window()));
        return shown != nullptr && GTK_IS_LABEL(shown);
    }));
    EXPECT_STREQ(gtk_widget_get_name(shown), "page-failed");
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(shown)), shell::page_failed_text("en"));
    EXPECT_TRUE(gtk_widget_get_mapped(shown));
    EXPECT_TRUE(contains(log.messages("app_lib::platform"),
                         "the web process of the window main ended (it crashed) after 3 reloads within 60 s: its "
                         "page is not loaded again"));
    // Events for the page still go somewhere harmless.
    shell->event_sink()->album_list_changed();
    for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace
}  // namespace app_lib::platform

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <path of the vantro program>\n", argv[0]);
        return 2;
    }
    app_lib::platform::program_path = argv[1];
    unsetenv("VANTRO_TEST_MODE");
    return vantro_test::run_tests_in_shell(app_lib::platform::build_app_context(), app_lib::platform::shell);
}
