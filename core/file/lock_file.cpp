#include "core/file/lock_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantro_core::file {
namespace {

LockError failed(const std::filesystem::path& path, std::string_view what, int error) {
    return LockError{LockError::Kind::Failed, fmt::format("{} {}: {}", what, path.string(), std::strerror(error))};
}

}  // namespace

std::expected<LockFile, LockError> LockFile::take(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(failed(path, "cannot open the lock file", errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        ::close(fd);
        if (error == EWOULDBLOCK) return std::unexpected(LockError{LockError::Kind::HeldElsewhere, {}});
        return std::unexpected(failed(path, "cannot lock", error));
    }
    return LockFile(fd);
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LockFile::~LockFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vantro_core::file
