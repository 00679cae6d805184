// What the page may read from disk through the local-file scheme (photos and
// thumbnails by path): a regular file under the app storage folder or the
// download root, compared after resolving links, or a path that the program's
// own answers handed to the page. Takes no database lock; reads the disk to
// resolve links.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <span>

namespace app_lib::shell {

class PageFileScope {
public:
    // Any thread.
    void set_roots(std::filesystem::path app_storage, std::filesystem::path download_root);
    void allow(std::span<const std::filesystem::path> handed_out);
    // Whether the page may read `requested` (absolute; a folder or anything
    // but a regular file never).
    [[nodiscard]] bool may_read(const std::filesystem::path& requested) const;

private:
    mutable std::mutex mutex_;
    std::filesystem::path app_storage_;
    std::filesystem::path download_root_;
    std::set<std::filesystem::path> handed_out_;
};

}  // namespace app_lib::shell
