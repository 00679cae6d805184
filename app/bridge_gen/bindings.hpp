// The page's typed door to the program, written from the program's tables
// (app/page_contract/): the text of frontend/src/bridge/commands.ts and of
// frontend/src/bridge/forms.ts.
//
// commands.ts: one function per command the page calls, named after it in
// camelCase, whose argument object holds the command's page arguments (none:
// no parameter) and whose promise carries its answer's type; then the page
// events with their payloads (PageEvents), every command's arguments and
// answer by name (Commands) and the answers of the services the bridge calls
// (ServiceAnswers), which the page's test doubles are typed by.
// forms.ts: every named form those types reach (core/json/form.hpp), in byte
// order of their names: a record as an interface, a tagged record or an alias
// as a type.
//
// Written by `make bindings` (vantro_bridge_gen, target bridge_commands) and
// committed; no build writes them, so bridge_commands_generated_test fails,
// and the page is not built, while a committed file is not what the tables
// give.
#pragma once

#include "app/page_contract/commands.hpp"
#include "app/page_contract/events.hpp"
#include "app/page_contract/services.hpp"
#include "core/json/form.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::bridge_gen {

struct BridgeFiles {
    std::string commands;  // commands.ts
    std::string forms;     // forms.ts
};

// The two texts. Two forms of one name, or two commands of one function
// name, are a fault of the tables: the error names them.
[[nodiscard]] std::expected<BridgeFiles, std::string> bridge_files(
    std::span<const page_contract::CommandSpec> commands, std::span<const page_contract::PageEventInfo> events,
    std::span<const page_contract::ServiceSpec> services);

// The TypeScript text of a type ("AlbumPhoto[]", "string | null").
[[nodiscard]] std::string type_text(const vantro_core::json::form::Type& type);

// The camelCase name of a command's page function ("list_albums": "listAlbums").
[[nodiscard]] std::string function_name(std::string_view command);

// What differs between two texts of one of the files, one name a part: a
// command's name when its function differs or is in only one of them, a
// form's name, "the page events", "the command map", "the service answers",
// or "the header" for the lines before the first part. Empty when the texts
// are equal.
[[nodiscard]] std::vector<std::string> drifted_parts(std::string_view expected, std::string_view actual);

}  // namespace app_lib::bridge_gen
