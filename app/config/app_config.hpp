// The desktop program's compiled-in configuration: who the application is,
// its one window, the page's security policy and schemes, the deep-link and
// update settings, the log files' limits and the icons. Fixed when the program
// is built; nothing reads it from a file or the command line. Shared by the
// shell and its tests, so that a value lives in one place.
#pragma once

#include "vantro_core/build_settings.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace app_lib::config {

// Identity. The identifier names the per-user folders
// ($XDG_DATA_HOME/com.vantro.desktop), the single-instance bus name and the
// desktop entries; the product name is the window title, the tray tooltip and
// the log files' name ("Vantro.log", "Vantro_<time>.log").
inline constexpr std::string_view identifier = "com.vantro.desktop";
inline constexpr std::string_view product_name = "Vantro";
inline constexpr std::string_view version = "0.1.3";
inline constexpr std::string_view package_name = "vantro";
inline constexpr std::string_view authors = "you";

// The window record. Only "main" exists; the shell creates it hidden at
// start and the set-up hook shows it unless the program was started with
// "--hidden". Closing it only hides it.
struct WindowRecord {
    std::string_view label;
    bool create;
    std::string_view url;  // a path inside the embedded page assets
    std::string_view title;
    int width;
    int height;
    bool visible;
    bool drag_drop_enabled;  // files dropped on the window reach the page
};
inline constexpr WindowRecord main_window{
    .label = "main",
    .create = true,
    .url = "index.html",
    .title = product_name,
    .width = 800,
    .height = 600,
    .visible = false,
    .drag_drop_enabled = true,
};

// The start option that keeps the main window hidden (start at login, and the
// relaunch after an update of a program that sat in the tray).
inline constexpr std::string_view hidden_option = "--hidden";

// Schemes. Invitation links arrive as vantro: URLs; the page is served from
// page_scheme, photos from local files through file_scheme, and the page's
// calls travel through ipc_scheme when the web view uses a scheme for them.
// None of ours is "vantro", so a link can never reach the page's server.
inline constexpr std::string_view deep_link_scheme = "vantro";
inline constexpr std::string_view page_scheme = "vantro-app";
inline constexpr std::string_view file_scheme = "vantro-file";
inline constexpr std::string_view ipc_scheme = "vantro-ipc";

// The content security policy sent as a header with index.html: two
// directives, scripts, styles, fonts and connections falling back to the
// first (the page itself and its command channel), images from the page and
// the local-file scheme.
inline constexpr std::string_view content_security_policy =
    "default-src 'self' vantro-ipc:; img-src 'self' vantro-file:";

// The page's file-system service may read below these folders (and the
// folders themselves): "$HOME" is the user's home folder, "$RESOURCE" the
// folder of the executable.
inline constexpr std::array<std::string_view, 4> fs_scope = {"$HOME", "$HOME/**", "$RESOURCE", "$RESOURCE/**"};

// Updater settings. The manifest lives on the service's web host under
// /desktop/<target>/<arch>/latest.json; the public key is a build setting
// (app_lib::build_settings::updater_public_key).
inline constexpr std::string_view update_target = "linux";
#if defined(__aarch64__)
inline constexpr std::string_view update_arch = "aarch64";
#else
inline constexpr std::string_view update_arch = "x86_64";
#endif
// The period between the end of one update attempt and the start of the next.
inline constexpr std::chrono::seconds update_period{43'200};

inline std::string update_endpoint() {
    return "https://" + std::string(vantro_core::build_settings::web_host) + "/desktop/" +
           std::string(update_target) + "/" + std::string(update_arch) + "/latest.json";
}

// Log files: level Info; the current file is set aside once it would pass
// this size, and one set-aside file is kept.
inline constexpr std::uint64_t log_file_max_bytes = 5'242'880;
inline constexpr int rotated_log_files_kept = 1;

// The tray icon's id.
inline constexpr std::string_view tray_id = "main";

// Package icons (hicolor sizes); the default window icon, also the tray's
// image, is the 32x32 one, embedded in the program.
inline constexpr std::array<std::string_view, 3> icon_files = {"icons/32x32.png", "icons/128x128.png",
                                                               "icons/128x128@2x.png"};
inline constexpr std::string_view default_window_icon_error =
    "failed to load the default window icon from the application icon resource: {}";

}  // namespace app_lib::config
