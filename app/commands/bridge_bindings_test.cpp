/*
 * Pins the TypeScript text that typescript_bindings writes from a command table, mostly with small
 * made-up tables. The entry helper makes one table row from a name, an answer form and a tuple of
 * inputs, and bindings turns a whole table into text, which the tests search for expected pieces.
 * Other tests check the error for a missing form, the parts that drifted_parts names when two
 * texts differ, and the camelCase names. The ProgramBindings fixture runs the generator over the
 * program's own table and events instead.
 */
#include "app/commands/bridge_bindings.hpp"

#include "tests/support/command_rig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace bridge_bindings_test {
namespace {

using app_lib::commands::answers;
using app_lib::commands::command;
using app_lib::commands::CommandEntry;
using app_lib::commands::CommandResult;
using app_lib::commands::drifted_parts;
using app_lib::commands::function_name;
using app_lib::commands::inputs;
using app_lib::commands::Runs;
using app_lib::commands::typescript_bindings;
using app_lib::event_bridge::PageEvent;
namespace in = app_lib::commands::input;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The body given to every made-up entry. The tests only turn entries into text and never dispatch
// them, so its answer is not looked at.
CommandResult nothing() { return nlohmann::ordered_json(nullptr); }

// The generic lambda accepts whatever values the inputs yield, so one helper serves every
// combination of inputs. The answer form is set afterwards because command() is not given it.
template <typename... Inputs>
CommandEntry entry(std::string name, std::string_view form, std::tuple<Inputs...> of) {
    CommandEntry made = command(std::move(name), Runs::Task, std::move(of), [](const auto&...) { return nothing(); });
    made.answers = form;
    return made;
}

// One name is a plain identifier and the other is not, so the generated event list needs both an
// unquoted and a quoted key.
const std::vector<PageEvent> two_events = {{"thing_changed", "null"}, {"deep-link://new-url", "string[]"}};

// A failed generation is reported without ending the test, and the empty text then fails the
// caller's own checks. The streamed error() is evaluated only on failure, when there is an error
// to read.
std::string bindings(const std::vector<CommandEntry>& table, const std::vector<PageEvent>& events = two_events) {
    auto text = typescript_bindings(table, events);
    EXPECT_TRUE(text.has_value()) << text.error();
    return text.value_or("");
}

TEST(BridgeBindings, EachInputKindHasItsPageType) {
    struct Case {
        CommandEntry entry;
        std::string signature;
    };
    // The first two rows pin the whole function down to its closing brace; the later ones pin only
    // the signature.
    std::vector<Case> cases;
    // States and the application handle are not page arguments, so the function takes no parameter
    // and sends an empty object.
    cases.push_back({entry("get_thing", "Thing", inputs(in::Dao{}, in::App{})),
                     "export function getThing(): Promise<Thing> {\n  return invoke<Thing>(\"get_thing\", {});\n}"});
    cases.push_back({entry("set_thing", "null", inputs(in::Client{}, in::Integer{"albumId"}, in::Text{"name"})),
                     "export function setThing(args: { albumId: number; name: string }): Promise<null> {\n"
                     "  return invoke<null>(\"set_thing\", args);\n}"});
    // An optional integer may be left out or be null, hence both the question mark and the null in
    // its type.
    cases.push_back({entry("make_thing", "number", inputs(in::OptionalInteger{"organisationId"}, in::Flag{"on"})),
                     "makeThing(args: { organisationId?: number | null; on: boolean }): Promise<number>"});
    cases.push_back({entry("read_path", "ArrayBuffer", inputs(in::Path{"path"}, in::Texts{"names"}, in::Integers{"ids"})),
                     "readPath(args: { path: string; names: string[]; ids: number[] }): Promise<ArrayBuffer>"});
    // The Reply input leaves no trace in the argument object.
    cases.push_back({entry("save_filters", "string | null",
                           inputs(in::Record<int>{"filters", nullptr, "{}", "Filters"}, in::Reply{})),
                     "saveFilters(args: { filters: Filters }): Promise<string | null>"});
    cases.push_back({entry("import_things", "ImportResult",
                           inputs(in::Text{"root"}, in::Channel{"onProgress", "ImportProgress"})),
                     "importThings(args: { root: string; onProgress: Channel<ImportProgress> }): Promise<ImportResult>"});
    for (auto& each : cases) {
        // Copied first, because the entry is moved away before a failure message would need its
        // name.
        const std::string name = each.entry.name;
        EXPECT_THAT(bindings({std::move(each.entry)}), HasSubstr(each.signature)) << name;
    }
}

TEST(BridgeBindings, ImportsTheFormsItNamesAndListsTheEvents) {
    std::vector<CommandEntry> table;
    table.push_back(entry("list_things", "Thing[]", inputs(in::Record<int>{"filters", nullptr, "{}", "Filters"})));
    table.push_back(entry("read_bytes", "ArrayBuffer", inputs(in::Channel{"onProgress", "Progress"})));
    const std::vector<PageEvent> events = {{"thing_changed", "ThingChanged"}, {"deep-link://new-url", "string[]"}};
    const std::string text = bindings(table, events);
    EXPECT_THAT(text, HasSubstr("import { invoke } from \"./invoke\";\nimport type { Channel } from \"./types\";\n"));
    // One name comes from each source: a record, a channel, an answer and an event. Thing[] is
    // imported as Thing, string[] and ArrayBuffer are not imported, and the names are sorted.
    EXPECT_THAT(text, HasSubstr("import type {\n  Filters,\n  Progress,\n  Thing,\n  ThingChanged,\n} from \"./forms\";\n"));
    EXPECT_THAT(text, HasSubstr("export interface PageEvents {\n  thing_changed: ThingChanged;\n"
                                "  \"deep-link://new-url\": string[];\n}\n"));
}

TEST(BridgeBindings, AnEntryWithoutItsFormsIsAFaultOfTheTable) {
    std::vector<CommandEntry> no_answer;
    no_answer.push_back(entry("get_thing", "", inputs(in::Dao{})));
    EXPECT_EQ(typescript_bindings(no_answer, two_events).error(), "the command `get_thing` has no answer form");
    std::vector<CommandEntry> no_record_form;
    // The answer form is given here, so the record's missing form is the only fault left to
    // report.
    no_record_form.push_back(entry("save_thing", "null", inputs(in::Record<int>{"settings", nullptr, "{}"})));
    EXPECT_EQ(typescript_bindings(no_record_form, two_events).error(),
              "the command `save_thing`: the record `settings` has no form");
    std::vector<CommandEntry> no_channel_form;
    no_channel_form.push_back(entry("import_things", "null", inputs(in::Channel{"onProgress"})));
    EXPECT_EQ(typescript_bindings(no_channel_form, two_events).error(),
              "the command `import_things`: the channel `onProgress` has no form");
}

TEST(BridgeBindings, DriftNamesTheCommandsThatDiffer) {
    // The optional command sits between the other two, so leaving it out moves get_count without
    // changing it, and get_count must not be reported.
    auto table = [](std::string_view thing_form, bool with_other) {
        std::vector<CommandEntry> made;
        made.push_back(entry("get_thing", thing_form, inputs(in::Dao{})));
        if (with_other) made.push_back(entry("set_thing", "null", inputs(in::Integer{"albumId"})));
        made.push_back(entry("get_count", "number", inputs(in::Dao{})));
        return made;
    };
    const std::string current = bindings(table("Thing", true));
    EXPECT_THAT(drifted_parts(current, current), IsEmpty());
    // The answer of one command changed (and with it the forms imported).
    EXPECT_THAT(drifted_parts(bindings(table("string", true)), current), ElementsAre("get_thing", "the header"));
    // A command added to the table, or one the file still has after it left.
    EXPECT_THAT(drifted_parts(current, bindings(table("Thing", false))), ElementsAre("set_thing"));
    // Neither null nor number needs an import, so adding or removing set_thing leaves the header
    // alone.
    EXPECT_THAT(drifted_parts(bindings(table("Thing", false)), current), ElementsAre("set_thing"));
    EXPECT_THAT(drifted_parts(bindings(table("Thing", true), {{"thing_changed", "null"}}), current),
                ElementsAre("the page events"));
    // A hand edit inside one function.
    std::string edited = current;
    // 15 is the length of the searched text: 11 for the quoted name, 2 for the comma and space, 2
    // for the braces.
    edited.replace(edited.find("\"get_count\", {}"), 15, "\"get_count\", {x: 1}");
    EXPECT_THAT(drifted_parts(current, edited), ElementsAre("get_count"));
}

TEST(BridgeBindings, FunctionNamesAreCamelCase) {
    EXPECT_EQ(function_name("list_albums"), "listAlbums");
    EXPECT_EQ(function_name("schedule_download_best_resolution_for_all_files"),
              "scheduleDownloadBestResolutionForAllFiles");
    EXPECT_EQ(function_name("join"), "join");
}

struct ProgramBindings : vantro_test::CommandRig, ::testing::Test {};

// Every command of the program's table that the page calls has its forms,
// and no two of them share a page function; the two the page must never
// call have none.
TEST_F(ProgramBindings, EveryCommandOfThePageIsTyped) {
    auto text = typescript_bindings(dispatcher.entries(), app_lib::event_bridge::page_events);
    // Must end the test on failure, since the text is dereferenced below.
    ASSERT_TRUE(text.has_value()) << text.error();
    std::set<std::string> names;
    std::vector<std::string> not_the_page;
    for (const CommandEntry& each : dispatcher.entries()) {
        EXPECT_TRUE(names.insert(function_name(each.name)).second) << each.name;
        // The line breaks on both sides make the whole line match; otherwise "join" would also be
        // found in "join_organisation_album".
        const std::string opening = "\n// command: " + each.name + "\n";
        if (each.page_calls) {
            EXPECT_THAT(*text, HasSubstr(opening + "export function " + function_name(each.name) + "(")) << each.name;
        } else {
            EXPECT_THAT(*text, Not(HasSubstr(opening)));
            not_the_page.push_back(each.name);
        }
    }
    EXPECT_EQ(names.size(), app_lib::commands::program_command_names.size());
    EXPECT_THAT(not_the_page, ::testing::UnorderedElementsAre("refresh_account_info", "create_new_window"));
}

TEST(BridgeBindings, ACommandThePageNeverCallsHasNoFunction) {
    std::vector<CommandEntry> table;
    table.push_back(entry("get_thing", "Thing", inputs(in::Dao{})));
    // The empty answer form would be a fault for a command the page calls; here generation must
    // still succeed, so skipped entries are not checked for forms.
    table.push_back(entry("open_window", "", inputs(in::Text{"url"})));
    table.back().page_calls = false;
    const std::string text = bindings(table);
    EXPECT_THAT(text, HasSubstr("getThing"));
    EXPECT_THAT(text, Not(HasSubstr("open_window")));
    EXPECT_THAT(text, Not(HasSubstr("openWindow")));
}

}  // namespace
}  // namespace bridge_bindings_test
