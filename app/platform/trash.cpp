/*
 * Hands a path to GIO's trash call, waits for it, and turns a failure into a TrashError.
 */
#include "app/platform/trash.hpp"

#include <gio/gio.h>

#include <string>

namespace app_lib::platform {

std::expected<void, TrashError> move_to_trash(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed) return {};
    // The message is copied before the GError is freed, and a missing file is told apart by its
    // code.
    TrashError failure{g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) != FALSE,
                       error != nullptr ? std::string(error->message) : std::string("unknown error")};
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(failure));
}

}  // namespace app_lib::platform
