// The program's desktop entries (freedesktop.org desktop entry files):
// $XDG_DATA_HOME/applications/com.vantro.desktop.desktop, which opens vantro:
// links ("Exec=<executable> %u") and is made their default handler through
// GIO, and $XDG_CONFIG_HOME/autostart/com.vantro.desktop.desktop, which
// starts the program at login in the tray ("Exec=<executable> --hidden").
// Each is rewritten whole, so a moved executable is followed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace app_lib::platform {

// The text of an entry that runs `executable` with `argument`.
[[nodiscard]] std::string desktop_entry_text(const std::filesystem::path& executable, std::string_view argument,
                                             bool url_handler);

[[nodiscard]] std::expected<void, std::string> install_deep_link_entry(const std::filesystem::path& executable);
[[nodiscard]] std::expected<void, std::string> install_autostart_entry(const std::filesystem::path& executable);

}  // namespace app_lib::platform
