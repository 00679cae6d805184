/*
 * Checks the dispatcher from the name of a call to its answer. One group of tests runs the
 * program's own commands through CommandRig and compares refusal texts word for word; another
 * builds a small dispatcher over made-up entries, whose jobs wait in a queue until the test runs
 * them, so that the moment of an answer can be observed. A death test covers bodies that do not
 * fit their rows. The last test uses the real runtime, where calls run on its threads and the test
 * has to wait for both the answers and the end of the tasks.
 */
#include "app/commands/dispatcher.hpp"

#include "app/commands/registry.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/stored_copy_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

namespace dispatcher_test {
namespace {

using app_lib::Invocation;
using app_lib::commands::command;
using app_lib::commands::CommandResult;
using app_lib::commands::Dispatcher;
using app_lib::commands::inputs;
using app_lib::commands::RawResult;
using app_lib::commands::Runs;
using app_lib::commands::Spawner;
namespace in = app_lib::commands::input;
using vantro_test::CommandRig;
using vantro_test::RecordingResponder;
using Kind = vantro_test::RecordingResponder::Kind;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct DispatcherNames : CommandRig, ::testing::Test {};

TEST_F(DispatcherNames, OnlyTheExactNameIsACommand) {
    // The exact spelling has to work first: it shows that the refusals below come from the changed
    // names, and it accounts for the single task recorded at the end.
    ASSERT_NE(dispatch("get_album_list_order", json::object()), nullptr);
    // The names are near misses on every side: case, a space at either end, one letter less or
    // more, a prefix. The length 21 keeps the NUL after the 20 letters, which a comparison of C
    // strings would overlook. Three bytes and 48 bytes lie just outside the range of 4 to 47,
    // while the plugin name has a permitted length and fails only in the scan of the table.
    for (const std::string& name : std::vector<std::string>{"Get_album_list_order", "GET_ALBUM_LIST_ORDER", "get_album_list_order ",
                                   " get_album_list_order", "get_album_list_orde", "get_album_list_orders",
                                   "get_album_list", std::string("get_album_list_order\0", 21), "", "joi",
                                   std::string(48, 'a'), "plugin:opener|open_path"}) {
        EXPECT_EQ(dispatch(name, json::object()), nullptr) << '"' << name << '"';
    }
    // Nothing ran for the refused names.
    EXPECT_EQ(spawned, std::vector<std::string>{"task"});
}

// Each set is filled with insert, whose second member is false for a name already there, so
// duplicates are reported by name. The loops catch double rows and entries without a row; the
// comparison at the end also catches rows without an entry.
TEST_F(DispatcherNames, TheTableHoldsEachProgramNameOnceAndNothingElse) {
    std::set<std::string_view> program;
    for (const auto& row : app_lib::page_contract::page_commands) {
        EXPECT_TRUE(program.insert(row.name).second) << row.name << " has two rows";
    }
    std::set<std::string_view> registered;
    for (const auto& entry : dispatcher.entries()) {
        EXPECT_TRUE(program.contains(entry.name)) << entry.name;
        EXPECT_TRUE(registered.insert(entry.name).second) << entry.name << " twice";
    }
    EXPECT_EQ(registered, program);
}

// A body that does not fit its command's row is a fault of the table: the
// program stops while it registers its commands, before any page can call.
TEST(DispatcherBindingDeathTest, ABodyThatDoesNotFitItsRowStops) {
    // In this style the child process starts the test binary afresh instead of going on from a
    // fork, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using vantro_core::db::front_dao::Dao;
    using vantro_core::db::front_dao::SaveUserSettings;
    vantro_test::RecordingAppHandle app;
    // Binding compares types and calls neither the state lookup nor the spawner, so a null state
    // and empty functions are enough here. Every bind below stops in a child process, so in this
    // process the table stays empty up to the last check.
    Dispatcher d(app, [] { return std::shared_ptr<app_lib::SharedStates>(); }, Spawner{});
    // The bodies are there for their signatures only and are not run. The null is a JSON value, so
    // this is a successful CommandResult and not an error.
    const auto null = [] { return CommandResult(nullptr); };
    EXPECT_DEATH(d.bind("list_photos", [&](const Dao&) { return null(); }),
                 "the command `list_photos` has no row");
    // The number of inputs is compared before their kinds. The row asks for albumId and the db
    // state, and this body takes only one parameter.
    EXPECT_DEATH(d.bind("get_album_content", [&](const Dao&) { return null(); }),
                 "`get_album_content` does not fit its row: its inputs are not the row's");
    // The count fits here, so the kinds are compared: a std::string parameter maps to input::Text,
    // while albumId is an integer. The inputs are built as function arguments, whose order of
    // evaluation C++ leaves open, so a case with two wrong inputs could stop on either of them.
    EXPECT_DEATH(d.bind("list_album_events", [&](const std::string&, const Dao&) { return null(); }),
                 "the input `albumId` is of another kind");
    // Client and Dao are both shared states, so the kind agrees and only the comparison of
    // state_kind tells them apart.
    EXPECT_DEATH(d.bind("list_known_users", [&](const vantro_core::client::Client&) { return null(); }),
                 "the state `db` is another one");
    // SaveUserSettings has no InputFor of its own and falls back to input::Record. The kind
    // therefore matches the row, and it is the comparison of the record forms that stops the
    // program.
    EXPECT_DEATH(
        d.bind("list_albums", [&](const SaveUserSettings&, const Dao&, app_lib::AppHandle&) { return null(); }),
        "the record `filters` is of another type");
    // The row answers raw bytes, but null() yields a CommandResult. The sort of the answer is
    // checked after the number of inputs and before their kinds, so the two parameters must match
    // the row in number for this message to appear.
    EXPECT_DEATH(d.bind("read_thumbnail", [&](const std::filesystem::path&, app_lib::AppHandle&) { return null(); }),
                 "`read_thumbnail` does not fit its row: its answer is not the row's");
    // A row without its body stops as well.
    EXPECT_DEATH(d.check_every_row_bound(), "has no body");
}

// The text in `what` also becomes the name of the test, so it must stay unique once its spaces and
// signs are replaced.
struct RefusalCase {
    const char* what;
    const char* command;
    json args;
    std::string expected;
};

struct DispatcherRefusals : CommandRig, ::testing::TestWithParam<RefusalCase> {};

TEST_P(DispatcherRefusals, AnswerTheShellsText) {
    const auto& c = GetParam();
    EXPECT_EQ(refused(c.command, c.args), c.expected);
    // When an input fails, read_and_run answers and returns before the body, so nothing may have
    // been emitted.
    EXPECT_THAT(events->events(), IsEmpty());
}

// The expected texts are compared in full, so a changed word fails. ListAlbumsFilters has one
// field, which makes arrays of length 0 and 2 the nearest misses. 2.0 is refused although it is
// whole, because it arrives as a floating point number. 9223372036854775808 is one more than the
// largest signed 64-bit integer, so its type is right and its value is not. In the last two cases
// both inputs are wrong or missing, and only the earlier one is reported.
INSTANTIATE_TEST_SUITE_P(
    Texts, DispatcherRefusals,
    ::testing::Values(
        RefusalCase{"missing key", "list_albums", json::object(),
                    "invalid args `filters` for command `list_albums`: command list_albums missing required key "
                    "filters"},
        RefusalCase{"arguments not an object", "list_albums", json::array(),
                    "invalid args `filters` for command `list_albums`: command list_albums missing required key "
                    "filters"},
        RefusalCase{"record without its field", "list_albums", {{"filters", json::object()}},
                    "invalid args `filters` for command `list_albums`: missing field `archive`"},
        RefusalCase{"record array too long", "list_albums", {{"filters", {true, false}}},
                    "invalid args `filters` for command `list_albums`: invalid length 2, expected fewer elements in "
                    "array"},
        RefusalCase{"record array too short", "list_albums", {{"filters", json::array()}},
                    "invalid args `filters` for command `list_albums`: invalid length 0, expected struct "
                    "ListAlbumsFilters with 1 element"},
        RefusalCase{"record of another kind", "list_albums", {{"filters", 5}},
                    "invalid args `filters` for command `list_albums`: invalid type: integer `5`, expected struct "
                    "ListAlbumsFilters"},
        RefusalCase{"fraction", "get_album_content", {{"albumId", 1.5}},
                    "invalid args `albumId` for command `get_album_content`: invalid type: floating point `1.5`, "
                    "expected i64"},
        RefusalCase{"whole number written as a fraction", "get_album_content", {{"albumId", 2.0}},
                    "invalid args `albumId` for command `get_album_content`: invalid type: floating point `2.0`, "
                    "expected i64"},
        RefusalCase{"integer as a string", "get_album_content", {{"albumId", "1"}},
                    "invalid args `albumId` for command `get_album_content`: invalid type: string \"1\", expected "
                    "i64"},
        RefusalCase{"beyond 64 bits", "list_album_events", {{"albumId", 9223372036854775808ULL}},
                    "invalid args `albumId` for command `list_album_events`: invalid value: integer "
                    "`9223372036854775808`, expected i64"},
        RefusalCase{"NUL in a text", "create_album", {{"name", std::string("a\0b", 3)}},
                    "invalid args `name` for command `create_album`: invalid value: string \"a\\0b\", expected a "
                    "string without NUL characters"},
        RefusalCase{"optional integer of another kind", "create_album", {{"name", "A"}, {"organisationId", "9"}},
                    "invalid args `organisationId` for command `create_album`: invalid type: string \"9\", expected "
                    "i64"},
        RefusalCase{"text of another kind", "set_album_list_order", {{"order", json::array()}},
                    "invalid args `order` for command `set_album_list_order`: invalid type: sequence, expected a "
                    "string"},
        RefusalCase{"first failing input decides", "create_album", {{"name", 5}, {"organisationId", "9"}},
                    "invalid args `name` for command `create_album`: invalid type: integer `5`, expected a string"},
        RefusalCase{"url and label in their order", "create_new_window", {{"label", 5}},
                    "invalid args `url` for command `create_new_window`: command create_new_window missing required "
                    "key url"}),
    [](const auto& test_case) {
        std::string name = test_case.param.what;
        // GoogleTest accepts only letters, digits and underscores in these names, so "missing key"
        // becomes "missing_key". The cast is needed because isalnum is undefined for negative char
        // values.
        std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST_F(DispatcherNames, AStateThatIsNotManagedIsNamedAfterTheArgumentsBeforeIt) {
    states_managed = false;
    EXPECT_EQ(refused("get_album_list_order"),
              "state not managed for field `db` on command `get_album_list_order`. You must call `.manage()` before "
              "using this command");
    // The page's arguments come first: a bad one answers before the state.
    EXPECT_EQ(refused("get_album_content", {{"albumId", "x"}}),
              "invalid args `albumId` for command `get_album_content`: invalid type: string \"x\", expected i64");
    // With a valid albumId the same call gets past the argument and fails at the state, which
    // shows that the order of the inputs decided the refusal above.
    EXPECT_EQ(refused("get_album_content", {{"albumId", 1}}),
              "state not managed for field `db` on command `get_album_content`. You must call `.manage()` before "
              "using this command");
}

// A missing key and an explicit null both mean no organisation, unlike the string "9", which the
// refusal cases above reject for the same key. The two ids must differ, and the query confirms
// that both albums were stored with a null organisation.
TEST_F(DispatcherNames, OptionalOrganisationMayBeMissingOrNull) {
    const auto first = json::parse(ok("create_album", {{"name", "A"}}));
    const auto second = json::parse(ok("create_album", {{"name", "B"}, {"organisationId", nullptr}}));
    ASSERT_TRUE(first.is_number_integer() && second.is_number_integer());
    EXPECT_NE(first, second);
    EXPECT_EQ(vantro_test::db::value(dao.conn, "select count(*) from albums where organisation_id is null and mode = 'filesystem'"), "2");
}

// A dispatcher over test entries: what a body returns, raw answers, throws,
// channels and the runs.
struct DispatcherFrame : ::testing::Test {
    vantro_test::RecordingAppHandle app;
    // Jobs stay here until run_queued, so a test can look at the responder between dispatch and
    // the run of the body.
    std::vector<app_lib::runtime::Job> queued;
    std::vector<std::string> pools;
    std::map<std::uint64_t, std::shared_ptr<vantro_test::RecordingChannel>> channels;
    // The lookup gives no states, so an input such as in::Dao is refused as not managed. Both
    // spawn functions return true, as a running runtime would, and note which pool was asked for.
    Dispatcher dispatcher{app, [] { return nullptr; },
                          Spawner{.task =
                                      [this](app_lib::runtime::Job job) {
                                          pools.emplace_back("task");
                                          queued.push_back(std::move(job));
                                          return true;
                                      },
                                  .blocking =
                                      [this](app_lib::runtime::Job job) {
                                          pools.emplace_back("blocking");
                                          queued.push_back(std::move(job));
                                          return true;
                                      }}};

    // The responder is kept apart from the invocation, because dispatch moves the invocation into
    // the job for task and blocking commands. The channel lookup captures the fixture and runs
    // only when the job reads its inputs.
    std::shared_ptr<RecordingResponder> dispatch(std::string name, json args) {
        auto responder = std::make_shared<RecordingResponder>();
        Invocation invocation{.name = std::move(name),
                              .args = std::move(args),
                              .window = "main",
                              .responder = responder,
                              .channel = [this](std::uint64_t id) -> std::shared_ptr<app_lib::ProgressChannel> {
                                  auto found = channels.find(id);
                                  // An id that is not in the map gives a null channel, which the
                                  // channel input reports as an invalid value.
                                  return found != channels.end() ? found->second : nullptr;
                              }};
        // An ASSERT macro returns without a value and so cannot stand in a function that returns
        // the responder; EXPECT_TRUE records an unknown name and goes on.
        EXPECT_TRUE(dispatcher.dispatch(invocation));
        return responder;
    }
    // The jobs are taken out before they run, so a job that dispatched another command would add
    // to the emptied queue and not to the vector being walked. The clear is there because a
    // moved-from vector has no specified contents.
    void run_queued() {
        auto jobs = std::move(queued);
        queued.clear();
        for (auto& job : jobs) job();
    }
};

TEST_F(DispatcherFrame, TasksAnswerWhenTheyRunInlineCommandsBeforeDispatchReturns) {
    dispatcher.add(command("task_cmd", Runs::Task, inputs(), [] { return CommandResult(nlohmann::ordered_json(1)); }));
    dispatcher.add(
        command("walk_cmd", Runs::Blocking, inputs(), [] { return CommandResult(nlohmann::ordered_json(2)); }));
    dispatcher.add(
        command("here_cmd", Runs::Inline, inputs(), [] { return CommandResult(nlohmann::ordered_json(3)); }));

    auto task = dispatch("task_cmd", json::object());
    auto walk = dispatch("walk_cmd", json::object());
    auto here = dispatch("here_cmd", json::object());
    // The inline command leaves no entry here: run calls it directly and asks neither spawn
    // function.
    EXPECT_THAT(pools, ElementsAre("task", "blocking"));
    EXPECT_TRUE(task->answers().empty());
    EXPECT_TRUE(walk->answers().empty());
    ASSERT_EQ(here->answers().size(), 1U);
    EXPECT_EQ(here->answers()[0].text, "3");

    run_queued();
    ASSERT_EQ(task->answers().size(), 1U);
    EXPECT_EQ(task->answers()[0].text, "1");
    ASSERT_EQ(walk->answers().size(), 1U);
    EXPECT_EQ(walk->answers()[0].text, "2");
}

TEST_F(DispatcherFrame, AnswersRawBytesJsonInOrderAndRefusesTextsThatAreNotUtf8) {
    // The byte 255 cannot occur in UTF-8, so this answer gets through only because raw results
    // skip that check.
    dispatcher.add(command("raw_cmd", Runs::Task, inputs(), [] { return RawResult(std::vector<std::uint8_t>{0, 255}); }));
    // "z" is set before "a" and has to be written first; a plain nlohmann::json would sort the
    // keys. The bytes c3 a9 are one valid two-byte character and appear in the answer as they are,
    // not as an escape.
    dispatcher.add(command("record_cmd", Runs::Task, inputs(), [] {
        nlohmann::ordered_json out;
        out["z"] = nullptr;
        out["a"] = nlohmann::ordered_json::array({"/p/\xc3\xa9.jpg", 1.5});
        return CommandResult(out);
    }));
    // The first record is fine and the second holds the byte ff. The whole array must be refused,
    // with no shortened list sent in its place.
    dispatcher.add(command("bad_path_cmd", Runs::Task, inputs(), [] {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        out.push_back({{"path", "/p/ok.jpg"}});
        out.push_back({{"path", "/p/\xff.jpg"}});
        return CommandResult(out);
    }));
    // Here the bad byte is in a key and the value is a plain number, so only the check of it.key()
    // can find it.
    dispatcher.add(command("bad_key_cmd", Runs::Task, inputs(),
                           [] { return CommandResult(nlohmann::ordered_json{{"\xc0", 1}}); }));
    dispatcher.add(command("fail_cmd", Runs::Task, inputs(),
                           [] { return CommandResult(std::unexpected(std::string("This album has no folder to open"))); }));

    auto raw = dispatch("raw_cmd", json::object());
    auto record = dispatch("record_cmd", json::object());
    auto bad_path = dispatch("bad_path_cmd", json::object());
    auto bad_key = dispatch("bad_key_cmd", json::object());
    auto fail = dispatch("fail_cmd", json::object());
    run_queued();

    ASSERT_EQ(raw->answers().size(), 1U);
    EXPECT_EQ(raw->answers()[0].kind, Kind::Raw);
    EXPECT_EQ(raw->answers()[0].bytes, (std::vector<std::uint8_t>{0, 255}));
    ASSERT_EQ(record->answers().size(), 1U);
    EXPECT_EQ(record->answers()[0].text, "{\"z\":null,\"a\":[\"/p/\xc3\xa9.jpg\",1.5]}");
    for (const auto& refused : {bad_path, bad_key}) {
        ASSERT_EQ(refused->answers().size(), 1U);
        EXPECT_EQ(refused->answers()[0].kind, Kind::Error);
        EXPECT_EQ(refused->answers()[0].text, "path contains invalid UTF-8 characters");
    }
    ASSERT_EQ(fail->answers().size(), 1U);
    EXPECT_EQ(fail->answers()[0].kind, Kind::Error);
    EXPECT_EQ(fail->answers()[0].text, "This album has no folder to open");
}

TEST_F(DispatcherFrame, ABodyThatThrowsIsAnsweredOnce) {
    // The lambda has no return statement, so without the written return type its result would be
    // void, which no overload of answer takes. The exception leaves the body and is caught in
    // Dispatcher::run, so run_queued does not see it.
    dispatcher.add(command("throw_cmd", Runs::Task, inputs(), []() -> CommandResult {
        throw std::runtime_error("out of range");
    }));
    auto thrown = dispatch("throw_cmd", json::object());
    run_queued();
    ASSERT_EQ(thrown->answers().size(), 1U);
    EXPECT_EQ(thrown->answers()[0].kind, Kind::Error);
    EXPECT_EQ(thrown->answers()[0].text, "out of range");
}

TEST_F(DispatcherFrame, ChannelsAreThePagesOwnByTheirId) {
    channels[7] = std::make_shared<vantro_test::RecordingChannel>();
    dispatcher.add(command("progress_cmd", Runs::Blocking, inputs(in::Channel{"onProgress"}),
                           [](app_lib::ProgressChannel& channel) {
                               channel.send("1");
                               channel.send("2");
                               return CommandResult(nlohmann::ordered_json(nullptr));
                           }));
    const std::string format = "expected a string in the `__CHANNEL__:ID` format";
    struct Case {
        json value;
        std::string shown;
    };
    // Only id 7 exists. The values fail for different reasons: no prefix, no digits, letters, a
    // trailing space, a minus sign, an unknown id, a prefix in lower case, and values that are not
    // strings. The refusal shows strings, the number and null as given, but an array only as
    // "sequence".
    for (const auto& c : std::vector<Case>{{"x", "x"},
                                           {"__CHANNEL__:", "__CHANNEL__:"},
                                           {"__CHANNEL__:abc", "__CHANNEL__:abc"},
                                           {"__CHANNEL__:7 ", "__CHANNEL__:7 "},
                                           {"__CHANNEL__:-7", "__CHANNEL__:-7"},
                                           {"__CHANNEL__:424242", "__CHANNEL__:424242"},
                                           {"__channel__:7", "__channel__:7"},
                                           {7, "7"},
                                           {nullptr, "null"},
                                           {json::array({"__CHANNEL__:7"}), "sequence"}}) {
        auto responder = dispatch("progress_cmd", {{"onProgress", c.value}});
        run_queued();
        ASSERT_EQ(responder->answers().size(), 1U);
        EXPECT_EQ(responder->answers()[0].text, "invalid channel value `" + c.shown + "`, " + format);
    }
    // The body would have sent "1" and "2", so an empty channel shows that it ran for none of
    // these values.
    EXPECT_THAT(channels[7]->messages(), IsEmpty());

    // A missing key gets the general refusal for arguments, whereas a null under that key gets the
    // channel's own text above. Both calls are queued first and then run together.
    auto missing = dispatch("progress_cmd", json::object());
    auto sent = dispatch("progress_cmd", {{"onProgress", "__CHANNEL__:7"}});
    run_queued();
    EXPECT_EQ(missing->answers()[0].text,
              "invalid args `onProgress` for command `progress_cmd`: command progress_cmd missing required key "
              "onProgress");
    ASSERT_EQ(sent->answers().size(), 1U);
    EXPECT_EQ(sent->answers()[0].text, "null");
    EXPECT_THAT(channels[7]->messages(), ElementsAre("1", "2"));
}

TEST_F(DispatcherFrame, InputsAreReadInTheirOrderAndLaterOnesNotAtAll) {
    int bodies = 0;
    // The state stands between the page's arguments on purpose. This fixture manages no states, so
    // reading stops there at the latest and the body cannot run.
    dispatcher.add(command("ordered_cmd", Runs::Task,
                           inputs(in::Integer{"first"}, in::Texts{"second"}, in::Dao{}, in::Flag{"third"}),
                           [&](std::int64_t, const std::vector<std::string>&, const vantro_core::db::front_dao::Dao&,
                               bool) {
                               ++bodies;
                               return CommandResult(nlohmann::ordered_json(nullptr));
                           }));
    struct Case {
        json args;
        std::string expected;
    };
    // Each case gets one input further than the one before. The first also has a bad `second`,
    // which goes unmentioned; the last has a bad `third`, but the missing db is met first.
    for (const auto& c : std::vector<Case>{
             {{{"first", 1.5}, {"second", 1}},
              "invalid args `first` for command `ordered_cmd`: invalid type: floating point `1.5`, expected i64"},
             {{{"first", 1}, {"second", {"a", 2}}},
              "invalid args `second` for command `ordered_cmd`: invalid type: integer `2`, expected a string"},
             {{{"first", 1}, {"second", {"a"}}, {"third", "no"}},
              "state not managed for field `db` on command `ordered_cmd`. You must call `.manage()` before using "
              "this command"}}) {
        auto responder = dispatch("ordered_cmd", c.args);
        run_queued();
        ASSERT_EQ(responder->answers().size(), 1U);
        EXPECT_EQ(responder->answers()[0].text, c.expected);
    }
    EXPECT_EQ(bodies, 0);
}

struct DispatcherWindows : CommandRig, ::testing::Test {};

// The label `main` is taken from the start, while `viewer` is taken only because the first call
// opened it. The list at the end holds just these two windows, so the refused calls opened
// nothing.
TEST_F(DispatcherWindows, ANewWindowOpensInlineAndALabelInUseIsRefused) {
    EXPECT_EQ(ok("create_new_window", {{"url", "index.html#/viewer"}, {"label", "viewer"}}), "null");
    EXPECT_EQ(refused("create_new_window", {{"url", "other.html"}, {"label", "main"}}),
              "a window with label `main` already exists");
    EXPECT_EQ(refused("create_new_window", {{"url", "other.html"}, {"label", "viewer"}}),
              "a window with label `viewer` already exists");
    using Window = vantro_test::RecordingAppHandle::Window;
    EXPECT_THAT(app.windows(),
                ElementsAre(Window{"main", "index.html"}, Window{"viewer", "index.html#/viewer"}));
    EXPECT_THAT(spawned, IsEmpty());  // both inline
}

TEST_F(DispatcherWindows, RevealLogsAnswersOnceTheFileManagerHasAndReadLogsRunsAsATask) {
    // The log folder is looked up under XDG_DATA_HOME, so this keeps the test within its own
    // directory.
    vantro_test::db::ScopedEnv data_home("XDG_DATA_HOME", (dir / "xdg").string());
    const auto logs = dir / "xdg" / "com.vantro.desktop" / "logs";
    std::filesystem::create_directories(logs);
    // The reveal stays pending until release_reveals, which makes visible that the command returns
    // first and answers later through its responder.
    app.hold_reveals = true;

    auto revealing = dispatch("reveal_logs", json::object());
    ASSERT_NE(revealing, nullptr);
    EXPECT_THAT(spawned, IsEmpty());
    EXPECT_THAT(revealing->answers(), IsEmpty());  // the main thread did not wait
    // Only the folder exists at this point; the log file is written further down. The reveal still
    // names the file.
    EXPECT_THAT(app.revealed(), ElementsAre(logs / "Vantro.log"));
    app.release_reveals();
    ASSERT_EQ(revealing->answers().size(), 1U);
    EXPECT_EQ(revealing->answers()[0].text, "null");

    // The temporary stream closes at the end of this statement, so the text is in the file before
    // read_logs runs. The two line endings differ to show that neither "\r" nor an empty last line
    // ends up in the answer.
    std::ofstream(logs / "Vantro.log") << "one\ntwo\r\n";
    EXPECT_EQ(ok("read_logs"), R"(["one","two"])");
    EXPECT_THAT(spawned, ElementsAre("task"));

    // With the folder gone the reveal fails at once; error 2 is ENOENT, no such file or directory.
    std::filesystem::remove_all(logs);
    EXPECT_THAT(refused("reveal_logs"), ::testing::HasSubstr("(os error 2)"));
}

}  // namespace
}  // namespace dispatcher_test

namespace dispatcher_runtime_test {
namespace {

using nlohmann::json;

struct DispatcherOnTheRuntime : vantro_test::CommandRig, ::testing::Test {};

TEST_F(DispatcherOnTheRuntime, CallsOutliveDispatchAndRunSideBySide) {
    // This dispatcher has its own table and uses the real runtime, in place of the rig's spawner
    // that the other tests go through.
    app_lib::commands::Dispatcher threaded(app, [this] { return states; }, app_lib::commands::Spawner::app_runtime());
    app_lib::commands::register_program_commands(threaded);
    std::vector<std::shared_ptr<vantro_test::RecordingResponder>> responders;
    for (int i = 0; i < 16; ++i) {
        auto responder = std::make_shared<vantro_test::RecordingResponder>();
        app_lib::Invocation invocation{.name = "create_album",
                                       .args = {{"name", "album " + std::to_string(i)}},
                                       .window = "main",
                                       .responder = responder,
                                       .channel = {}};
        ASSERT_TRUE(threaded.dispatch(invocation));
        responders.push_back(std::move(responder));
    }
    // The answers come from other threads, so the test polls for them. The deadline keeps a lost
    // answer from hanging the run and also bounds the wait at the end, 20 seconds for both
    // together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto all_answered = [&] {
        return std::ranges::all_of(responders, [](const auto& r) { return !r->answers().empty(); });
    };
    while (!all_answered() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::set<std::string> ids;
    for (const auto& responder : responders) {
        const auto answers = responder->answers();
        ASSERT_EQ(answers.size(), 1U);
        ASSERT_EQ(answers[0].kind, vantro_test::RecordingResponder::Kind::Json) << answers[0].text;
        ids.insert(answers[0].text);
    }
    // The answers are the ids of the new albums. Sixteen different texts and sixteen rows show
    // that calls running side by side neither shared an id nor lost an album.
    EXPECT_EQ(ids.size(), 16U);
    EXPECT_EQ(vantro_test::db::value(dao.conn, "select count(*) from albums where mode = 'filesystem'"), "16");
    // The tasks return after answering: let them end before the dispatcher goes.
    while (std::chrono::steady_clock::now() < deadline) {
        const auto stats = app_lib::runtime::app_runtime().stats();
        // An empty queue alone is not enough, since a thread may still be inside its last job; all
        // task threads must be idle as well.
        if (stats.queued_tasks == 0 && stats.idle_task_threads == stats.task_threads) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace
}  // namespace dispatcher_runtime_test
