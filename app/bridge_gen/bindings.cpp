#include "app/bridge_gen/bindings.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

namespace app_lib::bridge_gen {

namespace {

namespace form = vantro_core::json::form;
using page_contract::CommandSpec;
using page_contract::InputKind;
using page_contract::InputSpec;

// Every part of a file after its header opens with one of these lines, so
// that drifted_parts can tell the parts apart in any version of the file.
constexpr std::string_view command_marker = "// command: ";
constexpr std::string_view form_marker = "// form: ";
constexpr std::string_view events_marker = "// The page events";
constexpr std::string_view map_marker = "// The commands by name";
constexpr std::string_view services_marker = "// The services the bridge calls";
constexpr std::size_t max_line = 120;

constexpr std::string_view commands_header =
    "// Generated from the program's command table (app/page_contract/commands.hpp),\n"
    "// its page events (app/page_contract/events.hpp) and the services the bridge\n"
    "// calls (app/page_contract/services.hpp) by vantro_bridge_gen; do not edit.\n"
    "// `make bindings` writes it again. The page calls the program only through\n"
    "// these functions.\n";

constexpr std::string_view forms_header =
    "// Generated from the tables of the program's JSON forms (core/json/form.hpp)\n"
    "// by vantro_bridge_gen; do not edit. `make bindings` writes it again. The\n"
    "// records the program and the page exchange, keys and kinds as the program\n"
    "// writes and reads them; the generated calls (commands.ts) name them, screens\n"
    "// import them from here.\n";

// The text of a property key: bare when it is an identifier, else quoted.
std::string property(std::string_view key) {
    const bool identifier = !key.empty() && std::isdigit(static_cast<unsigned char>(key.front())) == 0 &&
                            std::ranges::all_of(key, [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
                            });
    return identifier ? std::string(key) : fmt::format("\"{}\"", key);
}

std::string field_text(const form::FieldInfo& field) {
    return fmt::format("{}{}: {}", property(field.key), field.may_be_absent ? "?" : "", type_text(field.type));
}

// The page type of a page argument; empty for an input the program supplies.
std::string argument_type(const InputSpec& input) {
    if (input.type) {
        const std::string text = type_text(*input.type);
        return input.kind == InputKind::Channel ? fmt::format("Channel<{}>", text) : text;
    }
    switch (input.kind) {
        case InputKind::Integer: return "number";
        case InputKind::OptionalInteger: return "number | null";
        case InputKind::Text:
        case InputKind::Path: return "string";
        case InputKind::Flag: return "boolean";
        case InputKind::Texts: return "string[]";
        case InputKind::Integers: return "number[]";
        case InputKind::Record:
        case InputKind::Channel:
        case InputKind::State:
        case InputKind::App:
        case InputKind::Reply: return std::string();
    }
    return std::string();
}

// The command's page arguments, each "key: type".
std::vector<std::string> argument_fields(const CommandSpec& spec) {
    std::vector<std::string> fields;
    for (const InputSpec& input : spec.inputs()) {
        const std::string type = argument_type(input);
        if (type.empty()) continue;
        const bool optional = input.kind == InputKind::OptionalInteger;
        fields.push_back(fmt::format("{}{}: {}", property(input.key), optional ? "?" : "", type));
    }
    return fields;
}

bool takes_channel(const CommandSpec& spec) {
    return std::ranges::any_of(spec.inputs(), [](const InputSpec& input) { return input.kind == InputKind::Channel; });
}

std::string function_text(const CommandSpec& spec) {
    const std::string answer = type_text(spec.answer);
    const auto fields = argument_fields(spec);
    std::string text = fmt::format("\n{}{}\n", command_marker, spec.name);
    if (fields.empty()) {
        return text + fmt::format("export function {}(): Promise<{}> {{\n  return invoke<{}>(\"{}\", {{}});\n}}\n",
                                  function_name(spec.name), answer, answer, spec.name);
    }
    // One line while it fits in 120 characters, else one field a line.
    std::string opening = fmt::format("export function {}(args: {{ {} }}): Promise<{}> {{", function_name(spec.name),
                                      fmt::join(fields, "; "), answer);
    if (opening.size() > max_line) {
        opening = fmt::format("export function {}(args: {{\n  {};\n}}): Promise<{}> {{", function_name(spec.name),
                              fmt::join(fields, ";\n  "), answer);
    }
    return text + fmt::format("{}\n  return invoke<{}>(\"{}\", args);\n}}\n", opening, answer, spec.name);
}

// One entry of the command map.
std::string map_entry(const CommandSpec& spec) {
    const auto fields = argument_fields(spec);
    const std::string args =
        fields.empty() ? "Record<string, never>" : fmt::format("{{ {} }}", fmt::join(fields, "; "));
    const std::string answer = type_text(spec.answer);
    std::string line = fmt::format("  {}: {{ args: {}; answer: {} }};\n", property(spec.name), args, answer);
    if (line.size() <= max_line + 1) return line;
    return fmt::format("  {}: {{\n    args: {};\n    answer: {};\n  }};\n", property(spec.name), args, answer);
}

// An alternative of a tagged form as an object type.
std::string alternative_text(const form::FormInfo& form, const form::AlternativeInfo& alternative) {
    std::vector<std::string> fields{fmt::format("{}: \"{}\"", property(form.tag_key), alternative.tag)};
    for (const form::FieldInfo& field : alternative.fields) fields.push_back(field_text(field));
    return fmt::format("{{ {} }}", fmt::join(fields, "; "));
}

std::string form_text(const form::FormInfo& form) {
    std::string text = fmt::format("\n{}{}\n", form_marker, form.name);
    if (!form.doc.empty()) text += fmt::format("/** {} */\n", form.doc);
    if (form.alias) return text + fmt::format("export type {} = {};\n", form.name, type_text(*form.alias));
    std::string fields;
    for (const form::FieldInfo& field : form.fields) fields += fmt::format("  {};\n", field_text(field));
    if (form.tag_key.empty()) return text + fmt::format("export interface {} {{\n{}}}\n", form.name, fields);
    std::string alternatives;
    for (const form::AlternativeInfo& alternative : form.alternatives) {
        alternatives += fmt::format("\n  | {}", alternative_text(form, alternative));
    }
    if (form.fields.empty()) return text + fmt::format("export type {} ={};\n", form.name, alternatives);
    return text + fmt::format("export type {} = {{\n{}}} & ({}\n);\n", form.name, fields, alternatives);
}

// The names of the forms a type names itself (not through another form).
void named_forms(const form::Type& type, std::set<std::string_view>& names) {
    if (type.kind == form::Kind::Named) names.insert(type.form().name);
    if (type.element != nullptr) named_forms(*type.element, names);
    for (const form::Type& choice : type.choices) named_forms(choice, names);
}

// The named forms the types reach, by name; an error names a name that two
// forms share.
std::expected<std::map<std::string_view, const form::FormInfo*>, std::string> forms_of(
    std::span<const form::Type> types) {
    std::vector<const form::FormInfo*> reached;
    for (const form::Type& type : types) form::collect_forms(type, reached);
    std::map<std::string_view, const form::FormInfo*> by_name;
    for (const form::FormInfo* each : reached) {
        auto [at, added] = by_name.emplace(each->name, each);
        if (!added && at->second != each) return std::unexpected(fmt::format("two forms are named `{}`", each->name));
    }
    return by_name;
}

// The parts of a text of a file by name, each from its marker line to the
// next one.
std::map<std::string, std::string_view> parts_of(std::string_view text) {
    std::map<std::string, std::string_view> parts;
    std::string name = "the header";
    std::size_t start = 0;
    std::size_t line = 0;
    while (line < text.size()) {
        std::size_t end = text.find('\n', line);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view current = text.substr(line, end - line);
        while (!current.empty() && (current.back() == '\n' || current.back() == '\r')) current.remove_suffix(1);
        std::string next;
        if (current.starts_with(command_marker)) {
            next = std::string(current.substr(command_marker.size()));
        } else if (current.starts_with(form_marker)) {
            next = std::string(current.substr(form_marker.size()));
        } else if (current.starts_with(events_marker)) {
            next = "the page events";
        } else if (current.starts_with(map_marker)) {
            next = "the command map";
        } else if (current.starts_with(services_marker)) {
            next = "the service answers";
        }
        if (!next.empty()) {
            parts[name] = text.substr(start, line - start);
            name = std::move(next);
            start = line;
        }
        line = end;
    }
    parts[name] = text.substr(start);
    return parts;
}

}  // namespace

std::string type_text(const form::Type& type) {
    std::string text;
    switch (type.kind) {
        case form::Kind::Number: text = "number"; break;
        case form::Kind::String: text = "string"; break;
        case form::Kind::Boolean: text = "boolean"; break;
        case form::Kind::Null: return "null";
        case form::Kind::Bytes: text = "ArrayBuffer"; break;
        case form::Kind::Literals: {
            std::vector<std::string> quoted;
            for (std::string_view literal : type.literals) quoted.push_back(fmt::format("\"{}\"", literal));
            text = fmt::format("{}", fmt::join(quoted, " | "));
            break;
        }
        case form::Kind::Array: {
            const std::string element = type_text(*type.element);
            text = element.find(' ') == std::string::npos ? element + "[]" : fmt::format("({})[]", element);
            break;
        }
        case form::Kind::Tuple: {
            std::vector<std::string> elements(type.size, type_text(*type.element));
            text = fmt::format("[{}]", fmt::join(elements, ", "));
            break;
        }
        case form::Kind::Named: text = std::string(type.form().name); break;
        case form::Kind::OneOf: {
            std::vector<std::string> choices;
            for (const form::Type& choice : type.choices) choices.push_back(type_text(choice));
            text = fmt::format("{}", fmt::join(choices, " | "));
            break;
        }
    }
    return type.nullable ? text + " | null" : text;
}

std::string function_name(std::string_view command) {
    std::string name;
    bool upper = false;
    for (char c : command) {
        if (c == '_') {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

std::expected<BridgeFiles, std::string> bridge_files(std::span<const CommandSpec> commands,
                                                     std::span<const page_contract::PageEventInfo> events,
                                                     std::span<const page_contract::ServiceSpec> services) {
    std::vector<form::Type> types;
    std::set<std::string> functions;
    bool channels = false;
    std::string body;
    std::string map;
    for (const CommandSpec& spec : commands) {
        if (!spec.page_calls) continue;
        if (!functions.insert(function_name(spec.name)).second) {
            return std::unexpected(fmt::format("two commands have the function `{}`", function_name(spec.name)));
        }
        types.push_back(spec.answer);
        for (const InputSpec& input : spec.inputs()) {
            if (input.type) types.push_back(*input.type);
        }
        channels = channels || takes_channel(spec);
        body += function_text(spec);
        map += map_entry(spec);
    }
    body += fmt::format("\n{} and their payloads.\nexport interface PageEvents {{\n", events_marker);
    for (const page_contract::PageEventInfo& event : events) {
        types.push_back(event.payload);
        body += fmt::format("  {}: {};\n", property(event.name), type_text(event.payload));
    }
    body += "}\n";
    body += fmt::format("\n{}: the arguments each takes and what it answers.\nexport interface Commands {{\n{}}}\n",
                        map_marker, map);
    body += fmt::format("\n{} and what each answers.\nexport interface ServiceAnswers {{\n", services_marker);
    for (const page_contract::ServiceSpec& service : services) {
        types.push_back(service.answer);
        body += fmt::format("  {}: {};\n", property(service.key), type_text(service.answer));
    }
    body += "}\n";

    auto forms = forms_of(types);
    if (!forms) return std::unexpected(std::move(forms).error());

    BridgeFiles files;
    files.commands = std::string(commands_header) + "import { invoke } from \"./invoke\";\n";
    if (channels) files.commands += "import type { Channel } from \"./types\";\n";
    std::set<std::string_view> named;
    for (const form::Type& type : types) named_forms(type, named);
    if (!named.empty()) {
        files.commands += fmt::format("import type {{\n  {},\n}} from \"./forms\";\n", fmt::join(named, ",\n  "));
    }
    files.commands += body;

    files.forms = std::string(forms_header);
    for (const auto& [name, each] : *forms) files.forms += form_text(*each);
    return files;
}

std::vector<std::string> drifted_parts(std::string_view expected, std::string_view actual) {
    const auto wanted = parts_of(expected);
    const auto found = parts_of(actual);
    std::vector<std::string> drifted;
    // By name: the parts that differ or are missing, then those only the found
    // text has.
    for (const auto& [name, text] : wanted) {
        const auto other = found.find(name);
        if (other == found.end() || other->second != text) drifted.push_back(name);
    }
    for (const auto& [name, text] : found) {
        if (!wanted.contains(name)) drifted.push_back(name);
    }
    return drifted;
}

}  // namespace app_lib::bridge_gen
