/*
 * Feeds call texts to a PageDoor and compares the one answer each gets. The fixture builds the
 * door on first use over a recording app handle, two temporary folders and an "echo" command;
 * call() wraps a command as JSON, passes it to receive() and reads the answer from the responder
 * made last. The blocking runner works inline, so the answer of a file read is there when
 * receive() returns. The door gets a copy of the start's links when it is made, so a test sets
 * them before its first call, while the app handle's fields may change between calls.
 */
#include "app/shell/page_door.hpp"

#include "app/config/app_config.hpp"
#include "app/page_contract/services.hpp"
#include "core/json/form.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace page_door_test {
namespace {

using app_lib::Invocation;
using app_lib::shell::CallSource;
using app_lib::shell::PageDoor;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Scheme and host together are the origin the door accepts; the routing cases change one or both
// of them and expect a refusal.
constexpr const char* page = "vantro-app://localhost/index.html";

// The one answer a call got: "j:<json>", "e:<error>" or "r:<bytes>".
class Answers final : public app_lib::Responder {
public:
    // The prefix keeps a JSON answer apart from an error with the same text.
    void json(std::string text) override { add("j:" + text); }
    // Keeps how many bytes came, not the bytes: three bytes are recorded as "r:3".
    void raw(std::vector<std::uint8_t> bytes) override { add("r:" + std::to_string(bytes.size())); }
    void error(std::string text) override { add("e:" + text); }
    // Returns a copy made under the lock, since a responder may be answered from another thread.
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    void add(std::string text) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(text));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> answers_;
};

// A delivered channel message: the document, call, channel, index and text.
using Delivered = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::string>;

// The door keeps a reference to `app`, and its callbacks hold `this`. `door` is declared after
// `app`, `links` and `delivered`, so it is destroyed before them.
struct Door : ::testing::Test {
    vantro_test::RecordingAppHandle app;
    vantro_test::TempDir home;
    vantro_test::TempDir resources;
    // Copied into the door by make_door(); a change after that does not reach a door already made.
    std::vector<std::string> links;
    // The commands: "echo" answers its arguments and sends "1" on the channel
    // its `onProgress` names; any other name is unknown.
    std::vector<Invocation> dispatched;
    std::vector<Delivered> delivered;
    std::unique_ptr<PageDoor> door;

    // Replaces any earlier door with one built from the fixture's current links and folders.
    void make_door() {
        door = std::make_unique<PageDoor>(PageDoor::Parts{
            .app = app,
            .commands = [this](Invocation& call) {
                // False tells the door that no command has this name, which it turns into "Command
                // {name} not found".
                if (call.name != "echo") return false;
                if (auto on_progress = call.args.find("onProgress"); on_progress != call.args.end()) {
                    // "__CHANNEL__:3" reads as channel 3. The id may be unreadable and the lookup
                    // may give null, so both are checked before sending.
                    auto id = app_lib::shell::channel_id_of(on_progress->get<std::string>());
                    auto channel = id ? call.channel(*id) : nullptr;
                    if (channel != nullptr) channel->send("1");
                }
                // Answers before the move below, which takes the responder and arguments away with
                // the invocation. The channel's message has already gone out by now, so it
                // precedes the answer.
                call.responder->json(call.args.dump());
                dispatched.push_back(std::move(call));
                return true;
            },
            .start_links = links,
            .scope_roots = {.home = home.path(), .resource = resources.path()},
            .run_blocking = [](app_lib::runtime::Job job) {
                // Runs the job on the calling thread and reports it as started, so the tests need
                // no waiting.
                job();
                return true;
            },
        });
    }

    // A source whose window is nullopt stands for a page that is in no window of the shell. The
    // document defaults to the page's own.
    CallSource from(std::optional<std::string> window, std::string document = page) {
        return CallSource{
            .window = std::move(window),
            .document = std::move(document),
            .deliver = [this](const std::string& doc, std::uint64_t call, std::uint64_t channel) {
                // Binds the document, call and channel once; the index and text come with each
                // message. The function holds `this`, so it must not outlive the fixture.
                return [this, doc, call, channel](std::uint64_t index, std::string text) {
                    delivered.emplace_back(doc, call, channel, index, std::move(text));
                };
            },
            .responder = [this](std::shared_ptr<const app_lib::shell::CallChannels>, std::string) {
                // A fresh recorder for each responder asked for: `last` is the newest call's, and
                // earlier answers cannot mix with it.
                return last = std::make_shared<Answers>();
            },
        };
    }

    // The one answer of a call of `cmd` with `args` from `source`.
    std::string call(const std::string& cmd, json args = json::object(), std::optional<CallSource> source = {}) {
        // A door that a test has put in place itself is kept, as the test of the ending runtime
        // needs.
        if (!door) make_door();
        door->receive(json{{"cmd", cmd}, {"args", std::move(args)}, {"call", 1}, {"doc", "d1"}}.dump(),
                      source ? *source : from("main"));
        auto answers = last->all();
        // A call left unanswered or answered twice gives a text such as "answered 2 times", which
        // fails the comparison instead of hiding behind the first answer.
        if (answers.size() != 1) return "answered " + std::to_string(answers.size()) + " times";
        return answers.front();
    }

    std::shared_ptr<Answers> last;
};

// What the door answers, by call and origin: the program's commands only to
// a page of ours, every service through the access list.
TEST_F(Door, RoutesEachCallByItsNameAndItsOrigin) {
    // One call and its exact answer; `what` is printed when the case fails.
    struct Case {
        const char* what;
        std::string cmd;
        // The `{}` in the table makes a JSON null here, not an empty object. Echo's expected
        // "j:{}" therefore also checks that null arguments are read as an empty object.
        json args;
        std::optional<std::string> window;
        std::string document;
        std::string answer;
    };
    // The quotes are added by hand to form a JSON string, which holds for a version text with
    // nothing to escape.
    const std::string version = std::string("j:\"") + std::string(app_lib::config::version) + "\"";
    // The cases from "second" show the two rules apart: the program's command is answered there
    // because the origin fits, while plugin:app|version is refused because the access list also
    // looks at the window.
    const Case cases[] = {
        {"a command from our page", "echo", {{"a", 1}}, "main", page, R"(j:{"a":1})"},
        {"a command from a window opened by the program", "echo", {}, "second", page, "j:{}"},
        {"a command from no window of ours", "echo", {}, std::nullopt, page, "e:Command echo not allowed"},
        {"a command from another origin", "echo", {}, "main", "https://example.com/", "e:Command echo not allowed"},
        {"a command of the page's scheme on another host", "echo", {}, "main", "vantro-app://evil/index.html",
         "e:Command echo not allowed"},
        {"a name no command has", "list_album", {}, "main", page, "e:Command list_album not found"},
        {"the app's version", "plugin:app|version", {}, "main", page, version},
        {"the app's name", "plugin:app|name", {}, "main", page, R"(j:"Vantro")"},
        {"a path's folder", "plugin:path|dirname", {{"path", "/a/b/c.jpg"}}, "main", page, R"(j:"/a/b")"},
        {"a path without folder", "plugin:path|dirname", {{"path", "c.jpg"}}, "main", page, "e:path has no parent"},
        {"a folder without path", "plugin:path|dirname", {}, "main", page, "e:missing path"},
        {"the start's links, none", "plugin:deep-link|get_current", {}, "main", page, "j:null"},
        {"a window command not granted", "plugin:window|show", {}, "main", page,
         "e:Command plugin:window|show not allowed by ACL"},
        {"a service from another window", "plugin:app|version", {}, "second", page,
         "e:Command plugin:app|version not allowed by ACL"},
        {"a service from another origin", "plugin:app|version", {}, "main", "https://example.com/",
         "e:Command plugin:app|version not allowed by ACL"},
        {"a service from no window of ours", "plugin:app|version", {}, std::nullopt, page,
         "e:Command plugin:app|version not allowed by ACL"},
        {"a granted key that names no command", "plugin:fs|scope-app-index", {}, "main", page,
         "e:Command plugin:fs|scope-app-index not found"},
        {"a granted command the shell does not carry out", "plugin:app|bundle_type", {}, "main", page,
         "e:Command plugin:app|bundle_type not found"},
        {"an event without a name", "plugin:event|emit", {{"payload", 1}}, "main", page, "e:missing event"},
        {"a title without a value", "plugin:window|set_title", {}, "main", page, "e:missing value"},
    };
    // Opens the window that the "second" cases call from, before the first of them runs; its
    // result does not matter here.
    std::ignore = app.open_page_window("second", "index.html");
    for (const Case& c : cases) {
        // The cases share one door, and each call's recorder replaces the one before.
        EXPECT_EQ(call(c.cmd, c.args, from(c.window, c.document)), c.answer) << c.what;
    }
    // Only the two calls from pages of ours reached the commands.
    ASSERT_EQ(dispatched.size(), 2U);
    // The invocations are in the order of the table, and each carries the label of the window its
    // source named.
    EXPECT_EQ(dispatched[0].window, "main");
    EXPECT_EQ(dispatched[1].window, "second");
}

// Takes the expected text from parse_page_call itself, so it checks that the door passes the text
// on unchanged, not how it is worded.
TEST_F(Door, AnUnreadableCallIsAnsweredWithTheReadingsText) {
    make_door();
    // In turn: nothing at all, no JSON, an object without "cmd", and arguments that are an array
    // instead of an object.
    for (const char* text : {"", "not json", R"({"args":{}})", R"({"cmd":"echo","args":[1]})"}) {
        door->receive(text, from("main"));
        EXPECT_THAT(last->all(), ElementsAre("e:" + app_lib::shell::parse_page_call(text).error())) << text;
    }
    // The last text names "echo", a command that exists, yet its unreadable arguments keep it from
    // being dispatched.
    EXPECT_THAT(dispatched, IsEmpty());
}

// The answers of the services the page's bridge calls are of the types its
// generated ServiceAnswers gives them.
TEST_F(Door, TheBridgesServicesAnswerTheirContractsTypes) {
    // Set before the first call makes the door, or the door would have no links to answer with.
    links = {"vantro://i#abc"};
    // Two paths, to go with the "multiple" option below, so the chooser's answer is a list.
    app.chosen = {"/p/a.jpg", "/p/b.jpg"};
    const std::vector<std::pair<std::string, json>> calls = {
        {"plugin:deep-link|get_current", json::object()},
        {"plugin:dialog|open", {{"options", {{"multiple", true}}}}},
        {"plugin:drag|start_drag", {{"items", {"/p/a.jpg"}}}},
        {"plugin:path|dirname", {{"path", "/p/a.jpg"}}},
    };
    // A service added to the generated table fails here until a call for it is added above.
    ASSERT_EQ(calls.size(), app_lib::page_contract::page_services.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& service = app_lib::page_contract::page_services[i];
        // Calls and services are paired by index, so the list above must keep the table's order.
        ASSERT_EQ(calls[i].first, service.key);
        const std::string answer = call(calls[i].first, calls[i].second);
        ASSERT_TRUE(answer.starts_with("j:")) << service.key << ": " << answer;
        // Drops the "j:" prefix, leaving the JSON text.
        const auto value = nlohmann::ordered_json::parse(answer.substr(2));
        // No value means that the answer fits the type; otherwise the result says what does not.
        EXPECT_EQ(vantro_core::json::form::conforms(value, service.answer), std::nullopt) << service.key;
    }
    // Even a single link is answered as a list; the routing test covers the null given when there
    // is none.
    EXPECT_EQ(call("plugin:deep-link|get_current"), R"(j:["vantro://i#abc"])");
}

// The answer is null for no path, a bare string where one was asked for and an array where several
// were.
TEST_F(Door, ChoosersAnswerNoPathOneOrTheListAsAsked) {
    struct Case {
        const char* what;
        // What the recording handle gives as the user's choice; empty stands for a cancelled
        // chooser.
        std::vector<std::filesystem::path> chosen;
        std::string command;
        json options;
        std::string answer;
    };
    const Case cases[] = {
        {"cancelled", {}, "plugin:dialog|open", {{"multiple", true}}, "j:null"},
        {"one of one", {"/p/a.jpg"}, "plugin:dialog|open", json::object(), R"(j:"/p/a.jpg")"},
        {"several", {"/p/a.jpg", "/p/b.jpg"}, "plugin:dialog|open", {{"multiple", true}},
         R"(j:["/p/a.jpg","/p/b.jpg"])"},
        {"a save is never of several", {"/p/a.jpg"}, "plugin:dialog|save", {{"multiple", true}}, R"(j:"/p/a.jpg")"},
    };
    for (const Case& c : cases) {
        app.chosen = c.chosen;
        EXPECT_EQ(call(c.command, {{"options", c.options}}), c.answer) << c.what;
    }
    // What the desktop was asked to show.
    app.chosen = {};
    // The answer is ignored: this call is made for the request that the handle records.
    std::ignore = call("plugin:dialog|open",
                       {{"options",
                         {{"title", "Add photos"},
                          {"directory", true},
                          {"defaultPath", "/home/ann"},
                          {"filters", json::array({json{{"name", "Photos"},
                                                        {"extensions", json::array({"jpg", 7, "heic"})}}})}}}});
    // The cases above left their own requests in the list, so the newest is at the back.
    const auto asked = app.choosers().back();
    EXPECT_EQ(asked.title, "Add photos");
    EXPECT_TRUE(asked.directory);
    // The options have no "multiple" key, and an absent key reads as false.
    EXPECT_FALSE(asked.multiple);
    EXPECT_EQ(asked.default_path, "/home/ann");
    ASSERT_EQ(asked.filters.size(), 1U);
    EXPECT_EQ(asked.filters[0].name, "Photos");
    // The number 7 among the extensions is dropped alone; the texts on both sides of it stay, in
    // their order.
    EXPECT_THAT(asked.filters[0].extensions, ElementsAre("jpg", "heic"));
}

// Sets what the recording desktop will do, calls the service, then checks both the answer and what
// the desktop received.
TEST_F(Door, TheDesktopsServicesAnswerAsTheDesktopDoes) {
    app.message_pressed = true;
    // The text stands beside "options" while the kind and title stand inside it; the dialog must
    // collect all three.
    EXPECT_EQ(call("plugin:dialog|message", {{"message", "Saved"}, {"options", {{"kind", "warning"}, {"title", "T"}}}}),
              "j:true");
    ASSERT_EQ(app.messages().size(), 1U);
    EXPECT_EQ(app.messages()[0].message, "Saved");
    EXPECT_EQ(app.messages()[0].kind, "warning");
    EXPECT_EQ(app.messages()[0].title, "T");

    // Asked before the clipboard is given a text: the lack of one is an error, not null or an
    // empty string.
    EXPECT_EQ(call("plugin:clipboard-manager|read_text"), "e:the clipboard holds no text");
    app.clipboard_text = "copied";
    EXPECT_EQ(call("plugin:clipboard-manager|read_text"), R"(j:"copied")");

    EXPECT_EQ(call("plugin:window|title"), R"(j:"Vantro")");
    EXPECT_EQ(call("plugin:window|set_title", {{"value", "Summer"}}), "j:null");
    // Read back through the door, to show that the new title reached the window and was not merely
    // acknowledged.
    EXPECT_EQ(call("plugin:window|title"), R"(j:"Summer")");

    EXPECT_EQ(call("plugin:event|emit", {{"event", "picked"}, {"payload", {{"n", 2}}}}), "j:null");
    EXPECT_EQ(call("plugin:event|listen", {{"event", "picked"}}), "j:null");
    // Emit hands over its payload as compact JSON text. Listen adds nothing here, because the page
    // keeps its listeners itself.
    EXPECT_THAT(app.emitted(), ElementsAre(std::pair<std::string, std::string>("picked", R"({"n":2})")));

    app.drag_refusal = "no mouse button press to drag from";
    // The desktop's own refusal text becomes the error, unchanged.
    EXPECT_EQ(call("plugin:drag|start_drag", {{"items", {"/p/a.jpg"}}}), "e:no mouse button press to drag from");
    ASSERT_EQ(app.drags().size(), 1U);
    // The refused drag is recorded too, under the label of the window whose page asked for it.
    EXPECT_EQ(app.drags()[0].first, "main");
}

TEST_F(Door, FileReadsRunOffTheCallerWithinTheScope) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // read.
    std::ofstream(home / "a.txt") << "hello";
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", (home / "a.txt").string()}}), R"(j:"hello")");
    // A missing file inside the scope is an ordinary answer, false, and not an error.
    EXPECT_EQ(call("plugin:fs|exists", {{"path", (home / "none.txt").string()}}), "j:false");
    // Outside both folders the access list refuses before anything is read.
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", "/etc/hostname"}}).substr(0, 2), "e:");
    // A runtime that is ending starts no read.
    door = std::make_unique<PageDoor>(
        PageDoor::Parts{.app = app,
                        .commands = {},
                        .start_links = {},
                        .scope_roots = {.home = home.path(), .resource = resources.path()},
                        .run_blocking = [](app_lib::runtime::Job) { return false; }});
    // The runner dropped the job, so the door has to answer in its place. The file is the one read
    // with success above, which leaves the runner as the cause.
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", (home / "a.txt").string()}}), "e:the program is ending");
    // Without commands every name is unknown.
    EXPECT_EQ(call("echo"), "e:Command echo not found");
}

// A call's channels reach its page only from a window of ours, in order,
// before the answer the page waits for.
TEST_F(Door, ChannelsDeliverToTheCallingPage) {
    // Made directly, because call() sends no "channels" and fixed call and document ids.
    make_door();
    // Channel 3 is named twice: in the arguments, where echo looks for it, and under "channels",
    // which lists the channels of the call.
    const json text = {{"cmd", "echo"},
                       {"args", {{"onProgress", "__CHANNEL__:3"}}},
                       {"call", 7},
                       {"doc", "d9"},
                       {"channels", {3}}};
    door->receive(text.dump(), from("main"));
    // The document and call number are those of the text, and a channel's first message has index
    // 0.
    EXPECT_THAT(delivered, ElementsAre(Delivered{"d9", 7, 3, 0, "1"}));
    // Emptied so that the check at the end sees the second call's messages alone.
    delivered.clear();
    // The same text from no window of the shell: it is refused before echo runs, so nothing is
    // sent on the channel.
    door->receive(text.dump(), from(std::nullopt));
    EXPECT_THAT(last->all(), ElementsAre("e:Command echo not allowed"));
    EXPECT_THAT(delivered, IsEmpty());
}

}  // namespace
}  // namespace page_door_test
