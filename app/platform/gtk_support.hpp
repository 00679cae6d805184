// What the parts of the GTK shell share: the log target, the web-view window
// record, GError's message and the system's default handler. Platform layer
// only (includes GTK and WebKitGTK).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app_lib::platform {

inline constexpr std::string_view log_target = "app_lib::platform";

// One window of the shell and the page view it holds.
struct WebWindow {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// The error's message ("unknown error" for none); frees the error.
[[nodiscard]] std::string take_message(GError* error);

// Opens a file or folder with the system's default handler for its URI.
[[nodiscard]] std::expected<void, std::string> open_with_default_handler(const std::filesystem::path& path);

// The program's data folder, or a folder of its own under the temporary
// folder when there is none.
[[nodiscard]] std::filesystem::path data_folder_or_tmp();

}  // namespace app_lib::platform
