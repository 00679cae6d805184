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
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::config {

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

// Decides one call of the page (see the rules above). The error is the page's
// error text.
[[nodiscard]] std::expected<void, std::string> check_service_call(const ServiceCall& call, const ScopeRoots& roots);

}  // namespace app_lib::config
