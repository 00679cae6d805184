/*
 * Builds the per-user data and log paths from the environment and makes a folder tree that the
 * user alone can enter. The path functions do not touch the disk, so a folder they return may not
 * exist until create_private_folder has run on it. Failures come back as text.
 */
#include "app/paths/app_paths.hpp"

#include "app/config/app_config.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace app_lib::paths {

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

std::expected<std::filesystem::path, std::string> data_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An empty value has '\0' as its first character, so it falls through to HOME just as a
    // relative one does.
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / config::identifier;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share" / config::identifier;
    }
    return std::unexpected(std::string("no data folder: neither XDG_DATA_HOME nor HOME is an absolute path"));
}

std::expected<std::filesystem::path, std::string> log_folder() {
    auto data = data_folder();
    if (!data) return data;
    return *data / "logs";
}

std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        // EEXIST is normal for "/" and for parents already there; a plain file in the way is
        // caught by the next mkdir or by the S_ISDIR test.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(fmt::format("{}: {}", partial.string(), os_error_text(errno)));
        }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", folder.string(), os_error_text(errno)));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{}: {}", folder.string(), os_error_text(ENOTDIR)));
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected(fmt::format("{}: {}", folder.string(), os_error_text(errno)));
    }
    return {};
}

}  // namespace app_lib::paths
