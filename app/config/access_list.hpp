// The command access list of the page: which shell service commands
// ("plugin:<service>|<command>") the page may call. Fixed when the program is
// built. The program's own commands (plain names such as "list_albums") do not
// pass through it.
//
// A call is allowed only when all of these hold, in this order of checking:
// 1. its key is one of the granted keys, it comes from the window "main" and
//    from the page the shell serves itself (the local origin); otherwise
//    "Command {} not allowed by ACL";
// 2. the shell implements the command; otherwise "Command {} not found"
//    (among them the two fs keys that name no command);
// 3. for a file-system command, every path it names lies within the fs
//    scope: the home folder or the resource folder (the executable's), or
//    anything below them; otherwise "forbidden path: {}".
// {} is the key exactly as called (or the path as given). Pure: reads no file.
//
// One table holds the granted keys and, for each, what the shell runs for
// it; the access checks and the shell's dispatch both read it.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::config {

// What the shell runs for a granted key.
enum class ServiceCommand {
    not_implemented,  // answers "Command {} not found"
    app_identifier,
    app_name,
    app_version,
    clipboard_read_text,
    deep_link_current,
    dialog_message,
    dialog_open,
    dialog_save,
    drag_start,
    event_emit,       // emit and emit_to: to every page
    event_listeners,  // listen and unlisten: the page keeps its listeners itself
    fs_read,          // the fs service's command of the key's name (shell/page_fs.hpp)
    resources_close,  // closes a handle of the fs service
    path_dirname,
    window_set_title,
    window_title,
};

struct ServiceKey {
    std::string_view key;
    ServiceCommand command;
};

// The access list: the 123 granted keys in byte order, each with its command.
std::span<const ServiceKey> service_keys();

// The 123 granted keys, in byte order.
std::span<const std::string_view> granted_command_keys();

// The granted keys that the shell carries out; every other granted key
// answers "Command {} not found".
std::span<const std::string_view> implemented_command_keys();

struct ServiceCall {
    std::string_view key;     // as called, e.g. "plugin:dialog|open"
    std::string_view window;  // label of the calling window
    bool local_origin;        // the call comes from the page the shell serves
    // For file-system commands: the paths the call names.
    std::vector<std::filesystem::path> paths;
};

struct ScopeRoots {
    std::filesystem::path home;
    std::filesystem::path resource;
};

// Whether a path lies within the fs scope: absolute, and after removing "."
// and ".." (without touching the disk) equal to a root or below one.
[[nodiscard]] bool in_fs_scope(const std::filesystem::path& path, const ScopeRoots& roots);

// Decides one call of the page (see the rules above): the command to run, or
// the page's error text.
[[nodiscard]] std::expected<ServiceCommand, std::string> resolve_service_call(const ServiceCall& call,
                                                                            const ScopeRoots& roots);

// The same decision without the command.
[[nodiscard]] std::expected<void, std::string> check_service_call(const ServiceCall& call, const ScopeRoots& roots);

}  // namespace app_lib::config
