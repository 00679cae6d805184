/*
 * Decides where the program's own files live, creates the folders for them with owner-only access,
 * and tells whether a path lies within a folder. A new file's path is made by creating the
 * folders, sniffing the content for an extension and drawing random names until one is free.
 * Containment is tested in two ways: by the names as written, or by the location the file system
 * resolves them to. Nothing is cached; the environment is read on each use, so changing it moves
 * the storage.
 */
#include "core/file/app_storage.hpp"

#include "core/base/fatal.hpp"
#include "core/base/log.hpp"
#include "core/crypto/sodium.hpp"
#include "core/image_utils/photo_format.hpp"
#include "core/text/log_safe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

namespace vantro_core::file {
namespace {

constexpr std::string_view kLogTarget = "vantro_core::file";

// Only absolute values count; an empty or relative one falls through to the next choice. With
// XDG_DATA_HOME unset and HOME=/home/u the result is /home/u/.local/share.
std::filesystem::path base_folder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    std::error_code error;
    auto temp = std::filesystem::temp_directory_path(error);
    if (error) impossible("app storage: no temporary folder");
    return temp;
}

// Writes 16 random bytes as 32 hex digits, high half first, so 0x3f becomes "3f". The result never
// holds a separator or a dot.
std::string random_name() {
    std::uint8_t bytes[16];
    crypto::random_bytes(bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string name;
    name.reserve(32);
    for (const std::uint8_t b : bytes) {
        name.push_back(hex[b >> 4]);
        name.push_back(hex[b & 0x0f]);
    }
    return name;
}

// Takes group and other bits off the folder at `path` (not through a link).
std::error_code make_folder_private(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};  // not a folder of ours: the caller's check reports it
    std::error_code error;
    struct stat info {};
    // Checking and changing through the descriptor keeps both on the same folder even if the path
    // is replaced in between. The mask 07700 keeps the owner and special bits, so 0755 becomes
    // 0700, and a folder already private is not touched. errno is saved before close() can
    // overwrite it.
    if (::fstat(fd, &info) != 0) {
        error = std::error_code(errno, std::generic_category());
    } else if ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 07700) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
    ::close(fd);
    return error;
}

}  // namespace

std::filesystem::path app_storage_dir() { return base_folder() / "vantro" / "app_storage"; }

// Walks `dir` from the root and creates each missing level with mode 0700. Existing levels are
// tightened only from the program's own root downwards: /home/u/.local keeps its mode, while
// /home/u/.local/share/vantro and what follows it in `dir` lose group and other access. Stops at
// the first error.
std::error_code create_private_folders(const std::filesystem::path& dir) {
    const std::filesystem::path own_root = base_folder() / "vantro";
    std::filesystem::path partial;
    bool own = false;
    for (const auto& component : dir) {
        partial /= component;
        // A trailing separator yields an empty component, and the root cannot be created.
        if (component.empty() || partial == partial.root_path()) continue;
        own = own || partial == own_root;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return std::error_code(errno, std::generic_category());
        if (own) {
            if (const std::error_code error = make_folder_private(partial)) return error;
        }
    }
    std::error_code error;
    // EEXIST is also reported for a plain file, so the end result is checked here. For a plain
    // file is_directory returns false without setting an error, hence the substitute.
    if (!std::filesystem::is_directory(dir, error)) {
        return error ? error : std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

bool is_outside_app_storage(const std::filesystem::path& path) {
    return is_outside_app_storage(path, app_storage_dir());
}

// Compares whole components as written, so /a/store2 is outside /a/store, and the storage folder
// itself counts as inside. Links and ".." are not resolved; lies_inside_resolved does that.
bool is_outside_app_storage(const std::filesystem::path& path, const std::filesystem::path& storage) {
    auto it = path.begin();
    for (const auto& component : storage) {
        if (it == path.end() || *it != component) return true;
        ++it;
    }
    return false;
}

namespace {

// The path as the file system reaches it, its last component left unfollowed
// (see lies_inside_resolved); none when it cannot be told.
[[nodiscard]] std::optional<std::filesystem::path> resolved_location(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return std::nullopt;
    // Only the parent is resolved, so a link is judged by where it sits, not by its target. A path
    // ending in a separator, "." or ".." has no name of its own to keep and is resolved whole.
    // weakly_canonical accepts parts that do not exist yet.
    const std::filesystem::path name = absolute.filename();
    if (name.empty() || name == "." || name == "..") {
        auto whole = std::filesystem::weakly_canonical(absolute, error);
        if (error) return std::nullopt;
        return whole;
    }
    auto parent = std::filesystem::weakly_canonical(absolute.parent_path(), error);
    if (error) return std::nullopt;
    return parent / name;
}

}  // namespace

// Answers false whenever either location cannot be determined. If /data links to /mnt/d, then
// /data/x resolves to /mnt/d/x and lies inside /data. The folder itself also counts as inside.
bool lies_inside_resolved(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto resolved_path = resolved_location(path);
    if (!resolved_path) return false;
    std::error_code error;
    std::filesystem::path absolute_folder = std::filesystem::absolute(folder, error);
    if (error) return false;
    // The folder itself is followed to its end: it is reached through its links.
    const auto resolved_folder = std::filesystem::weakly_canonical(absolute_folder, error);
    if (error) return false;
    auto it = resolved_path->begin();
    for (const auto& component : resolved_folder) {
        if (component.empty()) continue;  // a trailing separator
        if (it == resolved_path->end() || *it != component) return false;
        ++it;
    }
    return true;
}

std::filesystem::path new_app_storage_path(std::span<const std::uint8_t> content) {
    return new_app_storage_path(app_storage_dir(), content);
}

std::filesystem::path new_app_storage_path(const std::filesystem::path& dir, std::span<const std::uint8_t> content) {
    // A failure is only logged and a path is still returned, so the caller must be ready for its
    // write to fail. The file itself is not created here.
    if (const std::error_code error = create_private_folders(dir)) {
        log::error(kLogTarget, "Failed to create vantro app storage directory {}: {}", text::log_safe(dir),
                   error.message());
    }
    std::string extension;
    // Unrecognised content gets a name without an extension.
    if (const auto format = image_utils::sniff_format(content)) {
        extension = "." + std::string(image_utils::extension_of(*format));
    }
    for (;;) {
        std::filesystem::path candidate = dir / (random_name() + extension);
        std::error_code error;
        // symlink_status: a dangling link also counts as taken.
        const auto status = std::filesystem::symlink_status(candidate, error);
        // A failed look-up also ends the loop; otherwise a folder that cannot be searched would
        // keep it drawing names forever.
        if (error || status.type() == std::filesystem::file_type::not_found) return candidate;
    }
}

}  // namespace vantro_core::file
