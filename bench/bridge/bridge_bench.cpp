// The page bridge's cost, in a real web view (run by hand on a display, or
// under tests/xvfb/run_under_xvfb.sh; never part of make test):
//
//   (a) 1,000 sequential round trips of a command answering a short JSON
//       string ("en", as get_language does) through the real path (the
//       bridge's invoke, the page call, the dispatch to a command handler, the
//       responder), against a bare script-message handler registered on the
//       same web view that echoes the text it gets. The command runs as a
//       task on the program's runtime like every real command, and again
//       inline on the main loop to show what the thread hop costs. Goal:
//       within 1.5x.
//   (b) get_album_content of a 10,000-photo album until the page's promise
//       resolves, against a bare handler in the same web view that makes the
//       same Dao call, writes the same page JSON text and lets the page
//       JSON.parse it. The command here is this benchmark's own handler that
//       calls Dao::get_album_content and writes page_json through the
//       responder, as the dispatcher's command does. Goal: within 1.5x.
//
// Each measurement is repeated (bare and bridge alternating) and the medians
// are compared; the page measures with performance.now().
#include "app/platform/gtk_shell.hpp"
#include "app/platform/main_loop_queue.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/shell/dispatch.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/json/write.hpp"
#include "core/page/page_records.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::platform {

// The benchmark page's files (generated from bench/bridge/page/).
std::span<const EmbeddedAsset> bridge_bench_assets();

namespace {

using vantro_core::db::front_dao::Dao;

constexpr int round_trips = 1000;
constexpr int album_loads = 10;
constexpr int repeats = 9;

// Album 1 with 10,000 photos, each with its file, a healthy thumbnail and a
// healthy original, authors among three members.
constexpr std::string_view populate_sql = R"sql(
    begin;
    update albums set web_id = 1 where id = 0;
    update config set user_id = 100, is_device_registered = 1, global_nickname = 'Me';
    insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, join_time, last_activity)
    values (1, 'Holidays', 0, 10001, 0, 'filesystem', 1000, 1000);

    with recursive n(i) as (select 1 union all select i + 1 from n where i < 10000)
    insert into files (id, key, web_content_fingerprint, capture_time, piece_counts)
    select i, randomblob(32), randomblob(16), case when i % 10 = 0 then null else 1600000000000 + i * 1000 end,
           '{"thumbnail":1,"screen":1,"original":4}'
    from n;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < 10000)
    insert into album_files (id, file_id, album_id, meta, author_id, added_time)
    select i, i, 1,
           '{"original_file_name":"IMG_' || i || '.jpg","capture_time":"2024-05-01T10:00:00+00:00"}',
           case when i % 3 = 0 then null else 100 + i % 3 end, 1600000000000 + i
    from n;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < 10000)
    insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status,
                                  last_file_write, size)
    select i, r.resolution, r.folder || i || '.jpg', zeroblob(32), 'healthy', 1600000000000, 1000 + i
    from n
    join (select 'thumbnail' as resolution, '/home/u/.local/share/vantro/app_storage/t' as folder
          union all select 'original', '/home/u/Pictures/Vantro Downloads/') r;

    insert into members (album_id, user_id, nickname)
    values (1, 100, 'Me here'), (1, 101, 'Ann'), (1, 102, null);
    commit;
)sql";

struct Album {
    vantro_test::TempDir dir;
    std::optional<Dao> dao;
};

Album& album() {
    static Album* db = [] {
        auto* made = new Album;
        auto dao = Dao::open(made->dir / "vantro.db", nullptr);
        if (!dao) throw std::runtime_error(dao.error().to_string());
        auto populated = dao->conn.lock()->execute_batch(populate_sql);
        if (!populated) throw std::runtime_error(populated.error().to_string());
        made->dao.emplace(std::move(*dao));
        return made;
    }();
    return *db;
}

// What get_album_content answers: the page JSON text of the album's photos.
std::expected<std::string, std::string> album_content_text() {
    auto photos = album().dao->get_album_content(1);
    if (!photos) return std::unexpected(photos.error().text);
    return vantro_core::json::to_text(vantro_core::client::page_json(*photos));
}

bool handle_bench_command(Invocation& call) {
    auto responder = call.responder;
    if (call.name == "get_language") {
        return runtime::app_runtime().spawn([responder] { responder->json("\"en\""); });
    }
    if (call.name == "get_language_inline") {
        responder->json("\"en\"");
        return true;
    }
    if (call.name == "get_album_content") {
        return runtime::app_runtime().spawn([responder] {
            auto text = album_content_text();
            text ? responder->json(std::move(*text)) : responder->error(std::move(text).error());
        });
    }
    return false;
}

// The bare handlers on the main window's web view: "bench_echo" answers the
// text it gets, "bench_album" the album's page JSON text.
void add_bare_handlers(WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_echo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench_echo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                         webkit_script_message_reply_return_value(reply, value);
                         return TRUE;
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_album", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench_album",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                         auto text = album_content_text();
                         JSCValue* answer =
                             jsc_value_new_string(jsc_value_get_context(value), text ? text->c_str() : "failed");
                         webkit_script_message_reply_return_value(reply, answer);
                         g_object_unref(answer);
                         return TRUE;
                     }),
                     nullptr);
}

WebKitWebView* main_view() {
    for (GList* w = gtk_application_get_windows(GTK_APPLICATION(g_application_get_default())); w; w = w->next) {
        if (std::string_view(gtk_widget_get_name(GTK_WIDGET(w->data))) == "main") {
            return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w->data)));
        }
    }
    return nullptr;
}

void pump_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Runs an async function body in the page and answers its result as JSON.
nlohmann::json in_page(const std::string& body) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        main_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* async, gpointer data) {
            auto* out = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), async, &error);
            if (value == nullptr) {
                out->text = nlohmann::json(std::string("script failed: ") + error->message).dump();
                g_error_free(error);
            } else {
                gchar* text = jsc_value_to_string(value);
                out->text = text;
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        &result);
    pump_until([&] { return result.done; });
    auto value = nlohmann::json::parse(result.text, nullptr, false);
    if (value.is_discarded() || value.is_string()) {
        std::fprintf(stderr, "page: %s\n", result.text.c_str());
        std::_Exit(1);
    }
    return value;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Clock = std::chrono::steady_clock>
double milliseconds_of(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void run() {
    pump_until([] {
        WebKitWebView* view = main_view();
        return view != nullptr && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
    });
    add_bare_handlers(main_view());

    // (a) Short answers.
    const std::string trips = std::to_string(round_trips);
    in_page("await bench.bareEcho(100, '\"en\"'); return await bench.bridge(100, 'get_language', {});");
    std::vector<double> bare, task, inline_;
    for (int i = 0; i < repeats; ++i) {
        bare.push_back(in_page("return await bench.bareEcho(" + trips + ", '\"en\"');").get<double>());
        task.push_back(in_page("return await bench.bridge(" + trips + ", 'get_language', {});").get<double>());
        inline_.push_back(in_page("return await bench.bridge(" + trips + ", 'get_language_inline', {});").get<double>());
    }
    std::printf("(a) %d sequential round trips answering \"en\" (median of %d runs)\n", round_trips, repeats);
    auto trip = [](const std::vector<double>& runs) { return median(runs) * 1000 / round_trips; };
    auto best_trip = [](const std::vector<double>& runs) {
        return *std::min_element(runs.begin(), runs.end()) * 1000 / round_trips;
    };
    std::printf("    a trip, median (best run)\n");
    std::printf("    bare echo handler          %6.1f us (%6.1f)\n", trip(bare), best_trip(bare));
    std::printf("    bridge, command as task    %6.1f us (%6.1f)  ratio %.2f (%.2f), goal <= 1.5\n", trip(task),
                best_trip(task), trip(task) / trip(bare), best_trip(task) / best_trip(bare));
    std::printf("    bridge, command inline     %6.1f us (%6.1f)  ratio %.2f (%.2f)\n", trip(inline_),
                best_trip(inline_), trip(inline_) / trip(bare), best_trip(inline_) / best_trip(bare));

    // Where the task's extra time goes: the hop to a runtime worker and back
    // to the main loop, without a web view.
    std::vector<double> hops;
    for (int r = 0; r < repeats; ++r) {
        hops.push_back(milliseconds_of([] {
            for (int i = 0; i < round_trips; ++i) {
                bool back = false;
                if (!runtime::app_runtime().spawn([&back] { post_to_main_loop([&back] { back = true; }); })) return;
                pump_until([&back] { return back; });
            }
        }));
    }
    std::printf("    main loop -> runtime worker -> main loop alone: %5.1f us a hop\n",
                median(hops) * 1000 / round_trips);

    // (b) A 10,000-photo album.
    std::string text;
    double build = milliseconds_of([&] { album(); });
    std::vector<double> dao_times, text_times;
    for (int i = 0; i < repeats; ++i) {
        std::optional<std::vector<vantro_core::db::front_dao::AlbumPhoto>> photos;
        dao_times.push_back(milliseconds_of([&] { photos.emplace(*album().dao->get_album_content(1)); }));
        text_times.push_back(milliseconds_of(
            [&] { text = vantro_core::json::to_text(vantro_core::client::page_json(*photos)); }));
    }
    const std::string loads = std::to_string(album_loads);
    in_page("await bench.bareAlbum(2); return await bench.bridge(2, 'get_album_content', {albumId: 1});");
    std::vector<double> bare_album, parse_album, bridge_album;
    int photos = 0;
    for (int i = 0; i < repeats; ++i) {
        auto bare_run = in_page("return await bench.bareAlbum(" + loads + ");");
        bare_album.push_back(bare_run["total"].get<double>() / album_loads);
        parse_album.push_back(bare_run["parsing"].get<double>() / album_loads);
        photos = bare_run["photos"].get<int>();
        bridge_album.push_back(
            in_page("return await bench.bridge(" + loads + ", 'get_album_content', {albumId: 1});").get<double>() /
            album_loads);
    }
    std::printf("(b) get_album_content of a %d-photo album (%.1f MB of JSON; built in %.0f ms), a load, median of %d\n",
                photos, static_cast<double>(text.size()) / 1e6, build, repeats);
    std::printf("    Dao call                   %8.1f ms\n", median(dao_times));
    std::printf("    page JSON text             %8.1f ms\n", median(text_times));
    std::printf("    JSON.parse in the page     %8.1f ms\n", median(parse_album));
    std::printf("    bare handler + JSON.parse  %8.1f ms\n", median(bare_album));
    std::printf("    bridge                     %8.1f ms  ratio %.2f (goal <= 1.5)\n", median(bridge_album),
                median(bridge_album) / median(bare_album));
}

}  // namespace
}  // namespace app_lib::platform

int main() {
    if (!app_lib::platform::open_display()) {
        std::fprintf(stderr, "no display (run under tests/xvfb/run_under_xvfb.sh)\n");
        return 1;
    }
    app_lib::set_command_handler(app_lib::platform::handle_bench_command);
    auto context = app_lib::platform::build_app_context();
    context.page_assets = app_lib::platform::bridge_bench_assets();
    auto hook = [](app_lib::AppHandle&) -> std::expected<void, std::string> {
        g_idle_add(
            [](gpointer) -> gboolean {
                app_lib::platform::run();
                std::fflush(stdout);
                _exit(0);
            },
            nullptr);
        return {};
    };
    return app_lib::platform::run_shell(std::move(context), {}, hook);
}
