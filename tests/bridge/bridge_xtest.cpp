// The page bridge in a real web view (tests/xvfb/run_under_xvfb.sh). The test
// program is the application: it installs its own command handler (the test
// commands below) and serves its own page (tests/bridge/page/, packed into
// this program only) in place of the program's, through the shell's context.
// The real program cannot reach that page: its context holds the embedded
// page alone. The set-up hook runs the tests on the main loop, pumping the
// loop while they wait.
#include "app/platform/gtk_shell.hpp"
#include "app/shell/dispatch.hpp"
#include "app/shell/drag_drop.hpp"
#include "app/shell/page_bridge.hpp"
#include "tests/xvfb/page_script.hpp"
#include "tests/xvfb/shell_test_main.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace app_lib::platform {

// The test page's files (generated from tests/bridge/page/).
std::span<const EmbeddedAsset> bridge_test_assets();

namespace {

// Nothing in the tests assigns this. main passes it to run_tests_in_shell, and both the test
// bodies and the workers of emit_from_workers use it without a null check, so it must be set
// before the first test starts.
AppHandle* shell = nullptr;

// The page scripts in the event test spell this name out as a literal, so a change here must be
// made there too, or the listeners hear nothing.
constexpr std::string_view test_event = "bridge_test_event";

// The test commands.
bool handle_test_command(Invocation& call) {
    // A reference here, but the worker lambdas below capture it by value. Each thread so holds its
    // own share of the responder and can answer after the handler has returned and `call` is gone.
    auto& responder = call.responder;
    // The fallback covers an absent key only. A key that is present with a value that is not a
    // number makes value() throw.
    auto number = [&call](const char* key, int fallback) { return call.args.value(key, fallback); };
    if (call.name == "answer_json") {
        responder->json(R"({"text":"Été \u0000 😀","list":[1,null,true,-9007199254740991]})");
    } else if (call.name == "echo_args") {
        responder->json(call.args.dump());
    } else if (call.name == "window_label") {
        responder->json(nlohmann::json(call.window).dump());
    } else if (call.name == "answer_raw") {
        // The ends of the byte range and both sides of the ASCII border, so that any handling of
        // the answer as text would show.
        responder->raw({0, 1, 127, 128, 255});
    } else if (call.name == "answer_empty_raw") {
        responder->raw({});
    } else if (call.name == "answer_big_raw") {
        std::vector<std::uint8_t> bytes(300'001);
        // The page recomputes this pattern to check the bytes, so both sides must change together.
        // Since 7 is odd, the pattern takes 256 bytes to repeat: i = 37 gives 259 % 256 = 3.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 % 256);
        responder->raw(std::move(bytes));
    } else if (call.name == "answer_error") {
        responder->error("This album has no folder to open");
    } else if (call.name == "answer_from_worker") {
        std::thread([responder] { responder->json("[\"from a worker\"]"); }).detach();
    } else if (call.name == "answer_from_joined_worker") {
        // Answered from a worker that is gone before the handler returns: the
        // answer waits in the main loop's queue while the last holder of
        // the responder lets go on the main thread.
        std::thread([responder] { responder->json("7"); }).join();
    } else if (call.name == "answers_twice") {
        // The first answer wins: the page must resolve with 1 and never see the error that
        // follows.
        responder->json("1");
        responder->error("a second answer");
    } else if (call.name == "never_answers") {
        // The responder is dropped unanswered.
    } else if (call.name == "stream") {
        // `count` messages 1..count on the channel `onProgress` from
        // `threads` worker threads ({"thread":t,"i":i} when more than one),
        // then the answer `count`, from a worker thread.
        auto value = call.args.value("onProgress", nlohmann::json()).is_string()
                         ? call.args["onProgress"].get<std::string>()
                         : std::string();
        // A missing or non-string `onProgress` has become an empty string by now, so it is refused
        // below with the ordinary error instead of throwing on its type.
        auto id = shell::channel_id_of(value);
        // Two separate hurdles: the text must read as a channel id, and the call must know a
        // channel by that id. A well-formed id that the page made up, or one it has already
        // closed, fails at the second.
        auto channel = id ? call.channel(*id) : nullptr;
        if (channel == nullptr) {
            responder->error(fmt::format("invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format",
                                         value));
            // True although the command failed: it was recognised and has its answer. False would
            // report the name itself as unknown.
            return true;
        }
        int count = number("count", 1);
        int threads = number("threads", 1);
        // The thread is detached and outlives the handler, so it takes copies of everything and
        // must not touch `call`.
        std::thread([responder, channel, count, threads] {
            if (threads == 1) {
                for (int i = 1; i <= count; ++i) channel->send(std::to_string(i));
            } else {
                std::vector<std::thread> senders;
                for (int t = 0; t < threads; ++t) {
                    // `channel` may go by reference because the senders are joined before the
                    // outer lambda ends. `t` must be copied, as the loop changes it while the
                    // threads run.
                    senders.emplace_back([&channel, count, t] {
                        for (int i = 1; i <= count; ++i) {
                            channel->send(nlohmann::json{{"thread", t}, {"i", i}}.dump());
                        }
                    });
                }
                // The join has to come before the answer, or a message could be sent after it. It
                // is also needed because destroying a std::thread that is still joinable ends the
                // program.
                for (auto& sender : senders) sender.join();
            }
            // The total over all threads: 4 threads with a count of 100 answer 400.
            responder->json(std::to_string(count * threads));
        }).detach();
    } else if (call.name == "emit_from_workers") {
        int count = number("count", 1);
        int threads = number("threads", 1);
        int first = number("first", 1);
        std::thread([responder, count, threads, first] {
            std::vector<std::thread> emitters;
            for (int t = 0; t < threads; ++t) {
                emitters.emplace_back([count, t, first] {
                    // `first` shifts the numbering so that a later round can be told from an
                    // earlier one: first 7 and count 3 emit 7, 8 and 9.
                    for (int i = first; i < first + count; ++i) {
                        shell->emit(test_event, nlohmann::json{{"thread", t}, {"i", i}}.dump());
                    }
                });
            }
            // All events have been emitted when the answer is given, but the tests don't take that
            // to mean the listeners have run. They poll the page for what arrived.
            for (auto& emitter : emitters) emitter.join();
            responder->json("null");
        }).detach();
    } else {
        // Leaves the name unhandled, which the page sees as "Command ... not found". The match is
        // case-sensitive, so Answer_json ends here too.
        return false;
    }
    return true;
}

using vantro_xtest::PageResult;
using vantro_xtest::pump_until;
using vantro_xtest::view_of;
using vantro_xtest::wait_for;
using vantro_xtest::window_named;

bool page_loaded(std::string_view label = "main") {
    WebKitWebView* view = view_of(label);
    const gchar* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    // The address must match exactly, so a window that has moved to another page does not count as
    // loaded. The last test relies on this to show that a refused second opening left the window
    // where it was.
    return uri != nullptr && !webkit_web_view_is_loading(view) &&
           std::string_view(uri) == "vantro-app://localhost/index.html";
}

// Starts an async function body in a window's page.
std::shared_ptr<PageResult> start_in_page(const std::string& body, std::string_view label = "main") {
    // Returns while the script is still pending, for tests that must act before the page can
    // finish, such as answering a dialog. run_in_page is this followed by the wait.
    return vantro_xtest::start_in_page(view_of(label), body);
}

// The result is text: the JSON of what the body returned, so a string comes back in quotes
// (`"second"` with them), or "error: " and the reason when the body rejects.
std::string run_in_page(const std::string& body, std::string_view label = "main") {
    return wait_for(start_in_page(body, label));
}

nlohmann::json page_json(const std::string& body, std::string_view label = "main") {
    auto text = run_in_page(body, label);
    auto value = nlohmann::json::parse(text, nullptr, false);
    // Text that does not parse, such as "error: ...", becomes a JSON string holding it. The
    // comparison then fails with the page's own words in the message instead of an exception.
    return value.is_discarded() ? nlohmann::json("not JSON: " + text) : value;
}

class Bridge : public testing::Test {
protected:
    // Waits for the main page but does not reload it, so globals and listeners that one test
    // leaves in the page can still be there in the next.
    void SetUp() override { ASSERT_TRUE(pump_until([] { return page_loaded(); })); }
};

TEST_F(Bridge, AnswersResolveWithTheirValueAndErrorsRejectWithTheirText) {
    struct Case {
        const char* call;
        const char* expected;
    };
    const Case cases[] = {
        {"invoke('answer_json')", R"({"list":[1,null,true,-9007199254740991],"text":"Été \u0000 😀"})"},
        {"invoke('answer_from_worker')", R"(["from a worker"])"},
        {"invoke('answer_error')", "error: This album has no folder to open"},
        {"invoke('answer_from_joined_worker')", "7"},
        {"invoke('answers_twice')", "1"},
        {"invoke('never_answers')", "error: Command never_answers ended without an answer"},
        {"invoke('no_such_command')", "error: Command no_such_command not found"},
        {"invoke('Answer_json')", "error: Command Answer_json not found"},
        {"invoke('answer_json', [1, 2])", "error: command arguments must be a JSON object"},
        {"invoke('plugin:path|dirname', {path: '/a/b/c.jpg'})", R"("/a/b")"},
        {"dirname('/a/b/c.jpg')", R"("/a/b")"},
        {"dirname('c.jpg')", "error: path has no parent"},
        {"deepLinks()", "null"},
        {"startDrag({items: ['/tmp/a.jpg']}, () => {})", "error: no mouse button press to drag from"},
    };
    for (const auto& c : cases) {
        auto text = run_in_page(std::string("return await window.__VANTRO__.") + c.call + ";");
        // Compare values, not key order (JSON.stringify keeps the answer's order).
        auto value = nlohmann::json::parse(text, nullptr, false);
        auto expected = nlohmann::json::parse(c.expected, nullptr, false);
        // Values are compared only when both sides parse. An expected "error: ..." is not JSON and
        // goes to the text comparison, as does a mismatch of the two kinds, which then fails
        // showing the raw text.
        if (!value.is_discarded() && !expected.is_discarded()) {
            EXPECT_EQ(value, expected) << c.call;
        } else {
            EXPECT_EQ(text, c.expected) << c.call;
        }
    }
    // The rejection is the text itself, not an Error around it.
    EXPECT_EQ(page_json("try { await window.__VANTRO__.invoke('answer_error'); } catch (e) { return [typeof e, String(e)]; }"),
              nlohmann::json::parse(R"(["string","This album has no folder to open"])"));
}

TEST_F(Bridge, ArgumentsArriveAsSentAndRawAnswersAsArrayBuffers) {
    auto echoed = page_json(
        "const args = {s: 'a\\u0000é😀\"\\\\', n: 9007199254740991, neg: -3, f: 1.5, t: true, z: null, "
        "nested: {x: [1, {y: []}]}};"
        "return [await window.__VANTRO__.invoke('echo_args', args), args];");
    ASSERT_TRUE(echoed.is_array()) << echoed;
    EXPECT_EQ(echoed[0], echoed[1]);
    // Checks the page's copy against a literal as well, since a loss on both paths would leave the
    // two copies equal. 9007199254740991 is 2^53 - 1, the largest integer JavaScript holds safely.
    EXPECT_EQ(echoed[1], nlohmann::json::parse(R"({"s":"a\u0000é😀\"\\","n":9007199254740991,"neg":-3,"f":1.5,"t":true,
                                                   "z":null,"nested":{"x":[1,{"y":[]}]}})"));
    EXPECT_EQ(page_json("const b = await window.__VANTRO__.invoke('answer_raw');"
                        "return [b instanceof ArrayBuffer, [...new Uint8Array(b)]];"),
              nlohmann::json::parse("[true,[0,1,127,128,255]]"));
    // The bytes are checked inside the page, so only a length and a boolean travel back rather
    // than 300001 numbers.
    EXPECT_EQ(page_json("const b = new Uint8Array(await window.__VANTRO__.invoke('answer_big_raw'));"
                        "return [b.length, b.every((v, i) => v === i * 7 % 256)];"),
              nlohmann::json::parse("[300001,true]"));
    // An empty raw answer must still be an ArrayBuffer, of length 0, and not null or an empty
    // string.
    EXPECT_EQ(page_json("const b = await window.__VANTRO__.invoke('answer_empty_raw');"
                        "return [b instanceof ArrayBuffer, b.byteLength];"),
              nlohmann::json::parse("[true,0]"));
    // A message that skips the bridge is answered the bridge's way.
    EXPECT_EQ(page_json("return await window.webkit.messageHandlers.vantro.postMessage('not a call');"),
              nlohmann::json("e\nmalformed command call"));
    // However deep the page nests its arguments, the program stays up.
    EXPECT_EQ(page_json("const deep = '['.repeat(200000) + ']'.repeat(200000);"
                        "return await window.webkit.messageHandlers.vantro.postMessage("
                        "'{\"cmd\":\"echo_args\",\"args\":{\"a\":' + deep + '}}');"),
              nlohmann::json("e\ncommand arguments are nested too deeply"));
}

TEST_F(Bridge, AnAnswerNamingAFileThatIsNotUtf8StillArrives) {
    auto folder = std::filesystem::path(g_get_home_dir()) / "odd names";
    std::filesystem::create_directories(folder);
    // The byte 0xff occurs nowhere in valid UTF-8. The stream is a temporary, so the file is
    // written and closed by the end of this statement, before the page lists the folder.
    std::ofstream(folder / "bad\xff.jpg") << "x";
    // dump() turns the path into a quoted and escaped literal for the script. The expected name
    // has the bytes EF BF BD, which is U+FFFD, in place of the bad byte.
    EXPECT_EQ(page_json("const d = await window.__VANTRO__.invoke('plugin:fs|read_dir', {path: " +
                        nlohmann::json(folder.string()).dump() + "}); return d.map(e => e.name);"),
              nlohmann::json::array({"bad\xEF\xBF\xBD.jpg"}));
}

TEST_F(Bridge, ChannelMessagesArriveInOrderAndAllBeforeTheAnswer) {
    auto arrived = page_json("return await checks.withChannel('stream', {count: 300}, 'onProgress');");
    ASSERT_TRUE(arrived.is_array());
    // 300 messages and the answer, which must be the last entry. The dump is cut to 200 characters
    // to keep a failure readable.
    ASSERT_EQ(arrived.size(), 301u) << arrived.dump().substr(0, 200);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(arrived[i], nlohmann::json::array({"message", i + 1})) << i;
    EXPECT_EQ(arrived[300], nlohmann::json::array({"answer", 300}));
}

TEST_F(Bridge, ChannelMessagesFromManyThreadsAllArriveBeforeTheAnswerEachThreadInOrder) {
    auto arrived = page_json("return await checks.withChannel('stream', {count: 100, threads: 4}, 'onProgress');");
    ASSERT_TRUE(arrived.is_array());
    ASSERT_EQ(arrived.size(), 401u);
    // The highest index seen so far from each thread. Threads may interleave freely, but within
    // one thread each index must be one more than the last, so a lost, repeated or swapped message
    // fails at once.
    std::vector<int> last(4, 0);
    for (std::size_t i = 0; i < 400; ++i) {
        // The first 400 entries must all be messages, which leaves the answer only the last place.
        ASSERT_EQ(arrived[i][0], "message") << i;
        int thread = arrived[i][1]["thread"];
        int index = arrived[i][1]["i"];
        EXPECT_EQ(index, last[thread] + 1) << "thread " << thread;
        last[thread] = index;
    }
    EXPECT_EQ(last, std::vector<int>(4, 100));
    EXPECT_EQ(arrived[400], nlohmann::json::array({"answer", 400}));
}

TEST_F(Bridge, OnlyThePagesOwnChannelsReachTheCommand) {
    // The same text as in the `stream` command. Here it is a run-time string, so fmt needs
    // fmt::runtime to accept it as a format.
    const std::string refused = "invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format";
    struct Case {
        const char* args;
        std::string error;
    };
    const Case cases[] = {
        // Written like a channel, but no channel object of the page.
        {"{onProgress: '__CHANNEL__:999'}", fmt::format(fmt::runtime(refused), "__CHANNEL__:999")},
        // A channel of the page, but closed before the call.
        {"{onProgress: (() => { const c = window.__VANTRO__.channel(() => {}); c.close(); return c; })()}",
         "closed"},
        {"{onProgress: 'progress'}", fmt::format(fmt::runtime(refused), "progress")},
    };
    for (const auto& c : cases) {
        auto text = run_in_page("try { await window.__VANTRO__.invoke('stream', " + std::string(c.args) +
                                "); return 'answered'; } catch (e) { return e; }");
        auto value = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(value.is_string()) << text;
        // "closed" is a marker, not the expected text: the page picks the id of a real channel, so
        // only the part before the number can be compared.
        if (c.error == "closed") {
            EXPECT_TRUE(value.get<std::string>().starts_with("invalid channel value `__CHANNEL__:")) << text;
        } else {
            EXPECT_EQ(value, c.error) << c.args;
        }
    }
}

TEST_F(Bridge, EventsFromWorkerThreadsReachListenersUntilUnlistened) {
    ASSERT_EQ(run_in_page("window.got = [];"
                          "window.stopA = window.__VANTRO__.listen('bridge_test_event', e => got.push(['a', e.payload]));"
                          "window.__VANTRO__.listen('bridge_test_event', e => got.push(['b', e.payload]));"
                          "return await window.__VANTRO__.invoke('emit_from_workers', {threads: 4, count: 25});"),
              "null");
    nlohmann::json got;
    ASSERT_TRUE(pump_until([&] {
        got = page_json("return got;");
        // 4 threads with 25 events each, heard by 2 listeners, make 200. The wait uses >= so that
        // a surplus ends it and is then caught by the exact check below.
        return got.size() >= 200;
    })) << got.dump().substr(0, 300);
    EXPECT_EQ(got.size(), 200u);
    // Each listener saw every event, and one thread's events in its order.
    for (const char* listener : {"a", "b"}) {
        // Zero because `first` defaults to 1 in this round, so each thread's first event must
        // carry 1.
        std::vector<int> last(4, 0);
        int seen = 0;
        for (const auto& entry : got) {
            if (entry[0] != listener) continue;
            ++seen;
            int thread = entry[1]["thread"];
            EXPECT_EQ(entry[1]["i"], last[thread] + 1) << listener;
            last[thread] = entry[1]["i"];
        }
        EXPECT_EQ(seen, 100) << listener;
    }

    // After unlisten, "a" hears nothing more; "b" still does.
    ASSERT_EQ(run_in_page("got.length = 0; stopA();"
                          "return await window.__VANTRO__.invoke('emit_from_workers', {threads: 1, count: 3, first: 7});"),
              "null");
    // The script emptied `got` in place, so the remaining listener goes on filling the same array.
    // Numbers from 7 on show that the entries belong to this round.
    ASSERT_TRUE(pump_until([&] {
        got = page_json("return got;");
        return got.size() >= 3;
    }));
    // One more round trip through the page: nothing is still on its way.
    run_in_page("return await window.__VANTRO__.invoke('answer_json');");
    EXPECT_EQ(page_json("return got;"),
              nlohmann::json::parse(R"([["b",{"thread":0,"i":7}],["b",{"thread":0,"i":8}],["b",{"thread":0,"i":9}]])"));
}

TEST_F(Bridge, DropNotificationsReachTheWrapper) {
    ASSERT_EQ(run_in_page("window.drops = []; window.stopDrops = window.__VANTRO__.onDragDrop(e => drops.push(e));"
                          "return true;"),
              "true");
    // The arguments after the paths are x, y and a scale, and the page gets the products: 2 and 3
    // at scale 2 arrive as x 4 and y 6.
    shell->emit(shell::drag_enter_event, shell::drag_payload({"/p/a.jpg"}, 2, 3, 2).dump());
    shell->emit(shell::drag_over_event, shell::drag_payload(4, 5, 2).dump());
    shell->emit(shell::drag_drop_event, shell::drag_payload({"/p/a.jpg"}, 4, 5, 2).dump());
    shell->emit(shell::drag_leave_event, "null");
    nlohmann::json drops;
    ASSERT_TRUE(pump_until([&] {
        drops = page_json("return drops;");
        return drops.size() >= 4;
    }));
    EXPECT_EQ(drops, nlohmann::json::parse(R"([
        {"type":"enter","paths":["/p/a.jpg"],"position":{"x":4,"y":6}},
        {"type":"over","position":{"x":8,"y":10}},
        {"type":"drop","paths":["/p/a.jpg"],"position":{"x":8,"y":10}},
        {"type":"leave"}])"));
    // Takes the listener off again, as the page lives on for the tests that follow.
    run_in_page("stopDrops(); return true;");
}

TEST_F(Bridge, FileUrlShowsALocalImage) {
    // The space, the # and the é all need encoding in a URL. A bare # would start a fragment and
    // cut the path short.
    auto folder = std::filesystem::path(g_get_home_dir()) / "My Photos #1";
    std::filesystem::create_directories(folder);
    auto image = folder / "été 1.png";
    // 8 bits per sample, 3 pixels wide and 2 high. The unequal sides let the expected "3x2" also
    // catch swapped dimensions.
    GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
    gdk_pixbuf_fill(pixels, 0x336699ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixels, image.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixels);
    auto call = "return await checks.imageSize(" + nlohmann::json(image.string()).dump() + ");";
    // Must run before the path is allowed. The identical call succeeds afterwards, which shows
    // that the refusal came from the missing permission and not from a bad path or image.
    EXPECT_EQ(run_in_page(call), R"("refused")") << "not handed out yet";
    std::vector<std::filesystem::path> handed = {image};
    shell->allow_page_file_paths(handed);
    EXPECT_EQ(run_in_page(call), R"("3x2")");
}

TEST_F(Bridge, TheChooserTakesTheWrappersOptions) {
    // Started without waiting: the promise settles only once the dialog is answered, and this test
    // has to do that itself.
    auto picked = start_in_page(
        "return await window.__VANTRO__.open({title: 'Choose the folder to import', directory: true});");
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(pump_until([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w != nullptr; w = w->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
                chooser = GTK_WIDGET(w->data);
            }
        }
        // Frees the list alone; the windows in it are not owned by the caller, so `chooser` stays
        // usable.
        g_list_free(all);
        return chooser != nullptr;
    }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Choose the folder to import");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
    // Cancelling resolves the page's call with null, not with an error. It also closes the matter
    // for the pending script, which the next line waits for.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(wait_for(picked), "null");
}

TEST_F(Bridge, OnlyTheTopFrameOfOurPagesGetsTheBridge) {
    // The frame loads the page that has the bridge in the top window. `checks` being an object
    // proves that the page's own script ran in the frame, so the missing `__VANTRO__` is not just
    // a page that failed to load.
    EXPECT_EQ(run_in_page("const f = document.createElement('iframe'); f.src = '/index.html';"
                          "const loaded = new Promise(r => f.onload = r); document.body.append(f); await loaded;"
                          "const inner = f.contentWindow;"
                          "const result = [typeof inner.checks, typeof inner.__VANTRO__];"
                          "f.remove(); return result;"),
              R"(["object","undefined"])");
}

TEST_F(Bridge, ANewWindowHasTheBridgeAndCallsCarryItsLabel) {
    ASSERT_TRUE(shell->open_page_window("second", "index.html").has_value());
    ASSERT_TRUE(pump_until([] { return page_loaded("second"); }));
    EXPECT_EQ(run_in_page("return await window.__VANTRO__.invoke('window_label');", "second"), R"("second")");
    EXPECT_EQ(run_in_page("return await window.__VANTRO__.invoke('window_label');"), R"("main")");
    // Channels must work from the second window too, with messages and answer going back to the
    // window that made the call.
    auto arrived = page_json("return await checks.withChannel('stream', {count: 3}, 'onProgress');", "second");
    EXPECT_EQ(arrived, nlohmann::json::parse(R"([["message",1],["message",2],["message",3],["answer",3]])"));

    // Kept to compare after the refused opening: the same view must still be there, neither
    // replaced nor, as the different page name would reveal, navigated.
    WebKitWebView* second = view_of("second");
    auto again = shell->open_page_window("second", "other.html");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "a window with label `second` already exists");
    EXPECT_EQ(view_of("second"), second);
    EXPECT_TRUE(page_loaded("second"));
    gtk_widget_destroy(GTK_WIDGET(window_named("second")));
    // The window must be gone from the look-up by name before the test ends, so that the label is
    // free again.
    EXPECT_TRUE(pump_until([] { return window_named("second") == nullptr; }));
}

}  // namespace
}  // namespace app_lib::platform

int main(int argc, char** argv) {
    // Comes first so that GoogleTest takes its own flags out of argv before anything else reads
    // it.
    testing::InitGoogleTest(&argc, argv);
    // Starts from the ordinary context and replaces two parts, the page and the commands; the rest
    // is as build_app_context made it.
    auto context = app_lib::platform::build_app_context();
    context.page_assets = app_lib::platform::bridge_test_assets();
    // This member is a factory that receives the application handle and returns the handler. The
    // handle is ignored, since the test commands reach the application through `shell`.
    context.commands = [](app_lib::AppHandle&) -> app_lib::CommandHandler {
        return app_lib::platform::handle_test_command;
    };
    return vantro_test::run_tests_in_shell(std::move(context), app_lib::platform::shell);
}
