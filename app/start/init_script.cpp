#include "app/start/init_script.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace app_lib {
namespace {

// Closes the descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

InitScript refused(std::string why) { return {InitScript::Kind::Refused, std::move(why)}; }

// Whether `gid` is this user's own private group: the user's primary group,
// named as the user, with no one else listed in it. Its members are this user
// alone, so its write right gives no one else a way in.
bool is_private_group_of_this_user(gid_t gid) {
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr || user->pw_gid != gid || user->pw_name == nullptr) return false;
    const std::string user_name = user->pw_name;  // getgrgid may reuse the buffer
    const group* entry = ::getgrgid(gid);
    if (entry == nullptr || entry->gr_name == nullptr || user_name != entry->gr_name) return false;
    for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (user_name != *member) return false;
    }
    return true;
}

// The name of group `gid` for a refusal, or its number.
std::string group_name(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    if (entry == nullptr || entry->gr_name == nullptr) return std::to_string(gid);
    return entry->gr_name;
}

}  // namespace

InitScript read_init_script(const std::filesystem::path& path) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return {};
    // Non-blocking, so that a FIFO under the name cannot hold the start; it
    // is refused below as not a regular file.
    const Descriptor file(::openat(directory.get(), path.filename().c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ELOOP) return refused("it is a symbolic link");
        return {};
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return {};
    if (!S_ISREG(info.st_mode)) return refused("it is not a regular file");
    if (info.st_uid != ::geteuid()) {
        return refused(fmt::format("it belongs to user {}, not to this user ({})", info.st_uid, ::geteuid()));
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return refused(fmt::format("users other than its owner may write to it (mode {:04o})", info.st_mode & 07777));
    }
    struct stat folder_info {};
    if (::fstat(directory.get(), &folder_info) != 0) return {};
    if ((folder_info.st_mode & S_IWOTH) != 0) {
        return refused(fmt::format("any user may write to its folder {} (mode {:04o})", folder.string(),
                                   folder_info.st_mode & 07777));
    }
    if ((folder_info.st_mode & S_IWGRP) != 0 && !is_private_group_of_this_user(folder_info.st_gid)) {
        return refused(fmt::format("the group {} may write to its folder {} (mode {:04o})", group_name(folder_info.st_gid),
                                   folder.string(), folder_info.st_mode & 07777));
    }

    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return {InitScript::Kind::Ready, std::move(text)};
}

}  // namespace app_lib
