#include "app/base_commands/collect_photo_files.hpp"

#include "core/base/log.hpp"
#include "core/download_policy/download_policy.hpp"
#include "core/image_utils/photo_format.hpp"
#include "core/text/log_safe.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace app_lib::base_commands {
namespace fs = std::filesystem;
namespace log = vantro_core::log;
namespace {

void log_skipped(const fs::path& path, std::error_code error) {
    log::warn(log_target, "Skipping: {}: {}", vantro_core::text::log_safe(path), error.message());
}

// Only the name's extension decides: no content is read.
bool has_image_extension(const fs::path& path) {
    const auto extension = vantro_core::download_policy::split_file_name(path.filename().native()).extension;
    return extension && vantro_core::image_utils::format_from_extension(*extension).has_value();
}

struct Entry {
    fs::path path;
    fs::file_type type;  // of the entry itself: a link is a link
};

// The entries of a folder in the order listed, leaving out dot names. An
// entry whose type cannot be read is logged and left out; a listing that
// fails is logged and ends with what was read before.
std::vector<Entry> list_folder(const fs::path& folder) {
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        log_skipped(folder, error);
        return entries;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (it->path().filename().native().starts_with('.')) continue;
        std::error_code type_error;
        const fs::file_status status = it->symlink_status(type_error);
        if (type_error) {
            log_skipped(it->path(), type_error);
            continue;
        }
        entries.push_back(Entry{it->path(), status.type()});
    }
    if (error) log_skipped(folder, error);
    return entries;
}

// Depth first, each folder's listing read whole before descending, so that a
// deep tree holds no more than one open folder at a time.
void walk_folder(const fs::path& root, std::vector<fs::path>& files) {
    struct Level {
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back(Level{list_folder(root)});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        Entry entry = std::move(level.entries[level.next++]);
        if (entry.type == fs::file_type::directory) {
            stack.push_back(Level{list_folder(entry.path)});  // invalidates `level`
        } else if (entry.type == fs::file_type::regular && has_image_extension(entry.path)) {
            files.push_back(std::move(entry.path));
        }
    }
}

}  // namespace

CollectedPhotos collect_photo_files(std::span<const std::string> paths) {
    CollectedPhotos collected;
    for (const std::string& text : paths) {
        const fs::path given(text);
        struct stat info {};
        if (::stat(given.c_str(), &info) != 0) {
            log_skipped(given, std::error_code(errno, std::generic_category()));
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            walk_folder(given, collected.files);
        } else if (S_ISREG(info.st_mode) && has_image_extension(given)) {
            collected.files.push_back(given);
        } else {
            log::warn(log_target, "Skipping: not an image file: {}", vantro_core::text::log_safe(given));
            ++collected.rejected;
        }
    }
    return collected;
}

}  // namespace app_lib::base_commands
