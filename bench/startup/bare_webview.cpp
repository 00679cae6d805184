// The baseline of the start-up benchmark: a bare GTK window with a WebKit
// view on a static page (the same page as the program's placeholder, inline),
// no bridge, scheme, tray, database or sync engine. Reports its first frame
// exactly as the program does under VANTRO_TEST_FIRST_FRAME: one line
// "first frame <CLOCK_MONOTONIC microseconds>" on standard output. Ends on
// SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr const char* page = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Vantro</title>
<style>
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center;
       font-family: sans-serif; background: #18181b; color: #e4e4e7; }
main { max-width: 28rem; text-align: center; padding: 1rem; }
</style>
</head>
<body>
<main id="root">
  <h1>Vantro</h1>
  <p>The interface is not built yet. The program runs and keeps your albums in sync;
     its window will show them once the interface is part of the build.</p>
</main>
</body>
</html>)";

void on_first_frame_painted(GdkFrameClock* clock, gpointer) {
    static bool reported = false;
    if (!reported) {
        reported = true;
        std::printf("first frame %lld\n", static_cast<long long>(g_get_monotonic_time()));
        std::fflush(stdout);
    }
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_first_frame_painted), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         gtk_widget_add_tick_callback(
                             GTK_WIDGET(data),
                             [](GtkWidget* widget, GdkFrameClock* clock, gpointer) -> gboolean {
                                 g_signal_connect(clock, "after-paint", G_CALLBACK(on_first_frame_painted), nullptr);
                                 gtk_widget_queue_draw(widget);
                                 return G_SOURCE_REMOVE;
                             },
                             nullptr, nullptr);
                     }),
                     window);
    g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
