// The shell on a real display (tests/xvfb/run_under_xvfb.sh): the test
// program is the first instance of the application; its set-up hook runs
// the tests on the main loop, pumping the loop while they wait. A second
// start is the real program, named by the first argument.
#include "app/logs/log_files.hpp"
#include "app/platform/gtk_shell.hpp"
#include "app/shell/page_rules.hpp"
#include "tests/bus_fakes/fake_file_manager.hpp"
#include "tests/xvfb/page_script.hpp"
#include "tests/xvfb/shell_test_main.hpp"

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace app_lib::platform {
namespace {

// Nothing here assigns it except through main(), which hands it to run_tests_in_shell. The tests
// use it without a null check, so it has to be filled in before the first one runs.
AppHandle* shell = nullptr;
// Set from the first argument before the tests start. It is not const because its buffer becomes
// the first entry of the second start's argv, which takes writable pointers.
std::string program_path;

using vantro_xtest::pump_until;
using vantro_xtest::PageResult;
using vantro_xtest::wait_for;

// Looks the window up by name on each call, so comparing the result with an earlier pointer tells
// whether the window was kept or replaced.
GtkWindow* main_window() { return vantro_xtest::window_named("main"); }
WebKitWebView* main_view() { return vantro_xtest::view_of("main"); }

// Starts an async function body in the page of "main".
std::shared_ptr<PageResult> start_in_page(const std::string& body) {
    return vantro_xtest::start_in_page(main_view(), body);
}

// Pumps the main loop until the script has answered. The answer is JSON text, so a string keeps
// its quotes ("hidden" arrives with them) and an object or array is compared as text; a rejected
// call comes back as "error: " and its message.
std::string run_in_page(const std::string& body) { return wait_for(start_in_page(body)); }

// The first shown top-level window of the given type, once one appears.
template <typename Check>
GtkWidget* wait_for_toplevel(Check is_kind) {
    // Stays null when the pumping gives up before a match shows, so callers assert on the result
    // before they use it.
    GtkWidget* found = nullptr;
    pump_until([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w != nullptr && found == nullptr; w = w->next) {
            // The type check comes before the cast, and a window that exists but is not shown yet
            // is passed over until a later round.
            if (is_kind(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
        }
        // Frees the list alone; the windows in it belong to GTK, so the pointer in `found` stays
        // good after this.
        g_list_free(all);
        return found != nullptr;
    });
    return found;
}

bool page_loaded() {
    const gchar* uri = webkit_web_view_get_uri(main_view());
    // The address is null before the first load and is already set while a load is under way, so
    // neither the address nor the loading flag is enough alone.
    return uri != nullptr && !webkit_web_view_is_loading(main_view()) &&
           std::string_view(uri) == shell::page_url("index.html");
}

// Depends on running first: later tests show the window, and googletest runs the tests of a suite
// in the order they are defined unless told to shuffle.
TEST(ShellWindow, StartsHiddenWithTheConfiguredSizeAndTitle) {
    GtkWindow* window = main_window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    EXPECT_FALSE(shell->main_window_visible());
    EXPECT_STREQ(gtk_window_get_title(window), "Vantro");
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);

    shell->show_main_window();
    // Showing only asks for the window. Its real size is read once it is mapped, as the check is
    // on the size it has on the display and not on the default asked for above.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
}

TEST(ShellWindow, ShowsThePageWithItsPolicyHeader) {
    // A hard stop here, since the scripts below would otherwise run in an empty or half-loaded
    // document and fail for the wrong reason.
    ASSERT_TRUE(pump_until(page_loaded));
    // The page's module ran under the policy and drew into its root (without
    // the page's commands it ends on the sign-in screen).
    EXPECT_TRUE(pump_until([] { return run_in_page("return document.getElementById('root').childElementCount > 0;") == "true"; }))
        << "the page drew nothing into its root";
    // The style sheet loaded from the embedded files (the policy allows 'self').
    EXPECT_EQ(run_in_page("return getComputedStyle(document.body).overflow;"), "\"hidden\"");
    // A page cannot read the headers of its own document, so it fetches itself again and looks at
    // that response. The expected policy goes through dump() to gain the quotes that the script's
    // answer has.
    EXPECT_EQ(run_in_page("const r = await fetch('/index.html'); return r.headers.get('Content-Security-Policy');"),
              nlohmann::json("default-src 'self' vantro-ipc:; img-src 'self' vantro-file:").dump());
    // The address of the style sheet is taken from the page, so the test does not depend on its
    // file name. The null at the end shows that the policy header goes out with the page and not
    // with the style sheet.
    EXPECT_EQ(run_in_page("const sheet = document.querySelector('link[rel=stylesheet]').getAttribute('href');"
                          "const r = await fetch(sheet); return [r.status, r.headers.get('Content-Type'), "
                          "r.headers.get('Content-Security-Policy')];"),
              R"([200,"text/css",null])");
    // An unknown file has to give a real response with status 404. A failed request would reject
    // the fetch and show up as an error text instead.
    EXPECT_EQ(run_in_page("const r = await fetch('/missing.js'); return r.status;"), "404");
}

TEST(ShellWindow, CloseHidesMainAndShowBringsItBack) {
    GtkWindow* window = main_window();
    // Shown first so that the test does not depend on what earlier tests left behind; hiding a
    // window that was hidden already would prove nothing.
    shell->show_main_window();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    // Takes the same path as the close button: GTK sends the window a delete event, whose default
    // outcome is to destroy it. The event is delivered from the main loop, hence the wait on the
    // next line.
    gtk_window_close(window);
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }));
    // Asks for the window by name again, so a new window that had taken the old one's place would
    // be noticed too.
    EXPECT_EQ(main_window(), window) << "closing must not destroy the window";
    shell->show_main_window();
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    // The page survived the hide.
    EXPECT_EQ(run_in_page("return typeof window.__VANTRO__.invoke;"), "\"function\"");
}

TEST(ShellWindow, PageCallsReachTheShellAndTheDispatcher) {
    ASSERT_TRUE(pump_until(page_loaded));
    struct Case {
        const char* call;
        const char* expected;
    };
    // Three groups of rows: commands that answer with a value, commands refused by name (unknown
    // ones as "not found", others as "not allowed by ACL"), and a known command that fails in this
    // situation, as no mouse button is down.
    const Case cases[] = {
        {"invoke('plugin:app|version')", R"("0.1.3")"},
        {"invoke('plugin:app|name')", R"("Vantro")"},
        {"invoke('plugin:app|identifier')", R"("com.vantro.desktop")"},
        {"invoke('plugin:path|dirname', {path: '/a/b/c.jpg'})", R"("/a/b")"},
        {"invoke('plugin:deep-link|get_current')", "null"},
        {"invoke('plugin:window|title')", R"("Vantro")"},
        {"invoke('list_albums')", "error: Command list_albums not found"},
        {"invoke('plugin:fs|write_file')", "error: Command plugin:fs|write_file not allowed by ACL"},
        {"invoke('plugin:app|bundle_type')", "error: Command plugin:app|bundle_type not found"},
        {"invoke('plugin:drag|start_drag', {items: ['/tmp/a.jpg']})", "error: no mouse button press to drag from"},
    };
    for (const auto& c : cases) {
        // Each row's text is pasted behind the page's bridge object, so the first row runs "return
        // await window.__VANTRO__.invoke('plugin:app|version');". The row is printed on failure
        // because all the rows share this line.
        EXPECT_EQ(run_in_page(std::string("return await window.__VANTRO__.") + c.call + ";"), c.expected) << c.call;
    }
}

TEST(ShellWindow, EventsReachThePageFromAnyThread) {
    ASSERT_TRUE(pump_until(page_loaded));
    // The listener is in place before the event is sent, because an event sent earlier would find
    // nobody to receive it. The returned true shows that the script ran to its end.
    ASSERT_EQ(run_in_page("window.__events = []; window.__VANTRO__.listen('album_content_changed', "
                          "e => window.__events.push(e.payload)); return true;"),
              "true");
    // The immediate join blocks the main loop, so the event sink has to return without waiting for
    // that loop. The event itself reaches the page later, while the code below pumps.
    std::thread([] { shell->event_sink()->album_content_changed(7); }).join();
    std::string events;
    EXPECT_TRUE(pump_until([&] {
        // Asks the page again in each round until the array is no longer empty. The text is kept
        // outside the lambda so that the exact payload can be compared after the wait.
        events = run_in_page("return window.__events;");
        return events != "[]";
    }));
    EXPECT_EQ(events, R"([{"album_id":7}])");
}

TEST(ShellWindow, SecondStartHandsItsLinkToTheFirstAndShowsTheWindow) {
    ASSERT_TRUE(pump_until(page_loaded));
    ASSERT_EQ(run_in_page("window.__links = []; window.__VANTRO__.listen('deep-link://new-url', "
                          "e => window.__links.push(e.payload)); return true;"),
              "true");
    // Hidden beforehand, so that the last check can only pass if the second start made the window
    // appear, although it is itself started with --hidden.
    shell->hide_main_window();
    gchar* argv[] = {program_path.data(), const_cast<gchar*>("--hidden"), const_cast<gchar*>("vantro://i#Abc_1"),
                     nullptr};
    GPid child = 0;
    GError* error = nullptr;
    // The flag keeps the child's exit status for the watch below. Without it GLib would see to the
    // child itself and the status could not be collected here.
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child, &error))
        << (error != nullptr ? error->message : "");
    // Stands for "not ended yet". A normal end with code 0 gives status 0 and code 1 gives 256, so
    // neither is mistaken for it.
    int status = -1;
    bool exited = false;
    g_child_watch_add(child, [](GPid, gint wait_status, gpointer data) {
        *static_cast<int*>(data) = wait_status;
    }, &status);
    // Waits by pumping because this process is the first instance: it has to keep handling its
    // main loop to take the link from the second start while that one is still running.
    exited = pump_until([&] { return status != -1; });
    ASSERT_TRUE(exited) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string links;
    EXPECT_TRUE(pump_until([&] {
        links = run_in_page("return window.__links;");
        return links != "[]";
    }));
    // The outer array holds the events and the inner one the links of an event, so this means one
    // event with one link. The --hidden argument is not passed on as a link.
    EXPECT_EQ(links, R"([["vantro://i#Abc_1"]])");
    EXPECT_TRUE(pump_until([] { return gtk_widget_get_mapped(GTK_WIDGET(main_window())); }));
}

TEST(ShellWindow, FileReadsStayWithinTheHomeAndResourceFolders) {
    ASSERT_TRUE(pump_until(page_loaded));
    auto home = std::filesystem::path(g_get_home_dir());
    std::filesystem::create_directories(home / "notes");
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the page asks for it.
    std::ofstream(home / "notes/a.txt") << "hello";
    // Neither byte can occur in UTF-8, so reading this file as text has to fail although the path
    // is allowed.
    std::ofstream(home / "notes/bad.txt") << "\xff\xfe";
    // The path goes into the script as a JSON string, which is also a valid JavaScript literal, so
    // quotes and backslashes in a folder name cannot break the script.
    auto call = [](const char* command, const std::filesystem::path& path) {
        return run_in_page(std::string("return await window.__VANTRO__.invoke('plugin:fs|") + command +
                           "', {path: " + nlohmann::json(path.string()).dump() + "});");
    };
    EXPECT_EQ(call("read_text_file", home / "notes/a.txt"), R"("hello")");
    EXPECT_EQ(call("read_text_file", home / "notes/bad.txt"), "error: stream did not contain valid UTF-8");
    EXPECT_EQ(call("exists", home / "notes/a.txt"), "true");
    EXPECT_EQ(call("exists", home / "notes/none.txt"), "false");
    EXPECT_EQ(run_in_page("const s = await window.__VANTRO__.invoke('plugin:fs|stat', {path: " +
                          nlohmann::json((home / "notes/a.txt").string()).dump() +
                          "}); return [s.isFile, s.isDirectory, s.isSymlink, s.size];"),
              "[true,false,false,5]");
    // A missing file within the scope gives the system's error here, while "exists" above answers
    // false for the same path.
    EXPECT_EQ(call("stat", home / "notes/none.txt"), "error: No such file or directory (os error 2)");
    // Sorted because a folder lists its entries in no fixed order. The symbolic link made further
    // down would add a third entry, so this check has to stay before it.
    EXPECT_EQ(run_in_page("const d = await window.__VANTRO__.invoke('plugin:fs|read_dir', {path: " +
                          nlohmann::json((home / "notes").string()).dump() +
                          "}); return d.map(e => e.name + (e.isFile ? ' file' : ' other')).sort();"),
              R"(["a.txt file","bad.txt file"])");
    EXPECT_EQ(call("read_text_file", "/etc/hostname"), "error: forbidden path: /etc/hostname");
    // As text this path begins with the home folder, but its two ".." steps climb out again; a
    // plain prefix comparison would let it through. The error repeats the path as it was asked
    // for.
    EXPECT_EQ(call("exists", home / "../../etc/hostname"), "error: forbidden path: " + (home / "../../etc/hostname").string());
    // Refused by the command's name even though the path is one that may be read.
    EXPECT_EQ(call("write_text_file", home / "notes/a.txt"), "error: Command plugin:fs|write_text_file not allowed by ACL");
    // Reads run off the main loop and keep to the scope after resolving links.
    EXPECT_EQ(call("read_file", home / "notes/a.txt"), "[104,101,108,108,111]");
    std::filesystem::create_symlink("/etc/hostname", home / "notes/out.txt");
    // The link lies inside the home folder and its target does not. The message names the link
    // that was asked for and not where it leads.
    EXPECT_EQ(call("read_file", home / "notes/out.txt"), "error: forbidden path: " + (home / "notes/out.txt").string());
    // Follows one file handle through its life: two bytes are read (104 and 101, "he"), the handle
    // is closed, and a further read must fail. The failures are caught inside the script so that
    // all three outcomes come back in one answer.
    EXPECT_EQ(run_in_page("const fs = (c, a) => window.__VANTRO__.invoke('plugin:' + c, a);"
                          "const path = " + nlohmann::json((home / "notes/a.txt").string()).dump() + ";"
                          "const rid = await fs('fs|open', {path, options: {read: true}});"
                          "const head = await fs('fs|read', {rid, len: 2});"
                          "await fs('resources|close', {rid});"
                          "let after = 'read'; try { await fs('fs|read', {rid, len: 1}); } catch (e) { after = e; }"
                          "let created = 'opened'; try { await fs('fs|open', {path: path + '.new', options: {create: true}}); }"
                          "catch (e) { created = e; }"
                          "return [head, after, created];"),
              R"([[104,101],"no open file with this rid","the page's file system is read-only: option create refused"])");
    // Looks on the disk as well, since an error answer alone would not show that the file was left
    // uncreated.
    EXPECT_FALSE(std::filesystem::exists(home / "notes/a.txt.new"));
}

TEST(ShellWindow, AlertAndConfirmAreNonModalDialogsOverTheWindow) {
    ASSERT_TRUE(pump_until(page_loaded));
    for (auto [response, expected] : {std::pair{GTK_RESPONSE_OK, "true"}, std::pair{GTK_RESPONSE_CANCEL, "false"}}) {
        // Started without waiting: confirm() holds the script until the dialog is answered, so
        // run_in_page would wait for an answer that only the code below gives.
        auto answer = start_in_page("return confirm('Leave the album?');");
        GtkWidget* dialog = wait_for_toplevel([](gpointer w) { return GTK_IS_MESSAGE_DIALOG(w); });
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), main_window());
        gchar* text = nullptr;
        // Reading the property gives a copy of the text, which the caller has to free.
        g_object_get(dialog, "text", &text, nullptr);
        EXPECT_STREQ(text, "Leave the album?");
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(dialog), response);
        EXPECT_EQ(wait_for(answer), expected);
    }
    auto alerted = start_in_page("alert('Saved'); return 'after';");
    GtkWidget* dialog = wait_for_toplevel([](gpointer w) { return GTK_IS_MESSAGE_DIALOG(w); });
    ASSERT_NE(dialog, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // The script gets to its return only after alert() has come back, so this text shows that
    // answering the dialog let the page go on.
    EXPECT_EQ(wait_for(alerted), R"("after")");
}

TEST(ShellWindow, DialogAndClipboardCommandsAnswerWhenTheUserDoes) {
    ASSERT_TRUE(pump_until(page_loaded));
    auto message = start_in_page(
        "return await window.__VANTRO__.invoke('plugin:dialog|message', "
        "{message: 'Could not join', options: {kind: 'error', title: 'Vantro'}});");
    GtkWidget* box = wait_for_toplevel([](gpointer w) { return GTK_IS_MESSAGE_DIALOG(w); });
    ASSERT_NE(box, nullptr);
    // The command's promise stays open until this response, then settles with true, as checked
    // next.
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    EXPECT_EQ(wait_for(message), "true");

    // The length -1 tells GTK to read up to the terminating zero.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "vantro://i#Xyz", -1);
    EXPECT_EQ(run_in_page("return await window.__VANTRO__.invoke('plugin:clipboard-manager|read_text');"),
              R"("vantro://i#Xyz")");

    auto cancelled = start_in_page(
        "return await window.__VANTRO__.invoke('plugin:dialog|open', {options: {multiple: true, "
        "filters: [{name: 'Photos', extensions: ['jpg', 'heic']}]}});");
    GtkWidget* chooser = wait_for_toplevel([](gpointer w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
    ASSERT_NE(chooser, nullptr);
    // The filter's globs match the extensions in any letter case.
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    // One entry in `filters` makes one filter, whatever the number of its extensions. The check
    // also guards the access to the first element below.
    ASSERT_EQ(g_slist_length(filters), 1u);
    GtkFileFilter* filter = GTK_FILE_FILTER(filters->data);
    // Only the list is freed; the filter stays with the chooser, which is open until the response
    // at the end.
    g_slist_free(filters);
    // The last name has no dot: "jpg" as a whole file name must not count as the extension .jpg.
    for (auto [name, accepted] : {std::pair{"a.JPG", true}, std::pair{"b.jpg", true}, std::pair{"c.HeIc", true},
                                  std::pair{"d.png", false}, std::pair{"jpg", false}}) {
        GtkFileFilterInfo info{};
        // Tells GTK which fields of the structure are filled in; a display name set without this
        // flag would not be looked at.
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, accepted) << name;
    }
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    // Cancelling is an ordinary answer, null, and not a rejected call.
    EXPECT_EQ(wait_for(cancelled), "null");
}

// An ordinary start (no VANTRO_TEST_MODE) allows no automation session, and
// its chooser is the person's even with an answer queue named (main() names
// one before the shell starts).
TEST(ShellWindow, OrdinaryStartAllowsNoAutomationAndReadsNoChooserQueue) {
    ASSERT_TRUE(pump_until(page_loaded));
    EXPECT_FALSE(webkit_web_context_is_automation_allowed(webkit_web_view_get_context(main_view())));
    EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(main_view()));

    const char* queue = std::getenv("VANTRO_TEST_CHOOSER_ANSWERS");
    ASSERT_NE(queue, nullptr);
    const std::string queued = "[\"/etc/hostname\"]\n";
    // Written before a chooser is asked for, so an answer is there to be taken in both rounds.
    std::ofstream(queue, std::ios::binary) << queued;
    for (const char* options : {"{directory: true}", "{multiple: true}"}) {
        auto picked = start_in_page(std::string("return await window.__VANTRO__.invoke('plugin:dialog|open', {options: ") +
                                    options + "});");
        // The appearance of a real dialog is the first half of the proof: an answer taken from the
        // queue would have settled the call without one.
        GtkWidget* chooser = wait_for_toplevel([](gpointer w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
        ASSERT_NE(chooser, nullptr) << options;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        EXPECT_EQ(wait_for(picked), "null") << options;
    }
    std::ifstream in(queue, std::ios::binary);
    std::string left;
    // Reads up to a zero byte, which the file does not contain, so the whole content including its
    // line break lands in `left`. Unchanged content is the other half of the proof.
    std::getline(in, left, '\0');
    EXPECT_EQ(left, queued);
}

TEST(ShellWindow, LocalFilesOnlyWithinTheirScope) {
    ASSERT_TRUE(pump_until(page_loaded));
    // The policy names vantro-file: for images only, so a fetch falls under default-src and is
    // blocked whatever the path.
    EXPECT_EQ(run_in_page("try { await fetch(window.__VANTRO__.fileUrl('/etc/hostname')); return 'fetched'; } "
                          "catch (e) { return 'blocked'; }"),
              R"("blocked")");
    auto root = std::filesystem::path(g_get_home_dir()) / "scope";
    std::filesystem::create_directories(root / "storage");
    std::filesystem::create_directories(root / "other");
    // Three by two pixels, so that a picture that loads reports "3x2", which a swapped width and
    // height would not.
    GdkPixbuf* pixel = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
    gdk_pixbuf_fill(pixel, 0x336699ff);
    for (auto file : {"storage/a.png", "other/b.png", "other/c.png"}) {
        ASSERT_TRUE(gdk_pixbuf_save(pixel, (root / file).c_str(), "png", nullptr, nullptr));
    }
    g_object_unref(pixel);
    // A link inside the allowed folder to a file outside it; the case below expects the target to
    // decide.
    std::filesystem::create_symlink(root / "other/b.png", root / "storage/out.png");
    shell->set_page_file_roots({.app_storage = root / "storage", .download_root = root / "downloads"});
    std::vector<std::filesystem::path> handed = {root / "other/c.png"};
    // Admits this one file by its own path. Its neighbour b.png in the same folder must stay
    // refused, so the permission does not spread to the folder.
    shell->allow_page_file_paths(handed);
    struct Case {
        std::filesystem::path path;
        const char* expected;
    };
    // The first two rows load, one by its folder and one by its own path. The link and the ".."
    // path both begin with the storage folder as text but lead to other/b.png, which is refused
    // when asked for directly as well.
    const Case cases[] = {
        {root / "storage/a.png", R"("3x2")"},
        {root / "other/c.png", R"("3x2")"},
        {root / "other/b.png", R"("refused")"},
        {root / "storage/out.png", R"("refused")"},
        {root / "storage/../other/b.png", R"("refused")"},
        {"/etc/passwd", R"("refused")"},
    };
    for (const auto& c : cases) {
        // The page's policy lets images, and only images, come from local files.
        std::string script = "const img = new Image(); img.src = window.__VANTRO__.fileUrl(" +
                             nlohmann::json(c.path.string()).dump() +
                             "); return await new Promise(done => { img.onload = () => done(img.naturalWidth + 'x' + "
                             "img.naturalHeight); img.onerror = () => done('refused'); });";
        EXPECT_EQ(run_in_page(script), c.expected) << c.path;
    }
}

TEST(ShellWindow, ClipboardImagesAndTrash) {
    std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128};
    // Two by two pixels of four bytes need 16 bytes and only 8 are given, so the size is refused.
    // The same bytes fit the two by one image below.
    EXPECT_FALSE(shell->write_clipboard_image(2, 2, pixels));
    // Called from another thread while this one sits in join(), so the call has to return without
    // the main loop's help.
    std::thread([&] { EXPECT_TRUE(shell->write_clipboard_image(2, 1, pixels)); }).join();
    GdkPixbuf* image = nullptr;
    ASSERT_TRUE(pump_until([&] {
        image = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        return image != nullptr;
    }));
    EXPECT_EQ(gdk_pixbuf_get_width(image), 2);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 1);
    const guchar* read = gdk_pixbuf_read_pixels(image);
    // One row of two pixels with alpha is exactly 8 bytes, so no row padding comes into the
    // comparison. The second pixel's alpha of 128 shows that transparency survives the clipboard.
    EXPECT_EQ(std::vector<std::uint8_t>(read, read + 8), pixels);
    g_object_unref(image);

    auto file = std::filesystem::path(g_get_home_dir()) / "to-trash.jpg";
    std::ofstream(file) << "x";
    ASSERT_TRUE(shell->move_to_trash(file).has_value());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(g_get_user_data_dir()) / "Trash/files/to-trash.jpg"));
    // The file is gone by now, so a second move has to report an error instead of passing as done.
    EXPECT_FALSE(shell->move_to_trash(file).has_value());
}

TEST(ShellWindow, RevealAsksTheFileManagerElseOpensTheFolder) {
    auto home = std::filesystem::path(g_get_home_dir());
    auto item = home / "logs dir/Vantro.log";
    std::filesystem::create_directories(item.parent_path());
    std::ofstream(item) << "line\n";
    {
        // The file manager answers from a thread of its own: the shell's call
        // blocks the main loop.
        vantro_test::FakeFileManager file_manager;
        // The fake lives only until the end of this block; the second half of the test needs it
        // off the bus again.
        ASSERT_TRUE(file_manager.ok());
        ASSERT_TRUE(shell->item_revealer().reveal(item).has_value());
        // The file manager is given a URI, so the space in "logs dir" arrives as %20.
        EXPECT_EQ(file_manager.calls(), (std::vector<vantro_test::ShowItemsCall>{
                                            {{"file://" + home.string() + "/logs%20dir/Vantro.log"}, ""}}));
    }
    // No file manager on the bus: the folder opens with the default handler,
    // here a recording entry.
    auto recorder = home / "record-open.sh";
    auto opened = home / "opened.txt";
    // The script adds its first argument to opened.txt, which is how the test learns what the
    // handler was given.
    std::ofstream(recorder) << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    auto entries = std::filesystem::path(g_get_user_data_dir()) / "applications";
    std::filesystem::create_directories(entries);
    std::ofstream(entries / "recorder.desktop") << "[Desktop Entry]\nType=Application\nName=Recorder\nExec="
                                                << recorder.string() << " %u\nMimeType=inode/directory;\n";
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename((entries / "recorder.desktop").c_str());
    ASSERT_NE(info, nullptr);
    // Makes the recorder the handler for folders before the second reveal, so that the folder
    // opens in the script.
    ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(info), "inode/directory", nullptr));
    g_object_unref(info);
    auto revealed = shell->item_revealer().reveal(item);
    ASSERT_TRUE(revealed.has_value()) << revealed.error();
    std::string line;
    // The handler runs as a process of its own, so the file may be missing or still empty at
    // first; both make the read fail and the wait go on.
    EXPECT_TRUE(pump_until([&] {
        std::ifstream in(opened);
        return static_cast<bool>(std::getline(in, line));
    }));
    // GIO hands a local folder to the handler as its path.
    EXPECT_EQ(line, home.string() + "/logs dir");
}

// The labels of the tray menus that exist now, newest last.
std::vector<std::vector<std::string>> tray_menus() {
    std::vector<std::vector<std::string>> menus;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w != nullptr; w = w->next) {
        // GTK keeps a menu as the child of a top-level window of its own, so the menus are found
        // by looking inside each top-level window.
        GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
        if (child == nullptr || !GTK_IS_MENU(child)) continue;
        std::vector<std::string> labels;
        GList* items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* i = items; i != nullptr; i = i->next) {
            // Joins the item's id and label, as in "open=Ouvrir Vantro", so one comparison covers
            // the ids, the texts and their order.
            labels.emplace_back(gtk_widget_get_name(GTK_WIDGET(i->data)) + std::string("=") +
                                gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
        }
        g_list_free(items);
        menus.push_back(labels);
    }
    g_list_free(all);
    return menus;
}

GtkMenuItem* tray_item(const char* id) {
    GtkMenuItem* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w != nullptr; w = w->next) {
        GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
        if (child == nullptr || !GTK_IS_MENU(child)) continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* i = items; i != nullptr; i = i->next) {
            // Does not stop at the first match: an older menu may still exist, and overwriting
            // leaves the item of the last menu in the list.
            if (std::string_view(gtk_widget_get_name(GTK_WIDGET(i->data))) == id) found = GTK_MENU_ITEM(i->data);
        }
        g_list_free(items);
    }
    g_list_free(all);
    return found;
}

TEST(ShellWindow, TrayMenuPerLanguageRefreshedFromAnyThread) {
    ASSERT_TRUE(shell->create_tray("fr").has_value());
    auto menus = tray_menus();
    EXPECT_NE(std::find(menus.begin(), menus.end(), std::vector<std::string>{"open=Ouvrir Vantro", "quit=Quitter"}),
              menus.end());

    // Begins as an error, so has_value() turns true only when the worker's call has succeeded.
    std::expected<void, std::string> refreshed = std::unexpected("not run");
    std::thread worker([&] { refreshed = shell->refresh_tray_menu("nl"); });
    ASSERT_TRUE(pump_until([&] { return refreshed.has_value(); }));
    // Joined only after the pumping, so the main loop keeps turning while the worker's refresh is
    // under way.
    worker.join();
    menus = tray_menus();
    EXPECT_NE(std::find(menus.begin(), menus.end(), std::vector<std::string>{"open=Vantro openen", "quit=Afsluiten"}),
              menus.end());

    // "open" brings the hidden window back.
    shell->hide_main_window();
    ASSERT_TRUE(pump_until([] { return !gtk_widget_get_visible(GTK_WIDGET(main_window())); }));
    GtkMenuItem* open = tray_item("open");
    ASSERT_NE(open, nullptr);
    // Makes sure that the item comes from the refreshed Dutch menu before it is activated.
    EXPECT_STREQ(gtk_menu_item_get_label(open), "Vantro openen");
    gtk_menu_item_activate(open);
    EXPECT_TRUE(pump_until([] { return gtk_widget_get_mapped(GTK_WIDGET(main_window())); }));
}

TEST(ShellWindow, TheViewNeverLeavesThePageOrigin) {
    ASSERT_TRUE(pump_until(page_loaded));
    // A value on the page's window object is lost when another document replaces the page, so
    // finding 42 again later shows that it is still the same one.
    ASSERT_EQ(run_in_page("window.__marker = 42; return true;"), "true");
    // A link, a script and a document loaded into the view with another
    // origin: each refused, the page stays as it was.
    // The shell answers each navigation while the view asks it
    // ("decide-policy"): once the three have been asked, the answers are in,
    // and a load they had let through would have started before the next
    // script's answer comes back from the page.
    struct Seen {
        int foreign_decisions = 0;
        std::vector<std::string> started;
    } seen;
    const guint decide_policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    // An emission hook sees the signal whatever the shell's own handler answers, so the questions
    // can be counted without taking part in the decision. The values are the view, the decision
    // and its type, in that order.
    const gulong hook = g_signal_add_emission_hook(
        decide_policy, 0,
        +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
            auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
            // Only a decision of this type may be cast to a navigation decision below.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
                WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
                const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (uri != nullptr && !shell::is_page_origin(uri)) ++static_cast<Seen*>(data)->foreign_decisions;
            }
            // Returning TRUE keeps the hook installed for the next emission; FALSE would remove it
            // after the first.
            return TRUE;
        },
        &seen, nullptr);
    const gulong started = g_signal_connect(main_view(), "load-changed",
                                            G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                                                const gchar* uri = webkit_web_view_get_uri(view);
                                                if (event == WEBKIT_LOAD_STARTED && uri != nullptr) {
                                                    static_cast<Seen*>(data)->started.emplace_back(uri);
                                                }
                                            }),
                                            &seen);
    run_in_page("window.location.href = 'https://other.example/'; return true;");
    webkit_web_view_load_html(main_view(), "<html><body>other</body></html>", "https://other.example/");
    webkit_web_view_load_uri(main_view(), "data:text/html,<p>other</p>");
    // The result is kept and asserted only after the clean-up below: a failing ASSERT leaves the
    // test at once, and the hook and the handler would go on pointing at `seen` after it is gone.
    const bool asked = pump_until([&] { return seen.foreign_decisions >= 3; });
    EXPECT_EQ(run_in_page("return window.__marker;"), "42");
    // A frame of another origin is not loaded either: it stays the parent's
    // empty document (a loaded one would be opaque to the page), checked once
    // the frame has fired its load event.
    EXPECT_EQ(run_in_page("const f = document.createElement('iframe'); f.src = 'data:text/html,<p>x</p>';"
                          "await new Promise((loaded) => { f.onload = loaded; document.body.append(f); });"
                          "return f.contentDocument === null ? 'loaded' : f.contentDocument.body.innerHTML;"),
              R"("")");
    g_signal_remove_emission_hook(decide_policy, hook);
    g_signal_handler_disconnect(main_view(), started);
    ASSERT_TRUE(asked) << "the view asked about " << seen.foreign_decisions << " of the three navigations";
    for (const auto& uri : seen.started) EXPECT_TRUE(shell::is_page_origin(uri)) << "a load of " << uri << " started";
    ASSERT_TRUE(pump_until(page_loaded));
}

}  // namespace
}  // namespace app_lib::platform

int main(int argc, char** argv) {
    // Removes googletest's own options from the arguments, so what is left at index 1 is the
    // program's path.
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <path of the vantro program>\n", argv[0]);
        return 2;
    }
    app_lib::platform::program_path = argv[1];
    // Ordinary mode, with a chooser answer queue named that it must not read.
    unsetenv("VANTRO_TEST_MODE");
    const char* home = std::getenv("HOME");
    // Set before the shell starts, so the queue is named from the beginning. setenv copies the
    // text, so the temporary string may go.
    setenv("VANTRO_TEST_CHOOSER_ANSWERS", (std::string(home != nullptr ? home : "/tmp") + "/chooser-answers").c_str(), 1);
    return vantro_test::run_tests_in_shell(app_lib::platform::build_app_context(), app_lib::platform::shell);
}
