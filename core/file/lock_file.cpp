#include "core/file/lock_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace vantro_core::file {
namespace {

LockError failed(const std::filesystem::path& path, std::string_view what, int error) {
    return LockError{LockError::Kind::Failed, fmt::format("{} {}: {}", what, path.string(), std::strerror(error))};
}

// The byte locked: below 2 GiB, which every file system's locks reach, and
// well past SQLite's lock bytes (1 GiB and the 512 bytes after it).
constexpr off_t locked_byte = 0x7fff'ffff;

bool set_lock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = locked_byte;
    lock.l_len = 1;
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The descriptors no lock holds, by the file they are open on, for the next
// take of that file in the process that opened them (a child made by fork()
// shares the parent's open files, and with them the parent's locks: it opens
// its own). An open descriptor keeps its file's inode alive, so its number
// names no other file meanwhile.
struct IdleDescriptors {
    struct Idle {
        int fd = -1;
        pid_t owner = 0;
    };
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, Idle> by_file;

    std::optional<int> take(const std::filesystem::path& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return std::nullopt;
        std::lock_guard lock(mutex);
        auto found = by_file.find({info.st_dev, info.st_ino});
        if (found == by_file.end() || found->second.owner != ::getpid()) return std::nullopt;
        const int fd = found->second.fd;
        by_file.erase(found);
        return fd;
    }

    // A second idle one of one file (a lock let go while a take that found
    // it held kept its own) stays open unlisted, never closed (see the
    // header): one is enough for the next take.
    void keep(int fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return;
        std::lock_guard lock(mutex);
        auto [at, added] = by_file.try_emplace({info.st_dev, info.st_ino}, Idle{fd, ::getpid()});
        if (!added && at->second.owner != ::getpid()) at->second = Idle{fd, ::getpid()};
    }
};

IdleDescriptors& idle_descriptors() {
    static auto* idle = new IdleDescriptors;  // outlives every LockFile, static or not
    return *idle;
}

}  // namespace

std::expected<LockFile, LockError> LockFile::take(const std::filesystem::path& path) {
    int fd = idle_descriptors().take(path).value_or(-1);
    if (fd < 0) fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(failed(path, "cannot open", errno));
    if (!set_lock(fd, F_WRLCK)) {
        const int error = errno;
        idle_descriptors().keep(fd);
        if (error == EAGAIN || error == EACCES) return std::unexpected(LockError{LockError::Kind::HeldElsewhere, {}});
        return std::unexpected(failed(path, "cannot lock", error));
    }
    return LockFile(fd);
}

void LockFile::release() {
    if (fd_ < 0) return;
    (void)set_lock(fd_, F_UNLCK);
    idle_descriptors().keep(std::exchange(fd_, -1));
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LockFile::~LockFile() { release(); }

}  // namespace vantro_core::file
