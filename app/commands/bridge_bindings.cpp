/*
 * Writes the TypeScript source of the page's calls from the command table and the events, and
 * compares two such texts part by part. The generator builds the functions and the event list
 * first, noting on the way which forms and channels they mention, and only then puts the header
 * and the matching imports in front. The comparison cuts each text at the marker lines the
 * generator wrote, so both sides depend on the same marker constants.
 */
#include "app/commands/bridge_bindings.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

namespace app_lib::commands {

namespace {

// Every part of the file after the header opens with one of these lines, so
// that drifted_parts can tell the parts apart in any version of the file.
constexpr std::string_view command_marker = "// command: ";
// Only the start of the line: the generator adds more words after it, and parts_of tests with
// starts_with.
constexpr std::string_view events_marker = "// The page events";
// Measured on a function's opening line without its newline; exactly 120 characters still stay on
// one line.
constexpr std::size_t max_line = 120;

// No line here may start with one of the markers, or parts_of would open a new part in the middle
// of the header.
constexpr std::string_view header =
    "// Generated from the program's command table (app/commands/registry.cpp) and\n"
    "// its page events (app/event_bridge/page_events.hpp) by vantro_bridge_gen; do\n"
    "// not edit. `make bindings` writes it again. The page calls the program only\n"
    "// through these functions.\n";

// The page type of a page argument; empty for an input the program supplies.
std::expected<std::string, std::string> argument_type(const InputInfo& input) {
    // An error means the table lacks a form, while an empty string is a valid answer that tells
    // the caller to leave the input out of the function's arguments.
    switch (input.kind) {
        case InputKind::Integer: return "number";
        case InputKind::OptionalInteger: return "number | null";
        case InputKind::Text:
        case InputKind::Path: return "string";
        case InputKind::Flag: return "boolean";
        case InputKind::Texts: return "string[]";
        case InputKind::Integers: return "number[]";
        case InputKind::Record:
            if (input.form.empty()) return std::unexpected(fmt::format("the record `{}` has no form", input.key));
            return std::string(input.form);
        case InputKind::Channel:
            if (input.form.empty()) return std::unexpected(fmt::format("the channel `{}` has no form", input.key));
            return fmt::format("Channel<{}>", input.form);
        case InputKind::State:
        case InputKind::App:
        case InputKind::Reply: return std::string();
    }
    return std::string();
}

// The capitalised names in a type text: the forms it refers to.
void collect_forms(std::string_view type, std::set<std::string>& forms) {
    // Cuts the text into words and keeps those that start with a capital: "Channel<AlbumEvent>"
    // adds AlbumEvent, "number | null" adds nothing. The set removes duplicates and sorts, which
    // keeps the import list stable.
    for (std::size_t at = 0; at < type.size();) {
        // The cast matters because the character functions are undefined for a negative char.
        if (std::isalpha(static_cast<unsigned char>(type[at])) == 0) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < type.size() && (std::isalnum(static_cast<unsigned char>(type[end])) != 0 || type[end] == '_')) {
            ++end;
        }
        std::string name(type.substr(at, end - at));
        // ArrayBuffer is built into JavaScript and Channel is imported from its own module, so
        // neither belongs in the forms import.
        if (std::isupper(static_cast<unsigned char>(name.front())) != 0 && name != "Channel" &&
            name != "ArrayBuffer") {
            forms.insert(std::move(name));
        }
        at = end;
    }
}

// The text of a property key: bare when it is an identifier, else quoted.
std::string property(std::string_view key) {
    // `albumId` stays bare, while `album-id`, `2nd` and an empty key are quoted.
    const bool identifier = !key.empty() && std::isdigit(static_cast<unsigned char>(key.front())) == 0 &&
                            std::ranges::all_of(key, [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
                            });
    return identifier ? std::string(key) : fmt::format("\"{}\"", key);
}

// The parts of a text of the file by name, each from its marker line to the
// next one.
std::map<std::string, std::string_view> parts_of(std::string_view text) {
    // The views point into `text`, which must outlive the map.
    std::map<std::string, std::string_view> parts;
    std::string name = "the header";
    std::size_t start = 0;
    // `line` is where the current line begins, `start` where the current part begins.
    std::size_t line = 0;
    while (line < text.size()) {
        std::size_t end = text.find('\n', line);
        // The newline counts to its line, so the parts follow each other without gaps; a last line
        // without one ends at the end of the text.
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view current = text.substr(line, end - line);
        std::string next;
        if (current.starts_with(command_marker)) {
            // Both line-end characters are cut off, so the name is the same in a file with CRLF
            // line ends, though the part's text still differs there.
            next = std::string(current.substr(command_marker.size()));
            while (!next.empty() && (next.back() == '\n' || next.back() == '\r')) next.pop_back();
        } else if (current.starts_with(events_marker)) {
            next = "the page events";
        }
        if (!next.empty()) {
            // The part before the marker is stored under its old name before `name` and `start`
            // move on to the new one.
            parts[name] = text.substr(start, line - start);
            name = std::move(next);
            start = line;
        }
        line = end;
    }
    // The last part has no marker after it, so it is stored here. A text without markers is all
    // "the header", even when empty.
    parts[name] = text.substr(start);
    return parts;
}

}  // namespace

// An underscore is dropped and raises the next letter: in "list_albums" it turns the a into A.
// Several in a row act as one, and one at the end just disappears.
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

std::expected<std::string, std::string> typescript_bindings(std::span<const CommandEntry> entries,
                                                            std::span<const event_bridge::PageEvent> events) {
    std::set<std::string> forms;
    bool channels = false;
    std::string body;
    for (const CommandEntry& entry : entries) {
        // Skipped before the checks, so an entry the page never calls may lack an answer form.
        if (!entry.page_calls) continue;
        if (entry.answers.empty()) return std::unexpected(fmt::format("the command `{}` has no answer form", entry.name));
        collect_forms(entry.answers, forms);
        std::vector<std::string> fields;
        for (const InputInfo& input : entry.inputs) {
            auto type = argument_type(input);
            if (!type) return std::unexpected(fmt::format("the command `{}`: {}", entry.name, type.error()));
            // States, the application handle and the responder are supplied by the program and do
            // not appear in the signature.
            if (type->empty()) continue;
            collect_forms(*type, forms);
            channels = channels || input.kind == InputKind::Channel;
            // The field becomes optional as well as nullable, as in `albumId?: number | null`,
            // because OptionalInteger::read accepts both an absent key and null.
            const bool optional = input.kind == InputKind::OptionalInteger;
            fields.push_back(fmt::format("{}{}: {}", property(input.key), optional ? "?" : "", *type));
        }
        // The blank line before the marker falls into the part above. As the event list always
        // follows the last command, every command's part ends the same way wherever it stands in
        // the table.
        body += fmt::format("\n{}{}\n", command_marker, entry.name);
        if (fields.empty()) {
            // Doubled braces are fmt's escape for a single one, so the page passes an empty object
            // here.
            body += fmt::format("export function {}(): Promise<{}> {{\n  return invoke<{}>(\"{}\", {{}});\n}}\n",
                                function_name(entry.name), entry.answers, entry.answers, entry.name);
        } else {
            // One line while it fits in 120 characters, else one field a line.
            std::string opening = fmt::format("export function {}(args: {{ {} }}): Promise<{}> {{",
                                              function_name(entry.name), fmt::join(fields, "; "), entry.answers);
            if (opening.size() > max_line) {
                // join puts semicolons between the fields only; the one after the last field is
                // part of the format string.
                opening = fmt::format("export function {}(args: {{\n  {};\n}}): Promise<{}> {{",
                                      function_name(entry.name), fmt::join(fields, ";\n  "), entry.answers);
            }
            body += fmt::format("{}\n  return invoke<{}>(\"{}\", args);\n}}\n", opening, entry.answers, entry.name);
        }
    }
    body += fmt::format("\n{} and their payloads.\nexport interface PageEvents {{\n", events_marker);
    for (const event_bridge::PageEvent& event : events) {
        // Payload forms must be collected before the imports are written below.
        collect_forms(event.payload, forms);
        body += fmt::format("  {}: {};\n", property(event.name), event.payload);
    }
    body += "}\n";

    // The imports depend on what the loops above found, so they can only be written now. They sit
    // before the first marker, so a change in them shows up as drift in "the header".
    std::string text(header);
    text += "import { invoke } from \"./invoke\";\n";
    if (channels) text += "import type { Channel } from \"./types\";\n";
    if (!forms.empty()) text += fmt::format("import type {{\n  {},\n}} from \"./forms\";\n", fmt::join(forms, ",\n  "));
    return text + body;
}

// Parts are matched by name and compared by text, not by position. A renamed command is reported
// twice: its new name by the first loop and its old name by the second.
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

}  // namespace app_lib::commands
