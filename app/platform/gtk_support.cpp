/*
 * Small helpers for the platform layer: GLib errors become the error text of std::expected, paths
 * open through GIO, and a missing data folder gets a substitute.
 */
#include "app/platform/gtk_support.hpp"

#include "app/config/app_config.hpp"
#include "app/paths/app_paths.hpp"

namespace app_lib::platform {

std::string take_message(GError* error) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return message;
}

// A relative path fails with GLib's message, since a file URI can only be made from an absolute
// one.
std::expected<void, std::string> open_with_default_handler(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) return std::unexpected(take_message(error));
    bool opened = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!opened) return std::unexpected(take_message(error));
    return {};
}

// The identifier as the last component keeps the substitute in a folder of its own.
std::filesystem::path data_folder_or_tmp() {
    auto folder = paths::data_folder();
    if (folder) return *folder;
    return std::filesystem::temp_directory_path() / std::string(config::identifier);
}

}  // namespace app_lib::platform
