/*
 * Decides which shell service commands the page may call, from one table fixed at compile time.
 * Two further arrays, of all keys and of implemented keys, are derived from that table by the
 * compiler, so they cannot drift from it. A call is looked up by binary search, then checked for
 * window and origin, then for having an implementation, and for fs commands each named path is
 * compared with the home and resource folders. Nothing here changes after start-up, so the
 * functions share only constant data.
 */
#include "app/config/access_list.hpp"

#include "app/config/app_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace app_lib::config {
namespace {

using enum ServiceCommand;

// The granted keys, in byte order, and how the shell carries out each. The
// ones the shell implements are what the page uses, and the file-system
// reads with the release of their handles. The fs service never writes:
// "open" opens for reading only and refuses options that ask to write,
// create or truncate. The name of the app service's command that reports the
// shell's own version is ours: "shell_version".
constexpr std::array<ServiceKey, 123> service_key_table = {{
    {"plugin:app|bundle_type", not_implemented},
    {"plugin:app|identifier", app_identifier},
    {"plugin:app|name", app_name},
    {"plugin:app|register_listener", not_implemented},
    {"plugin:app|remove_listener", not_implemented},
    {"plugin:app|shell_version", not_implemented},
    {"plugin:app|supports_multiple_windows", not_implemented},
    {"plugin:app|version", app_version},
    {"plugin:clipboard-manager|read_text", clipboard_read_text},
    {"plugin:deep-link|get_current", deep_link_current},
    {"plugin:dialog|message", dialog_message},
    {"plugin:dialog|open", dialog_open},
    {"plugin:dialog|save", dialog_save},
    {"plugin:drag|start_drag", drag_start},
    {"plugin:event|emit", event_emit},
    {"plugin:event|emit_to", event_emit},
    {"plugin:event|listen", event_listeners},
    {"plugin:event|unlisten", event_listeners},
    {"plugin:fs|exists", fs_read},
    {"plugin:fs|fstat", fs_read},
    {"plugin:fs|lstat", fs_read},
    {"plugin:fs|mkdir", not_implemented},
    {"plugin:fs|open", fs_read},
    {"plugin:fs|read", fs_read},
    {"plugin:fs|read_dir", fs_read},
    {"plugin:fs|read_file", fs_read},
    {"plugin:fs|read_text_file", fs_read},
    {"plugin:fs|read_text_file_lines", not_implemented},
    {"plugin:fs|read_text_file_lines_next", not_implemented},
    {"plugin:fs|scope-app-index", not_implemented},
    {"plugin:fs|scope-app-recursive", not_implemented},
    {"plugin:fs|seek", fs_read},
    {"plugin:fs|stat", fs_read},
    {"plugin:fs|unwatch", not_implemented},
    {"plugin:fs|watch", not_implemented},
    {"plugin:http|fetch", not_implemented},
    {"plugin:http|fetch_cancel", not_implemented},
    {"plugin:http|fetch_cancel_body", not_implemented},
    {"plugin:http|fetch_read_body", not_implemented},
    {"plugin:http|fetch_send", not_implemented},
    {"plugin:image|from_bytes", not_implemented},
    {"plugin:image|from_path", not_implemented},
    {"plugin:image|new", not_implemented},
    {"plugin:image|rgba", not_implemented},
    {"plugin:image|size", not_implemented},
    {"plugin:menu|append", not_implemented},
    {"plugin:menu|create_default", not_implemented},
    {"plugin:menu|get", not_implemented},
    {"plugin:menu|insert", not_implemented},
    {"plugin:menu|is_checked", not_implemented},
    {"plugin:menu|is_enabled", not_implemented},
    {"plugin:menu|items", not_implemented},
    {"plugin:menu|new", not_implemented},
    {"plugin:menu|popup", not_implemented},
    {"plugin:menu|prepend", not_implemented},
    {"plugin:menu|remove", not_implemented},
    {"plugin:menu|remove_at", not_implemented},
    {"plugin:menu|set_accelerator", not_implemented},
    {"plugin:menu|set_as_app_menu", not_implemented},
    {"plugin:menu|set_as_help_menu_for_nsapp", not_implemented},
    {"plugin:menu|set_as_window_menu", not_implemented},
    {"plugin:menu|set_as_windows_menu_for_nsapp", not_implemented},
    {"plugin:menu|set_checked", not_implemented},
    {"plugin:menu|set_enabled", not_implemented},
    {"plugin:menu|set_icon", not_implemented},
    {"plugin:menu|set_text", not_implemented},
    {"plugin:menu|text", not_implemented},
    {"plugin:path|basename", not_implemented},
    {"plugin:path|dirname", path_dirname},
    {"plugin:path|extname", not_implemented},
    {"plugin:path|is_absolute", not_implemented},
    {"plugin:path|join", not_implemented},
    {"plugin:path|normalize", not_implemented},
    {"plugin:path|resolve", not_implemented},
    {"plugin:path|resolve_directory", not_implemented},
    {"plugin:resources|close", resources_close},
    {"plugin:tray|get_by_id", not_implemented},
    {"plugin:tray|new", not_implemented},
    {"plugin:tray|remove_by_id", not_implemented},
    {"plugin:tray|set_icon", not_implemented},
    {"plugin:tray|set_icon_as_template", not_implemented},
    {"plugin:tray|set_icon_with_as_template", not_implemented},
    {"plugin:tray|set_menu", not_implemented},
    {"plugin:tray|set_show_menu_on_left_click", not_implemented},
    {"plugin:tray|set_temp_dir_path", not_implemented},
    {"plugin:tray|set_title", not_implemented},
    {"plugin:tray|set_tooltip", not_implemented},
    {"plugin:tray|set_visible", not_implemented},
    {"plugin:webview|create_webview", not_implemented},
    {"plugin:webview|get_all_webviews", not_implemented},
    {"plugin:webview|internal_toggle_devtools", not_implemented},
    {"plugin:webview|webview_position", not_implemented},
    {"plugin:webview|webview_size", not_implemented},
    {"plugin:window|activity_name", not_implemented},
    {"plugin:window|available_monitors", not_implemented},
    {"plugin:window|create", not_implemented},
    {"plugin:window|current_monitor", not_implemented},
    {"plugin:window|cursor_position", not_implemented},
    {"plugin:window|get_all_windows", not_implemented},
    {"plugin:window|inner_position", not_implemented},
    {"plugin:window|inner_size", not_implemented},
    {"plugin:window|internal_toggle_maximize", not_implemented},
    {"plugin:window|is_always_on_top", not_implemented},
    {"plugin:window|is_closable", not_implemented},
    {"plugin:window|is_decorated", not_implemented},
    {"plugin:window|is_enabled", not_implemented},
    {"plugin:window|is_focused", not_implemented},
    {"plugin:window|is_fullscreen", not_implemented},
    {"plugin:window|is_maximizable", not_implemented},
    {"plugin:window|is_maximized", not_implemented},
    {"plugin:window|is_minimizable", not_implemented},
    {"plugin:window|is_minimized", not_implemented},
    {"plugin:window|is_resizable", not_implemented},
    {"plugin:window|is_visible", not_implemented},
    {"plugin:window|monitor_from_point", not_implemented},
    {"plugin:window|outer_position", not_implemented},
    {"plugin:window|outer_size", not_implemented},
    {"plugin:window|primary_monitor", not_implemented},
    {"plugin:window|scale_factor", not_implemented},
    {"plugin:window|scene_identifier", not_implemented},
    {"plugin:window|set_title", window_set_title},
    {"plugin:window|theme", not_implemented},
    {"plugin:window|title", window_title},
}};

// Compares neighbours with a strict less-than, so a duplicate key fails just as a misplaced one
// does. string_view compares bytes as unsigned values: "set_as_window_menu" comes before
// "set_as_windows_menu_for_nsapp" because '_' is smaller than 's'.
constexpr bool in_byte_order(std::span<const ServiceKey> table) {
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (!(table[i - 1].key < table[i].key)) return false;
    }
    return true;
}
// A key added in the wrong place stops the build here; otherwise lower_bound could miss keys that
// are in the table, and their calls would be refused.
static_assert(in_byte_order(service_key_table), "the access list is looked up by binary search");

// Copies the keys into an array of their own, since a span of string_view needs them side by side
// and the table interleaves them with commands. The views point at string literals, which live as
// long as the program.
constexpr auto granted_keys = [] {
    std::array<std::string_view, service_key_table.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = service_key_table[i].key;
    return keys;
}();

// Has to be a constant of its own because it is the size of the array below, and an array size
// must be known before the array is filled.
constexpr std::size_t implemented_count =
    std::ranges::count_if(service_key_table, [](const ServiceKey& entry) { return entry.command != not_implemented; });

constexpr auto implemented_keys = [] {
    std::array<std::string_view, implemented_count> keys{};
    std::size_t n = 0;
    for (const auto& entry : service_key_table) {
        // Uses the same condition as implemented_count, so n ends exactly at the array's size. If
        // the two conditions differed, the array would end in empty keys, or the write would pass
        // its end and fail to compile. Filtering a sorted table keeps the byte order.
        if (entry.command != not_implemented) keys[n++] = entry.key;
    }
    return keys;
}();

// Returns a pointer into the constant table, which stays valid for the whole run, or null for a
// key that is not granted.
const ServiceKey* find_key(std::string_view key) {
    // lower_bound gives the first entry not less than the key, which need not be equal to it:
    // "plugin:dialog|ask" lands on "plugin:dialog|message". A key greater than the last entry
    // gives end(), so that is tested before the entry is read.
    auto found = std::ranges::lower_bound(service_key_table, key, {}, &ServiceKey::key);
    return found != service_key_table.end() && found->key == key ? &*found : nullptr;
}

// The bar is part of the prefix, so a service whose name merely begins with "fs" would not match.
constexpr std::string_view fs_prefix = "plugin:fs|";

// Whether `path` is `root` or lies below it; both lexically normal and absolute.
bool at_or_below(const std::filesystem::path& path, const std::filesystem::path& root) {
    // An empty root contains nothing. Without this test the loop would have no elements to
    // compare, and every path would count as lying below it.
    if (root.empty() || !root.is_absolute()) return false;
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) continue;  // the empty last element of "/home/ann/"
        // Whole elements are compared, not characters: "/home/anna/x" fails against "/home/ann" at
        // "anna", although the text shares the prefix. A path that runs out first, such as
        // "/home", is above the root and fails too.
        if (p == path.end() || *p != *r) return false;
        ++p;
    }
    // Each element of the root was matched, so the path is the root itself or continues below it;
    // what is left of the path does not matter.
    return true;
}

}  // namespace

std::span<const ServiceKey> service_keys() { return service_key_table; }
std::span<const std::string_view> granted_command_keys() { return granted_keys; }
std::span<const std::string_view> implemented_command_keys() { return implemented_keys; }

bool in_fs_scope(const std::filesystem::path& path, const ScopeRoots& roots) {
    // A relative path would depend on the current folder of the process, so it is refused instead
    // of being completed.
    if (!path.is_absolute()) return false;
    // Normalising has to come before the comparison: "/home/ann/../bob/x" begins with the elements
    // of "/home/ann" as written, but becomes "/home/bob/x" and then fails. The roots get the same
    // treatment so that both sides have one form.
    auto normal = path.lexically_normal();
    return at_or_below(normal, roots.home.lexically_normal()) ||
           at_or_below(normal, roots.resource.lexically_normal());
}

std::expected<ServiceCommand, std::string> resolve_service_call(const ServiceCall& call, const ScopeRoots& roots) {
    const ServiceKey* entry = find_key(call.key);
    // An unknown key, a wrong window and a foreign origin share one text, so the answer does not
    // tell which of them applied. The label is compared in full, so "main2" is not "main".
    if (entry == nullptr || call.window != main_window.label || !call.local_origin) {
        return std::unexpected(fmt::format("Command {} not allowed by ACL", call.key));
    }
    // Comes before the path check, so a granted command without an implementation answers "not
    // found" whatever paths it names: "plugin:fs|mkdir" with a path below home never reaches the
    // scope test.
    if (entry->command == not_implemented) {
        return std::unexpected(fmt::format("Command {} not found", call.key));
    }
    if (call.key.starts_with(fs_prefix)) {
        // One path out of scope refuses the whole call, and the first such path is the one
        // reported. With an empty list the loop checks nothing, so the caller must fill in paths
        // for each fs command that names any.
        for (const auto& path : call.paths) {
            // The message shows the path as the page gave it, not the normalised form that was
            // compared.
            if (!in_fs_scope(path, roots)) return std::unexpected(fmt::format("forbidden path: {}", path.string()));
        }
    }
    // Several keys can share one command, as all the implemented fs keys share fs_read, so a
    // caller that runs the command still needs the key to tell them apart.
    return entry->command;
}

// Delegates to resolve_service_call and drops the command, so both functions give the same verdict
// and the same error text.
std::expected<void, std::string> check_service_call(const ServiceCall& call, const ScopeRoots& roots) {
    auto command = resolve_service_call(call, roots);
    if (!command) return std::unexpected(std::move(command.error()));
    return {};
}

}  // namespace app_lib::config
