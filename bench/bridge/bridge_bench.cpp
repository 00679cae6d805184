// The page bridge's cost, in a real web view (run by hand on a display, or
// under tests/xvfb/run_under_xvfb.sh; never part of make test). The calls go
// through the program's own command table (register_program_commands) on a
// dispatcher installed as the program installs it, the commands running as
// tasks on the program's runtime over a real Dao:
//
//   (a) 1,000 sequential get_sync_counts round trips on an empty database
//       (the bridge's invoke, the page call, the dispatch, the command, the
//       responder), against a bare script-message handler registered on the
//       same web view that echoes the same answer text. Goal: within 1.5x.
//   (b) get_album_content of a 10,000-photo album until the page's promise
//       resolves, against a bare handler in the same web view that makes the
//       same Dao call, writes the same page JSON text and lets the page
//       JSON.parse it. Goal: within 1.5x.
//
// Each measurement is repeated (bare and bridge alternating) and the medians
// are compared; the page measures with performance.now(). The steps of the
// command's own path are timed alone after (b), to show where time goes.
#include "app/commands/album_content.hpp"
#include "app/commands/album_list.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/registry.hpp"
#include "app/commands/user_settings.hpp"
#include "app/platform/gtk_shell.hpp"
#include "app/platform/main_loop_queue.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/shell/dispatch.hpp"
#include "app/shell/page_files.hpp"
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
#include <mutex>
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

// A database of its own in a temporary folder, with the states the
// commands take.
struct Database {
    vantro_test::TempDir dir;
    std::shared_ptr<SharedStates> states;
    [[nodiscard]] const Dao& dao() const { return states->dao; }
};

std::unique_ptr<Database> open_database(std::string_view populate) {
    auto made = std::make_unique<Database>();
    auto dao = Dao::open(made->dir / "vantro.db", nullptr);
    if (!dao) throw std::runtime_error(dao.error().to_string());
    if (!populate.empty()) {
        auto populated = dao->conn.lock()->execute_batch(populate);
        if (!populated) throw std::runtime_error(populated.error().to_string());
    }
    made->states = std::make_shared<SharedStates>(std::move(*dao),
                                                  vantro_core::client::Client("https://x.invalid/", {}));
    return made;
}

// Kept for the life of the process, like the program's states.
Database& empty_database() {
    static Database* db = open_database({}).release();
    return *db;
}
Database& album() {
    static Database* db = open_database(populate_sql).release();
    return *db;
}

// The states the dispatcher hands to the commands: the database of the
// measurement under way.
std::mutex states_mutex;
std::shared_ptr<SharedStates> current_states;
void use_database(Database& db) {
    std::lock_guard lock(states_mutex);
    current_states = db.states;
}
std::shared_ptr<SharedStates> bench_states() {
    std::lock_guard lock(states_mutex);
    return current_states;
}

// What get_album_content answers: the page JSON text of the album's photos.
std::expected<std::string, std::string> album_content_text() {
    auto photos = album().dao().get_album_content(1);
    if (!photos) return std::unexpected(photos.error().text);
    return vantro_core::json::to_text(vantro_core::client::page_json(*photos));
}

// The text the bare echo handler is sent: get_sync_counts' answer.
std::string sync_counts_text() {
    auto counts = commands::get_sync_counts(empty_database().dao());
    if (!counts) throw std::runtime_error(counts.error());
    return vantro_core::json::to_text(*counts);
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

    // (a) Short answers: get_sync_counts on an empty database.
    use_database(empty_database());
    const std::string counts = sync_counts_text();
    const std::string trips = std::to_string(round_trips);
    const std::string echoed = nlohmann::json(counts).dump();  // a JS string literal
    in_page("await bench.bareEcho(100, " + echoed + "); return await bench.bridge(100, 'get_sync_counts', {});");
    std::vector<double> bare, task, one_row;
    for (int i = 0; i < repeats; ++i) {
        bare.push_back(in_page("return await bench.bareEcho(" + trips + ", " + echoed + ");").get<double>());
        task.push_back(in_page("return await bench.bridge(" + trips + ", 'get_sync_counts', {});").get<double>());
        one_row.push_back(in_page("return await bench.bridge(" + trips + ", 'get_album_list_order', {});").get<double>());
    }
    std::printf("(a) %d sequential round trips answering %s (median of %d runs)\n", round_trips, counts.c_str(),
                repeats);
    auto trip = [](const std::vector<double>& runs) { return median(runs) * 1000 / round_trips; };
    auto best_trip = [](const std::vector<double>& runs) {
        return *std::min_element(runs.begin(), runs.end()) * 1000 / round_trips;
    };
    std::printf("    a trip, median (best run)\n");
    std::printf("    bare echo handler          %6.1f us (%6.1f)\n", trip(bare), best_trip(bare));
    std::printf("    get_sync_counts command    %6.1f us (%6.1f)  ratio %.2f (%.2f), goal <= 1.5\n", trip(task),
                best_trip(task), trip(task) / trip(bare), best_trip(task) / best_trip(bare));
    std::printf("    get_album_list_order       %6.1f us (%6.1f)  ratio %.2f (%.2f), a one-row read\n", trip(one_row),
                best_trip(one_row), trip(one_row) / trip(bare), best_trip(one_row) / best_trip(bare));

    // Where the command's extra time goes: the hop to a runtime worker and
    // back to the main loop without a web view, and the body alone.
    std::vector<double> hops, bodies, one_row_bodies;
    for (int r = 0; r < repeats; ++r) {
        hops.push_back(milliseconds_of([] {
            for (int i = 0; i < round_trips; ++i) {
                bool back = false;
                if (!runtime::app_runtime().spawn([&back] { post_to_main_loop([&back] { back = true; }); })) return;
                pump_until([&back] { return back; });
            }
        }));
        bodies.push_back(milliseconds_of([] {
            for (int i = 0; i < round_trips; ++i) {
                auto answer = commands::write_answer(*commands::get_sync_counts(empty_database().dao()));
                if (!answer) return;
            }
        }));
        one_row_bodies.push_back(milliseconds_of([] {
            for (int i = 0; i < round_trips; ++i) {
                auto answer = commands::write_answer(*commands::get_album_list_order(empty_database().dao()));
                if (!answer) return;
            }
        }));
    }
    std::printf("    main loop -> runtime worker -> main loop alone: %5.1f us a hop\n",
                median(hops) * 1000 / round_trips);
    std::printf("    the command's body and its answer text alone:   %5.1f us a call\n",
                median(bodies) * 1000 / round_trips);
    std::printf("    get_album_list_order's body and answer alone:   %5.1f us a call\n",
                median(one_row_bodies) * 1000 / round_trips);

    // (b) A 10,000-photo album.
    double build = milliseconds_of([&] { album(); });
    use_database(album());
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

    // The steps of the command's path, alone.
    std::string text;
    std::vector<double> dao_times, build_times, check_times, text_times, allow_times;
    for (int i = 0; i < repeats; ++i) {
        std::optional<std::vector<vantro_core::db::front_dao::AlbumPhoto>> photo_rows;
        dao_times.push_back(milliseconds_of([&] { photo_rows.emplace(*album().dao().get_album_content(1)); }));
        nlohmann::ordered_json answer;
        build_times.push_back(milliseconds_of([&] { answer = vantro_core::client::page_json(*photo_rows); }));
        check_times.push_back(milliseconds_of([&] { (void)commands::utf8_throughout(answer); }));
        text_times.push_back(milliseconds_of([&] { text = vantro_core::json::to_text(answer); }));
        std::vector<std::filesystem::path> handed_out;
        for (const auto& photo : *photo_rows) {
            handed_out.emplace_back(photo.path);
            if (photo.thumbnail) handed_out.emplace_back(*photo.thumbnail);
        }
        shell::PageFileScope scope;
        allow_times.push_back(milliseconds_of([&] { scope.allow(handed_out); }));
    }
    std::printf("(b) get_album_content of a %d-photo album (%.1f MB of JSON; built in %.0f ms), a load, median of %d\n",
                photos, static_cast<double>(text.size()) / 1e6, build, repeats);
    std::printf("    bare handler + JSON.parse  %8.1f ms\n", median(bare_album));
    std::printf("    get_album_content command  %8.1f ms  ratio %.2f (goal <= 1.5)\n", median(bridge_album),
                median(bridge_album) / median(bare_album));
    std::printf("    alone: Dao call            %8.1f ms\n", median(dao_times));
    std::printf("           page JSON value     %8.1f ms\n", median(build_times));
    std::printf("           UTF-8 check         %8.1f ms\n", median(check_times));
    std::printf("           JSON text           %8.1f ms\n", median(text_times));
    std::printf("           paths handed out    %8.1f ms (a fresh access list)\n", median(allow_times));
    std::printf("           JSON.parse (page)   %8.1f ms\n", median(parse_album));
}

}  // namespace
}  // namespace app_lib::platform

int main() {
    if (!app_lib::platform::open_display()) {
        std::fprintf(stderr, "no display (run under tests/xvfb/run_under_xvfb.sh)\n");
        return 1;
    }
    auto context = app_lib::platform::build_app_context();
    context.page_assets = app_lib::platform::bridge_bench_assets();
    // As the program does: its command table on the runtime, the page's
    // commands, living until the process ends.
    context.commands = [](app_lib::AppHandle& app) -> app_lib::CommandHandler {
        static auto* dispatcher = new app_lib::commands::Dispatcher(app, app_lib::platform::bench_states,
                                                                    app_lib::commands::Spawner::app_runtime());
        app_lib::commands::register_program_commands(*dispatcher);
        return [](app_lib::Invocation& invocation) { return dispatcher->dispatch(invocation); };
    };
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
