/*
 * Small tables of commands, events and services are turned into TypeScript text by bridge_files,
 * and the tests search that text for exact fragments, spaces and semicolons included. The records
 * at the top get their page shape from specialisations of Value and Alternative, which must be
 * declared before a table names those records. files() runs the generator for one table and hands
 * both texts on; the drift tests compare two such texts, or one with an edited copy, through
 * drifted_parts. The last test takes the program's own tables instead and checks each command
 * against its page_calls flag.
 */
#include "app/bridge_gen/bindings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

// Records of the tests' own, described as the program's are.
namespace bindings_test_records {
struct Thing {
    std::int64_t id = 0;
    std::optional<std::string> name;
};
struct Pin {
    std::int64_t at = 0;
};
struct Label {
    std::string text;
};
// The variant gets no key called kind on the page: the tag of the held alternative goes under
// "type" and its fields stand beside author, as in `{ author: number } & { type: "pin"; at: number
// }`.
struct Note {
    std::int64_t author = 0;
    std::variant<Pin, Label> kind;
};
struct Filters {
    bool archive = false;
    std::optional<std::int64_t> owner;
};
// Has no members because no value of it is used: it is the key that selects Value<MoodOf>, whose
// form is called Mood on the page.
struct MoodOf {};
}  // namespace bindings_test_records

namespace vantro_core::json::form {
namespace records = bindings_test_records;
// The specialisation passes itself to its base Record, so the base can reach the name, doc and
// fields given here. The order of fields is the order of the keys in the interface: id, then name.
template <>
struct Value<records::Thing> : Record<records::Thing, Value<records::Thing>> {
    static constexpr std::string_view name = "Thing";
    static constexpr std::string_view doc = "One thing.";
    static constexpr auto fields = std::tuple{field("id", &records::Thing::id), field("name", &records::Thing::name)};
};
// An alternative has a tag but no name, so it is written inside the union of the record that holds
// it rather than as an interface to import.
template <>
struct Alternative<records::Pin> {
    static constexpr std::string_view tag = "pin";
    static constexpr auto fields = std::tuple{field("at", &records::Pin::at)};
};
template <>
struct Alternative<records::Label> {
    static constexpr std::string_view tag = "label";
    static constexpr auto fields = std::tuple{field("text", &records::Label::text)};
};
template <>
struct Value<records::Note> : Record<records::Note, Value<records::Note>> {
    static constexpr std::string_view name = "Note";
    static constexpr std::string_view doc = "";
    static constexpr auto fields =
        std::tuple{field("author", &records::Note::author), alternatives("type", &records::Note::kind)};
};
template <>
struct Value<records::Filters> : Record<records::Filters, Value<records::Filters>> {
    static constexpr std::string_view name = "Filters";
    static constexpr std::string_view doc = "";
    // Lets the page leave optional keys out: owner becomes `owner?: number | null`, while name in
    // Thing, which lacks this flag, becomes `name: string | null` and must be present.
    static constexpr bool arguments = true;
    static constexpr auto fields =
        std::tuple{field("archive", &records::Filters::archive), field("owner", &records::Filters::owner)};
};
template <>
struct Value<records::MoodOf> : Alias<Value<records::MoodOf>> {
    static constexpr std::string_view name = "Mood";
    static constexpr std::string_view doc = "";
    static constexpr std::array<std::string_view, 2> texts{"calm", "busy"};
    // Must follow texts, which its initialiser reads. The two texts become the union `"calm" |
    // "busy"`.
    static constexpr Type aliased = literals(texts);
};
}  // namespace vantro_core::json::form

namespace bindings_test {
namespace {

namespace records = bindings_test_records;
namespace pc = app_lib::page_contract;
using app_lib::bridge_gen::BridgeFiles;
using app_lib::bridge_gen::drifted_parts;
using app_lib::bridge_gen::function_name;
using app_lib::bridge_gen::type_text;
using pc::answers;
using pc::CommandSpec;
using pc::Runs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The second name is no TypeScript identifier, so its key in PageEvents has to be quoted. Neither
// payload reaches a named form, so these events add nothing to the imports of a test that uses
// them by default.
const std::vector<pc::PageEventInfo> two_events = {
    {"thing_changed", answers<std::nullptr_t>},
    {"deep-link://new-url", answers<std::vector<std::string>>},
};
const std::vector<pc::ServiceSpec> one_service = {{"plugin:path|dirname", answers<std::string>}};

// ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded and two
// empty texts are returned, on which the caller's searches then fail too. made.error() is
// evaluated only when the check fails, as it must not be called on a result that holds a value.
BridgeFiles files(const std::vector<CommandSpec>& table, const std::vector<pc::PageEventInfo>& events = two_events) {
    auto made = app_lib::bridge_gen::bridge_files(table, events, one_service);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made.value_or(BridgeFiles{});
}

TEST(BridgeBindings, EachInputKindHasItsPageType) {
    struct Case {
        CommandSpec spec;
        std::string signature;
    };
    // Inputs from dao, app, client and reply leave no trace in the signature: get_thing has two of
    // them and no page argument, so it takes no parameter and sends `{}`, while set_thing sends
    // args with albumId and name. The first two cases hold the whole function, the others just the
    // signature.
    const Case cases[] = {
        {pc::command("get_thing", Runs::Task, {pc::dao(), pc::app()}, answers<records::Thing>),
         "export function getThing(): Promise<Thing> {\n  return invoke<Thing>(\"get_thing\", {});\n}"},
        {pc::command("set_thing", Runs::Task, {pc::client(), pc::integer("albumId"), pc::text("name")},
                     answers<std::nullptr_t>),
         "export function setThing(args: { albumId: number; name: string }): Promise<null> {\n"
         "  return invoke<null>(\"set_thing\", args);\n}"},
        {pc::command("make_thing", Runs::Task, {pc::optional_integer("organisationId"), pc::flag("on")},
                     answers<std::int64_t>),
         "makeThing(args: { organisationId?: number | null; on: boolean }): Promise<number>"},
        {pc::command("read_path", Runs::Task, {pc::path("path"), pc::texts("names"), pc::integers("ids")},
                     answers<vantro_core::json::form::RawBytes>),
         "readPath(args: { path: string; names: string[]; ids: number[] }): Promise<ArrayBuffer>"},
        {pc::command("save_filters", Runs::Inline, {pc::record<records::Filters>("filters"), pc::reply()},
                     answers<std::optional<std::string>>),
         "saveFilters(args: { filters: Filters }): Promise<string | null>"},
        {pc::command("import_things", Runs::Blocking, {pc::text("root"), pc::channel<std::uint64_t>("onProgress")},
                     answers<std::vector<records::Thing>>),
         "importThings(args: { root: string; onProgress: Channel<number> }): Promise<Thing[]>"},
        {pc::command("set_mood", Runs::Task, {pc::text_of<records::MoodOf>("mood")}, answers<std::nullptr_t>),
         "setMood(args: { mood: Mood }): Promise<null>"},
    };
    for (const Case& each : cases) {
        // The table holds this one command, so a match cannot come from another case's function.
        EXPECT_THAT(files({each.spec}).commands, HasSubstr(each.signature)) << each.spec.name;
    }
}

TEST(BridgeBindings, TypesAreWrittenAsThePageNamesThem) {
    namespace form = vantro_core::json::form;
    // The parentheses carry meaning: `[]` binds tighter than `|`, so `string | null[]` would be a
    // string or an array of nulls. The next two types put the array inside the union and need
    // none.
    EXPECT_EQ(type_text(answers<std::vector<std::optional<std::string>>>), "(string | null)[]");
    EXPECT_EQ(type_text(answers<std::optional<std::vector<std::string>>>), "string[] | null");
    EXPECT_EQ(type_text(answers<std::variant<std::string, std::vector<std::int64_t>>>), "string | number[]");
    EXPECT_EQ(type_text(form::literals(form::Value<records::MoodOf>::texts)), "\"calm\" | \"busy\"");
    EXPECT_EQ(type_text(answers<std::vector<records::Note>>), "Note[]");
}

TEST(BridgeBindings, FormsAreWrittenFromTheirTables) {
    const BridgeFiles made =
        files({pc::command("list_notes", Runs::Task, {pc::record<records::Filters>("filters")},
                           answers<std::vector<records::Note>>),
               pc::command("get_thing", Runs::Task, {pc::text_of<records::MoodOf>("mood")}, answers<records::Thing>)});
    EXPECT_THAT(made.forms, HasSubstr("\n// form: Thing\n/** One thing. */\nexport interface Thing {\n  id: number;\n"
                                      "  name: string | null;\n}\n"));
    // An argument record's optional key may be left out.
    EXPECT_THAT(made.forms,
                HasSubstr("export interface Filters {\n  archive: boolean;\n  owner?: number | null;\n}\n"));
    // A union cannot be part of an interface, so a tagged record is an intersection of its plain
    // fields with one member per alternative, in the variant's order.
    EXPECT_THAT(made.forms,
                HasSubstr("export type Note = {\n  author: number;\n} & (\n  | { type: \"pin\"; at: number }\n"
                          "  | { type: \"label\"; text: string }\n);\n"));
    EXPECT_THAT(made.forms, HasSubstr("\n// form: Mood\nexport type Mood = \"calm\" | \"busy\";\n"));
    // In byte order of their names.
    EXPECT_LT(made.forms.find("form: Filters"), made.forms.find("form: Mood"));
    // A name missing on the left would give npos and fail the comparison; Mood and Thing, on the
    // right, were already found above.
    EXPECT_LT(made.forms.find("form: Note"), made.forms.find("form: Thing"));
}

// Thing is reached through the event alone, Filters through an argument and Note through an
// answer, so the import list shows that all three routes are followed.
TEST(BridgeBindings, ImportsTheFormsItNamesAndListsEventsCommandsAndServices) {
    const std::vector<pc::PageEventInfo> events = {{"thing_changed", answers<records::Thing>},
                                                   {"deep-link://new-url", answers<std::vector<std::string>>}};
    const std::string text = files({pc::command("list_notes", Runs::Task, {pc::record<records::Filters>("filters")},
                                                answers<std::vector<records::Note>>),
                                    pc::command("import_things", Runs::Task, {pc::channel<std::uint64_t>("onProgress")},
                                                answers<vantro_core::json::form::RawBytes>)},
                                   events)
                                 .commands;
    EXPECT_THAT(text, HasSubstr("import { invoke } from \"./invoke\";\nimport type { Channel } from \"./types\";\n"));
    EXPECT_THAT(text, HasSubstr("import type {\n  Filters,\n  Note,\n  Thing,\n} from \"./forms\";\n"));
    EXPECT_THAT(text, HasSubstr("export interface PageEvents {\n  thing_changed: Thing;\n"
                                "  \"deep-link://new-url\": string[];\n}\n"));
    // The map keeps the table's order and the command's own name, not the camelCase one of its
    // function.
    EXPECT_THAT(text,
                HasSubstr("export interface Commands {\n"
                          "  list_notes: { args: { filters: Filters }; answer: Note[] };\n"
                          "  import_things: { args: { onProgress: Channel<number> }; answer: ArrayBuffer };\n}\n"));
    EXPECT_THAT(text, HasSubstr("export interface ServiceAnswers {\n  \"plugin:path|dirname\": string;\n}\n"));
}

TEST(BridgeBindings, TwoFormsOfOneNameAreAFaultOfTheTables) {
    const vantro_core::json::form::FormInfo other{.name = "Thing"};
    // A static local can be named in a lambda without being captured, which the empty capture list
    // below requires.
    static const vantro_core::json::form::FormInfo* named = &other;
    const vantro_core::json::form::Type twin{
        .kind = vantro_core::json::form::Kind::Named,
        .form = []() -> const vantro_core::json::form::FormInfo& { return *named; }};
    // get_thing reaches the form of the record Thing and get_twin reaches `other`, a separate
    // FormInfo of the same name. One file cannot declare both, so no text is returned.
    auto made =
        app_lib::bridge_gen::bridge_files(std::vector{pc::command("get_thing", Runs::Task, {}, answers<records::Thing>),
                                                      pc::command("get_twin", Runs::Task, {}, twin)},
                                          two_events, one_service);
    // Stops the test here on success, since error() may be read only when the result holds no
    // value.
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "two forms are named `Thing`");
}

TEST(BridgeBindings, DriftNamesThePartsThatDiffer) {
    // Two switches vary the table: what get_thing answers, and whether set_thing stands between
    // the other two. With set_thing in the middle, its removal also shows that the parts after it
    // are still matched by name.
    auto table = [](bool thing_answers_text, bool with_other) {
        std::vector<CommandSpec> made;
        made.push_back(thing_answers_text ? pc::command("get_thing", Runs::Task, {pc::dao()}, answers<std::string>)
                                          : pc::command("get_thing", Runs::Task, {pc::dao()}, answers<records::Thing>));
        if (with_other)
            made.push_back(pc::command("set_thing", Runs::Task, {pc::integer("albumId")}, answers<std::nullptr_t>));
        made.push_back(pc::command("get_count", Runs::Task, {pc::dao()}, answers<std::int64_t>));
        return made;
    };
    // The reference for the comparisons below. ElementsAre fixes the order of the names too:
    // commands first, then the map, and the header last. Adding or dropping set_thing leaves the
    // header alike because it uses no named form.
    const std::string current = files(table(false, true)).commands;
    EXPECT_THAT(drifted_parts(current, current), IsEmpty());
    // The answer of one command changed (and with it the forms imported).
    EXPECT_THAT(drifted_parts(files(table(true, true)).commands, current),
                ElementsAre("get_thing", "the command map", "the header"));
    // A command added to the table, or one the file still has after it left.
    EXPECT_THAT(drifted_parts(current, files(table(false, false)).commands),
                ElementsAre("set_thing", "the command map"));
    EXPECT_THAT(
        drifted_parts(files(table(false, true), {{"thing_changed", answers<std::nullptr_t>}}).commands, current),
        ElementsAre("the page events"));
    // A hand edit inside one function.
    std::string edited = current;
    // 15 is the length of `"get_count", {}`, quotes included. The map writes the name without
    // quotes, so the edit falls inside the function and the map is not reported. Were the text not
    // found, replace would throw.
    edited.replace(edited.find("\"get_count\", {}"), 15, "\"get_count\", {x: 1}");
    EXPECT_THAT(drifted_parts(current, edited), ElementsAre("get_count"));
}

// A field the program's table gained, which the committed forms lack: the
// check names the form.
TEST(BridgeBindings, DriftNamesTheFormThatGainedAField) {
    const std::string forms = files({pc::command("get_thing", Runs::Task, {}, answers<records::Thing>),
                                     pc::command("list_notes", Runs::Task, {}, answers<std::vector<records::Note>>)})
                                  .forms;
    std::string lagging = forms;
    const std::string name_line = "  name: string | null;\n";
    // Note comes first in the file but has no such line, so the first match is the one in Thing.
    // The erased text includes its line break, so no blank line is left behind.
    lagging.erase(lagging.find(name_line), name_line.size());
    EXPECT_THAT(drifted_parts(forms, lagging), ElementsAre("Thing"));
}

TEST(BridgeBindings, FunctionNamesAreCamelCase) {
    EXPECT_EQ(function_name("list_albums"), "listAlbums");
    EXPECT_EQ(function_name("schedule_download_best_resolution_for_all_files"),
              "scheduleDownloadBestResolutionForAllFiles");
    // Without an underscore there is no letter to raise, and the name stays as it is.
    EXPECT_EQ(function_name("join"), "join");
}

// Every command of the program's table that the page calls has its function
// and its entry in the command map, no two share a function; the two the
// page must never call have neither.
TEST(ProgramBindings, EveryCommandOfThePageIsTyped) {
    auto made = app_lib::bridge_gen::bridge_files(pc::page_commands, pc::page_events, pc::page_services);
    ASSERT_TRUE(made.has_value()) << made.error();
    std::set<std::string> functions;
    std::vector<std::string_view> not_the_page;
    for (const CommandSpec& each : pc::page_commands) {
        // insert reports false for a name already present, so the message names the second of two
        // commands that share a function. Commands the page does not call are held to this as
        // well.
        EXPECT_TRUE(functions.insert(function_name(each.name)).second) << each.name;
        // The line breaks at both ends make the match exact: a search for `get_thing` cannot be
        // satisfied by `get_thing_list`. The map entry gets the same from its indent and the
        // colon.
        const std::string opening = "\n// command: " + std::string(each.name) + "\n";
        const std::string map_entry = "\n  " + std::string(each.name) + ": {";
        if (each.page_calls) {
            EXPECT_THAT(made->commands, HasSubstr(opening + "export function " + function_name(each.name) + "("))
                << each.name;
            EXPECT_THAT(made->commands, HasSubstr(map_entry)) << each.name;
        } else {
            EXPECT_THAT(made->commands, Not(HasSubstr(opening)));
            EXPECT_THAT(made->commands, Not(HasSubstr(map_entry)));
            not_the_page.push_back(each.name);
        }
    }
    EXPECT_EQ(functions.size(), pc::page_commands.size());
    // Order does not matter here, but the set does: clearing page_calls on another command fails
    // this check until its name is listed.
    EXPECT_THAT(not_the_page, ::testing::UnorderedElementsAre("refresh_account_info", "create_new_window"));
}

}  // namespace
}  // namespace bindings_test
