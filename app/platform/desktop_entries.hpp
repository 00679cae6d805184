// The program's desktop entries (freedesktop.org desktop entry files):
// $XDG_DATA_HOME/applications/com.vantro.desktop.desktop, which opens vantro:
// links ("Exec=<executable> %u") and is made their default handler through
// GIO, and $XDG_CONFIG_HOME/autostart/com.vantro.desktop.desktop, which
// starts the program at login in the tray ("Exec=<executable> --hidden").
// Each is rewritten whole, so a moved executable is followed, and names the
// executable as its TryExec, so that a desktop ignores it once the program is
// gone (a removed package leaves the user's own files behind).
//
// Only an installed program registers itself: one whose executable lies in
// <prefix>/bin with its desktop entry in
// <prefix>/share/applications/com.vantro.desktop.desktop (the package, or an
// install of the build: /usr, /usr/local, ~/.local). A program run from a
// build folder never claims the user's logins or links. The installed program
// makes its installed entry the handler of vantro: links rather than writing
// one of its own, which would hide the installed entry from the menus.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace app_lib::platform {

// The text of an entry that runs `executable` with `argument`.
[[nodiscard]] std::string desktop_entry_text(const std::filesystem::path& executable, std::string_view argument,
                                             bool url_handler);

[[nodiscard]] std::expected<void, std::string> install_deep_link_entry(const std::filesystem::path& executable);
[[nodiscard]] std::expected<void, std::string> install_autostart_entry(const std::filesystem::path& executable);

// The desktop entry that the install of `executable` put beside it, or none
// for a program that was not installed.
[[nodiscard]] std::optional<std::filesystem::path> installed_desktop_entry(const std::filesystem::path& executable);

// Start at login and the vantro: link handler for an installed program;
// false, and nothing touched, for one that was not installed.
[[nodiscard]] std::expected<bool, std::string> register_installed_program(const std::filesystem::path& executable);

}  // namespace app_lib::platform
