/*
 * Decides which files the page may read and reads them under a size cap. A path passes when it was
 * handed out or when, with its links resolved, it lies below one of two roots; allows() holds that
 * rule, and may_read() and read() both ask it. read() asks it for the path and again for the file
 * it has opened, since links can change in between. file_scheme_answer() turns the result into a
 * status and body. The mutex guards the roots and the handed-out set, and is not held while the
 * disk is read.
 */
#include "app/shell/page_files.hpp"

#include "app/paths/app_paths.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace app_lib::shell {
namespace {

// The path with every link resolved; empty when it does not exist.
std::filesystem::path resolved(const std::filesystem::path& path) {
    if (path.empty()) return {};
    std::error_code ec;
    auto result = std::filesystem::canonical(path, ec);
    return ec ? std::filesystem::path{} : result;
}

// Compares whole path components, not characters. With root /s/storage, /s/storage/a.jpg passes;
// /s/storage-other/a.jpg differs at the second name, and /s/storage itself has nothing left after
// the root, so both fail.
bool strictly_below(const std::filesystem::path& path, const std::filesystem::path& root) {
    // An empty root would count as the beginning of every path; a root that is unset or does not
    // exist must match nothing.
    if (root.empty()) return false;
    auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end() && path_at != path.end();
}

PageFileError refused() { return {PageFileError::Kind::Refused, std::string(refused_text)}; }
PageFileError unreadable(int error_number) {
    return {PageFileError::Kind::Unreadable, paths::os_error_text(error_number)};
}

// Closes the descriptor when it goes.
class OpenFile {
public:
    // Takes over the descriptor; a negative one, from a failed open, is kept but not closed.
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and by then it could belong to another file.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// Stores the roots as given. They are resolved at each check, so a root created or relinked later
// still counts.
void PageFileScope::set_roots(std::filesystem::path app_storage, std::filesystem::path download_root) {
    std::lock_guard lock(mutex_);
    app_storage_ = std::move(app_storage);
    download_root_ = std::move(download_root);
}

void PageFileScope::allow(std::span<const std::filesystem::path> handed_out) {
    std::lock_guard lock(mutex_);
    for (const auto& path : handed_out) {
        // Relative paths are skipped. The rest are tidied as text without touching the disk:
        // /x/./d.jpg is kept as /x/d.jpg.
        if (path.is_absolute()) handed_out_.insert(path.lexically_normal());
    }
}

bool PageFileScope::allows(const std::filesystem::path& requested, const std::filesystem::path& real) const {
    std::filesystem::path storage, downloads;
    {
        std::lock_guard lock(mutex_);
        // Either name is enough: the path as the page wrote it, tidied the same way as in allow(),
        // or the place it resolves to.
        if (handed_out_.contains(requested.lexically_normal()) || handed_out_.contains(real)) return true;
        storage = app_storage_;
        downloads = download_root_;
    }
    // Runs on copies after the lock is released, because resolving the roots may block on the
    // disk.
    return strictly_below(real, resolved(storage)) || strictly_below(real, resolved(downloads));
}

bool PageFileScope::may_read(const std::filesystem::path& requested) const {
    // A relative path would depend on the process's working folder.
    if (!requested.is_absolute()) return false;
    auto real = resolved(requested);
    std::error_code ec;
    if (real.empty() || !std::filesystem::is_regular_file(real, ec)) return false;
    return allows(requested, real);
}

std::expected<std::vector<std::uint8_t>, PageFileError> PageFileScope::read(const std::filesystem::path& requested,
                                                                            std::uint64_t max_bytes) const {
    if (!requested.is_absolute()) return std::unexpected(refused());
    std::error_code ec;
    const auto real = std::filesystem::canonical(requested, ec);
    if (ec) {
        // Only a path inside the scope learns why it cannot be read.
        std::error_code weak;
        // Resolves the part that exists and keeps the rest by name, so a missing photo in the
        // storage folder still counts as below the root.
        const auto would_be = std::filesystem::weakly_canonical(requested, weak);
        if (!weak && allows(requested, would_be)) return std::unexpected(unreadable(ec.value()));
        return std::unexpected(refused());
    }
    if (!std::filesystem::is_regular_file(real, ec) || !allows(requested, real)) return std::unexpected(refused());

    // Non-blocking, so that a FIFO swapped in after the check cannot hold
    // the caller; it is refused below as not a regular file.
    const OpenFile file(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // Reads errno at once, before another call can change it.
    if (file.fd() < 0) return std::unexpected(unreadable(errno));
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return std::unexpected(unreadable(errno));
    // Asks the descriptor, not the path, which may lead elsewhere by now.
    if (!S_ISREG(info.st_mode)) return std::unexpected(refused());
    // The file actually opened, wherever a link swapped in meanwhile led.
    const auto opened = resolved(fmt::format("/proc/self/fd/{}", file.fd()));
    // A file deleted since the open no longer resolves to a path, and is refused as well.
    if (opened.empty() || !allows(requested, opened)) return std::unexpected(refused());

    const auto too_large = [max_bytes] {
        return PageFileError{PageFileError::Kind::TooLarge, fmt::format("the file is larger than {} bytes", max_bytes)};
    };
    // Refuses by the reported size before any buffer is allocated.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::unexpected(too_large());
    // Read to the end, not to the size seen: the file may be growing.
    std::vector<std::uint8_t> content(static_cast<std::size_t>(info.st_size) + 1);
    // The buffer has one spare byte: for a file of 5 bytes it holds 6, so the read after the fifth
    // byte finds the end without growing it.
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (filled > max_bytes) return std::unexpected(too_large());
            // Growth stops one byte past the cap, which is enough to prove the file too large. A
            // full buffer of 6 bytes grows to 4108 if the cap allows.
            content.resize(std::min<std::uint64_t>(max_bytes + 1, content.size() * 2 + 4096));
        }
        const ssize_t got = ::read(file.fd(), content.data() + filled, content.size() - filled);
        if (got < 0) {
            // A signal interrupted the read before any byte came; try again at the same place.
            if (errno == EINTR) continue;
            return std::unexpected(unreadable(errno));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        if (filled > max_bytes) return std::unexpected(too_large());
    }
    // Cuts off the unused rest of the buffer.
    content.resize(filled);
    return content;
}

FileSchemeAnswer file_scheme_answer(const PageFileScope& scope, const std::filesystem::path& requested) {
    auto content = scope.read(requested, file_scheme_max_bytes);
    if (content) return {200, std::move(*content)};
    const auto text = [](int status, std::string_view body) {
        return FileSchemeAnswer{status, std::vector<std::uint8_t>(body.begin(), body.end())};
    };
    switch (content.error().kind) {
        case PageFileError::Kind::Refused: return text(403, "forbidden");
        case PageFileError::Kind::TooLarge: return text(413, "too large");
        case PageFileError::Kind::Unreadable: return text(404, "not found");
    }
    // Reached for a kind outside the three above, which is refused. With no default in the switch,
    // compilers can warn when a kind is added.
    return text(403, "forbidden");
}

}  // namespace app_lib::shell
