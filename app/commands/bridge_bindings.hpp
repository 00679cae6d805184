// The page's typed calls, written from the program's command table: the text
// of frontend/src/bridge/commands.ts. Each command becomes one function named
// after it in camelCase, whose argument object holds the command's page
// arguments (keys and kinds from the entry's inputs; none: no parameter) and
// whose promise carries the entry's answer form; then the page events with
// their payloads (event_bridge/page_events.hpp). Type names that start with a
// capital letter (other than Channel and ArrayBuffer) are the page's forms,
// imported from frontend/src/bridge/forms.ts.
//
// Written by `make bindings` (vantro_bridge_gen, target bridge_commands) and
// committed; no build writes it, so bridge_commands_generated_test fails while
// the committed file is not what the table gives.
#pragma once

#include "app/commands/dispatcher.hpp"
#include "app/event_bridge/page_events.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::commands {

// The file's text; the commands in the order of the table, but for those the
// page never calls (CommandEntry::page_calls). An entry without
// an answer form, or a record or channel input without a form, is a fault
// of the table: its name, as the error.
[[nodiscard]] std::expected<std::string, std::string> typescript_bindings(
    std::span<const CommandEntry> entries, std::span<const event_bridge::PageEvent> events);

// The camelCase name of a command's page function ("list_albums": "listAlbums").
[[nodiscard]] std::string function_name(std::string_view command);

// What differs between two texts of the file, one name a part: a command's
// name when its function differs or is in only one of them, "the page events"
// for the event list, "the header" for the lines before the first command.
// Empty when the texts are equal.
[[nodiscard]] std::vector<std::string> drifted_parts(std::string_view expected, std::string_view actual);

}  // namespace app_lib::commands
