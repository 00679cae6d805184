// vantro_close_window against real windows on a virtual display
// (tests/xvfb/run_under_xvfb.sh): a GTK window gets "delete-event" as from a
// window manager's close button; windows it cannot close are refused with
// status 1 and left alone.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/wait.h>

// Xlib defines macros (None, Bool, Status) that clash with GoogleTest: last.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <string>
#include <vector>

namespace close_window_xtest {
namespace {

struct ToolRun {
    int status = -1;
    std::string error;
};

ToolRun run_tool(const std::string& argument) {
    std::vector<char*> argv = {const_cast<char*>(VANTRO_CLOSE_WINDOW_PATH), const_cast<char*>(argument.c_str()),
                               nullptr};
    gchar* error_text = nullptr;
    gint wait_status = 0;
    GError* error = nullptr;
    ToolRun run;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                      &error_text, &wait_status, &error)) {
        run.error = error->message;
        g_error_free(error);
        return run;
    }
    run.error = error_text;
    g_free(error_text);
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return run;
}

// The bound on a window's mapping or closing: milliseconds on a quiet
// machine, so only a tool that never does it fails.
constexpr std::chrono::seconds event_wait{60};

template <typename Done>
bool pump_until(Done done) {
    auto deadline = std::chrono::steady_clock::now() + event_wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

std::string id_text(unsigned long id, bool hex) {
    char text[32];
    g_snprintf(text, sizeof text, hex ? "0x%lx" : "%lu", id);
    return text;
}

TEST(CloseWindow, AGtkWindowGetsDeleteEventAndDecidesItself) {
    // In both spellings xdotool and xwininfo print window ids.
    for (bool hex : {false, true}) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        int deletes = 0;
        // Keeps the window, as the program's main window does when closing
        // hides it to the tray.
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                             ++*static_cast<int*>(count);
                             return TRUE;
                         }),
                         &deletes);
        gtk_widget_show(window);
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
        unsigned long id = gdk_x11_window_get_xid(gtk_widget_get_window(window));
        ToolRun run = run_tool(id_text(id, hex));
        EXPECT_EQ(run.status, 0) << run.error;
        EXPECT_TRUE(pump_until([&] { return deletes == 1; })) << "no delete-event for " << id_text(id, hex);
        EXPECT_TRUE(gtk_widget_get_mapped(window));
        gtk_widget_destroy(window);
    }
}

TEST(CloseWindow, RefusesWhatAWindowManagerCouldNotCloseNicely) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // A bare X window says nothing of WM_DELETE_WINDOW: a window manager
    // would kill its client, which this tool must never do.
    Window bare = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, bare);
    Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, gone);
    XSync(display, False);
    struct Case {
        std::string argument;
        int status;
    };
    for (const Case& c : {Case{id_text(bare, false), 1}, Case{id_text(gone, true), 1}, Case{"0", 2},
                          Case{"12abc", 2}, Case{"", 2}}) {
        ToolRun run = run_tool(c.argument);
        EXPECT_EQ(run.status, c.status) << "'" << c.argument << "': " << run.error;
        EXPECT_FALSE(run.error.empty()) << "'" << c.argument << "' says nothing";
    }
    // The bare window is still there.
    XWindowAttributes attributes;
    EXPECT_NE(XGetWindowAttributes(display, bare, &attributes), 0);
    XDestroyWindow(display, bare);
    XSync(display, False);
}

}  // namespace
}  // namespace close_window_xtest

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
