#include "app/config/access_list.hpp"

#include "app/config/app_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace app_lib::config {
namespace {

// The name of the app service's command that reports the shell's own version
// is ours: "shell_version".
constexpr std::array<std::string_view, 123> granted_keys = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:clipboard-manager|read_text",
    "plugin:deep-link|get_current",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:drag|start_drag",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:fs|exists",
    "plugin:fs|fstat",
    "plugin:fs|lstat",
    "plugin:fs|mkdir",
    "plugin:fs|open",
    "plugin:fs|read",
    "plugin:fs|read_dir",
    "plugin:fs|read_file",
    "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines",
    "plugin:fs|read_text_file_lines_next",
    "plugin:fs|scope-app-index",
    "plugin:fs|scope-app-recursive",
    "plugin:fs|seek",
    "plugin:fs|stat",
    "plugin:fs|unwatch",
    "plugin:fs|watch",
    "plugin:http|fetch",
    "plugin:http|fetch_cancel",
    "plugin:http|fetch_cancel_body",
    "plugin:http|fetch_read_body",
    "plugin:http|fetch_send",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|create_webview",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|create",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_title",
    "plugin:window|theme",
    "plugin:window|title",
};

// What the page uses, and the file-system reads with the release of their
// handles. The fs service never writes: "open" opens for reading only and
// refuses options that ask to write, create or truncate.
constexpr std::array<std::string_view, 27> implemented_keys = {
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|version",
    "plugin:clipboard-manager|read_text",
    "plugin:deep-link|get_current",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:drag|start_drag",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:fs|exists",
    "plugin:fs|fstat",
    "plugin:fs|lstat",
    "plugin:fs|open",
    "plugin:fs|read",
    "plugin:fs|read_dir",
    "plugin:fs|read_file",
    "plugin:fs|read_text_file",
    "plugin:fs|seek",
    "plugin:fs|stat",
    "plugin:path|dirname",
    "plugin:resources|close",
    "plugin:window|set_title",
    "plugin:window|title",
};

constexpr std::string_view fs_prefix = "plugin:fs|";

bool contains(std::span<const std::string_view> sorted, std::string_view key) {
    return std::binary_search(sorted.begin(), sorted.end(), key);
}

// Whether `path` is `root` or lies below it; both lexically normal and absolute.
bool at_or_below(const std::filesystem::path& path, const std::filesystem::path& root) {
    if (root.empty() || !root.is_absolute()) return false;
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) continue;  // the empty last element of "/home/ann/"
        if (p == path.end() || *p != *r) return false;
        ++p;
    }
    return true;
}

}  // namespace

std::span<const std::string_view> granted_command_keys() { return granted_keys; }
std::span<const std::string_view> implemented_command_keys() { return implemented_keys; }

bool in_fs_scope(const std::filesystem::path& path, const ScopeRoots& roots) {
    if (!path.is_absolute()) return false;
    auto normal = path.lexically_normal();
    return at_or_below(normal, roots.home.lexically_normal()) ||
           at_or_below(normal, roots.resource.lexically_normal());
}

std::expected<void, std::string> check_service_call(const ServiceCall& call, const ScopeRoots& roots) {
    if (!contains(granted_keys, call.key) || call.window != main_window.label || !call.local_origin) {
        return std::unexpected(fmt::format("Command {} not allowed by ACL", call.key));
    }
    if (!contains(implemented_keys, call.key)) {
        return std::unexpected(fmt::format("Command {} not found", call.key));
    }
    if (call.key.starts_with(fs_prefix)) {
        for (const auto& path : call.paths) {
            if (!in_fs_scope(path, roots)) return std::unexpected(fmt::format("forbidden path: {}", path.string()));
        }
    }
    return {};
}

}  // namespace app_lib::config
