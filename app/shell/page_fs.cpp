/*
 * Answers read-only file requests from the page with JSON. run picks a branch by command name; the
 * branches that take a path all go through open_in_scope, which opens first and then judges the
 * file really opened, so later steps work on that descriptor and not on the path again.
 * open_handle stores such a descriptor in handles_ under a new rid, and fstat, read and seek find
 * it again through handle_of until close removes it. The mutex guards only the handle table and
 * the rid counter, not the disk work.
 */
#include "app/shell/page_fs.hpp"

#include "app/paths/app_paths.hpp"
#include "core/text/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace app_lib::shell {

// Owns one open descriptor.
class PageFileSystem::Descriptor {
public:
    // Takes over fd, which must be a valid open descriptor, since the destructor closes it without
    // a check.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    // A copy would close the same number twice, and by the second time the number may belong to
    // another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

namespace {

std::unexpected<std::string> os_error(int error_number) {
    return std::unexpected(paths::os_error_text(error_number));
}

// Resolves the links in the part of the root that exists and keeps a missing tail as written. If
// resolving fails, the root is used as given; an empty root stays empty.
std::filesystem::path resolved_root(const std::filesystem::path& root) {
    if (root.empty()) return {};
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(root, ec);
    return ec ? root : real;
}

// The path the kernel holds for an open descriptor: every link resolved.
std::filesystem::path real_path_of(int fd) {
    std::error_code ec;
    auto real = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
    // Failure gives an empty path, not an error, and leaves the verdict to the scope check.
    return ec ? std::filesystem::path{} : real;
}

// Whole milliseconds, with the rest of the nanoseconds cut off: 1 s and 2,500,000 ns give 1002. A
// time before 1970 works too, as tv_nsec counts upwards: -1 s and 500,000,000 ns give -500.
std::int64_t milliseconds(const timespec& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1000 + at.tv_nsec / 1'000'000;
}

// "readonly" looks at the permission bits alone, not at whether this process may write: 0444 &
// 0222 is 0, so true; 0644 & 0222 is 0200, so false.
nlohmann::json file_info(const struct stat& st) {
    return {{"isFile", S_ISREG(st.st_mode)},
            {"isDirectory", S_ISDIR(st.st_mode)},
            {"isSymlink", S_ISLNK(st.st_mode)},
            {"size", static_cast<std::uint64_t>(st.st_size)},
            {"mtime", milliseconds(st.st_mtim)},
            {"atime", milliseconds(st.st_atim)},
            {"ctime", milliseconds(st.st_ctim)},
            {"mode", st.st_mode},
            {"uid", st.st_uid},
            {"gid", st.st_gid},
            {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
            {"ino", static_cast<std::uint64_t>(st.st_ino)},
            {"dev", static_cast<std::uint64_t>(st.st_dev)},
            {"readonly", (st.st_mode & 0222) == 0}};
}

// AT_EMPTY_PATH makes fstatat describe the descriptor itself. That also works for one opened with
// O_PATH, and for a link opened with O_NOFOLLOW it describes the link.
std::expected<struct stat, std::string> stat_of(int fd) {
    struct stat st {};
    if (::fstatat(fd, "", &st, AT_EMPTY_PATH) != 0) return os_error(errno);
    return st;
}

std::expected<std::string, std::string> text_arg(const nlohmann::json& args, const char* name) {
    // The order matters: a const JSON object must not be indexed with a key it lacks, so contains
    // comes before the lookup.
    if (!args.is_object() || !args.contains(name) || !args[name].is_string()) {
        return std::unexpected(fmt::format("missing {}", name));
    }
    return args[name].get<std::string>();
}

// Reads from the descriptor's position until `limit` bytes or the end.
std::expected<std::string, std::string> read_up_to(int fd, std::size_t limit) {
    std::string out;
    char buffer[64 * 1024];
    while (out.size() < limit) {
        // Never asks for more than is still wanted, so the file position does not run past the
        // limit. With a limit of 100,000 the first full read takes 65,536 bytes and the next asks
        // for 34,464. A limit of 0 reads nothing.
        std::size_t want = std::min(sizeof buffer, limit - out.size());
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            // A signal interrupted the read before any byte came, so it is simply tried again. Any
            // other error drops the bytes gathered so far.
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

nlohmann::json byte_array(std::string_view bytes) {
    auto array = nlohmann::json::array();
    array.get_ref<nlohmann::json::array_t&>().reserve(bytes.size());
    // The cast keeps byte 0xff at 255; where char is signed it would become -1.
    for (char c : bytes) array.push_back(static_cast<unsigned char>(c));
    return array;
}

// The whole content of a regular file.
std::expected<std::string, std::string> read_whole(int fd) {
    auto st = stat_of(fd);
    if (!st) return std::unexpected(st.error());
    // Folders get the system's own error text. Pipes and devices are turned away before any read,
    // as they may have no end.
    if (S_ISDIR(st->st_mode)) return os_error(EISDIR);
    if (!S_ISREG(st->st_mode)) return std::unexpected("not a regular file");
    // The largest size_t stands for no limit. The size from stat is not used, so a file that grows
    // meanwhile is still read to its end.
    return read_up_to(fd, static_cast<std::size_t>(-1));
}

// A missing option, or one that is not a boolean, counts as not set.
bool flag_set(const nlohmann::json& options, const char* name) {
    return options.is_object() && options.contains(name) && options[name].is_boolean() && options[name].get<bool>();
}

}  // namespace

// The scope check compares against paths with every link resolved, so a root reached through a
// link has to be resolved as well or files below it would not match.
PageFileSystem::PageFileSystem(const config::ScopeRoots& roots)
    : roots_{resolved_root(roots.home), resolved_root(roots.resource)} {}

PageFileSystem::~PageFileSystem() = default;

// Common entry for every command that takes a path. open_error, if given, is written only when the
// open itself fails; a refusal by scope leaves it alone, which lets "exists" tell the two apart.
std::expected<std::shared_ptr<PageFileSystem::Descriptor>, std::string> PageFileSystem::open_in_scope(
    const std::string& path, int flags, int* open_error) const {
    // A relative path would depend on the working directory of the process.
    if (!std::filesystem::path(path).is_absolute()) return std::unexpected(fmt::format("forbidden path: {}", path));
    // Non-blocking, so a named pipe below home cannot hold the reading thread.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (open_error != nullptr) *open_error = errno;
        return os_error(errno);
    }
    // Owned before the scope check, so that a refusal closes the descriptor on return.
    auto descriptor = std::make_shared<Descriptor>(fd);
    if (!config::in_fs_scope(real_path_of(fd), roots_)) {
        return std::unexpected(fmt::format("forbidden path: {}", path));
    }
    return descriptor;
}

std::expected<nlohmann::json, std::string> PageFileSystem::run(std::string_view command, const nlohmann::json& args) {
    if (command == "exists") {
        auto path = text_arg(args, "path");
        if (!path) return std::unexpected(path.error());
        int open_error = 0;
        // O_PATH only locates the file: it needs no read permission on it and does not open its
        // content.
        auto opened = open_in_scope(*path, O_PATH, &open_error);
        if (!opened) {
            // ENOTDIR arises when a part of the path is a file, as in a.txt/x. Other failures,
            // such as a folder that may not be searched, are reported since they do not show that
            // the file is missing.
            if (open_error == ENOENT || open_error == ENOTDIR) return false;
            return std::unexpected(opened.error());
        }
        return true;
    }
    if (command == "stat" || command == "lstat") {
        auto path = text_arg(args, "path");
        if (!path) return std::unexpected(path.error());
        // Together the two flags yield a descriptor for the link itself, so the scope check and
        // stat_of both see the link and not its target.
        auto opened = open_in_scope(*path, command == "lstat" ? O_PATH | O_NOFOLLOW : O_PATH);
        if (!opened) return std::unexpected(opened.error());
        auto st = stat_of((*opened)->fd());
        if (!st) return std::unexpected(st.error());
        return file_info(*st);
    }
    if (command == "fstat") {
        auto handle = handle_of(args);
        if (!handle) return std::unexpected(handle.error());
        auto st = stat_of((*handle)->fd());
        if (!st) return std::unexpected(st.error());
        return file_info(*st);
    }
    if (command == "read_dir") {
        auto path = text_arg(args, "path");
        if (!path) return std::unexpected(path.error());
        // O_DIRECTORY makes the open fail with ENOTDIR on anything but a folder.
        auto opened = open_in_scope(*path, O_RDONLY | O_DIRECTORY);
        if (!opened) return std::unexpected(opened.error());
        // fdopendir takes the descriptor it is given: hand it a copy.
        int listing_fd = ::dup((*opened)->fd());
        if (listing_fd < 0) return os_error(errno);
        DIR* folder = ::fdopendir(listing_fd);
        if (folder == nullptr) {
            // Saved first, because close may overwrite errno. The copy is closed by hand only
            // here; once fdopendir succeeds, closedir does it.
            int error = errno;
            ::close(listing_fd);
            return os_error(error);
        }
        auto entries = nlohmann::json::array();
        while (dirent* entry = ::readdir(folder)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat link {};
            struct stat target {};
            bool has_link = ::fstatat(dirfd(folder), entry->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0;
            // Flags of 0 follow the link. For a dangling link this call fails, so the entry is
            // neither file nor folder but still a symlink.
            bool has_target = ::fstatat(dirfd(folder), entry->d_name, &target, 0) == 0;
            entries.push_back({{"name", std::string(name)},
                               {"isDirectory", has_target && S_ISDIR(target.st_mode)},
                               {"isFile", has_target && S_ISREG(target.st_mode)},
                               {"isSymlink", has_link && S_ISLNK(link.st_mode)}});
        }
        ::closedir(folder);
        return entries;
    }
    if (command == "read_file" || command == "read_text_file") {
        auto path = text_arg(args, "path");
        if (!path) return std::unexpected(path.error());
        auto opened = open_in_scope(*path, O_RDONLY);
        if (!opened) return std::unexpected(opened.error());
        auto content = read_whole((*opened)->fd());
        if (!content) return std::unexpected(content.error());
        if (command == "read_file") return byte_array(*content);
        // JSON text must be UTF-8, and the library throws when it has to write out a string that
        // is not.
        if (!vantro_core::text::utf8::is_valid(*content)) return std::unexpected("stream did not contain valid UTF-8");
        return *content;
    }
    if (command == "open") return open_handle(args);
    if (command == "read") {
        auto handle = handle_of(args);
        if (!handle) return std::unexpected(handle.error());
        // The sign is tested before the unsigned conversion below, which would turn -1 into a huge
        // length.
        if (!args.contains("len") || !args["len"].is_number_integer() || args["len"].get<std::int64_t>() < 0) {
            return std::unexpected("missing len");
        }
        // A longer request is shortened, not refused: asking for 20 MiB gives at most 16 MiB, and
        // the next read goes on from there.
        auto length = std::min<std::uint64_t>(args["len"].get<std::uint64_t>(), max_read_length);
        auto bytes = read_up_to((*handle)->fd(), static_cast<std::size_t>(length));
        if (!bytes) return std::unexpected(bytes.error());
        return byte_array(*bytes);
    }
    if (command == "seek") {
        auto handle = handle_of(args);
        if (!handle) return std::unexpected(handle.error());
        if (!args.contains("offset") || !args["offset"].is_number_integer()) return std::unexpected("missing offset");
        int whence = args.value("whence", 0);
        if (whence < 0 || whence > 2) return std::unexpected("whence must be 0, 1 or 2");
        // Maps the page's numbers to the system's constants, so the range check above must come
        // before the lookup.
        static constexpr int whences[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        off_t at = ::lseek((*handle)->fd(), static_cast<off_t>(args["offset"].get<std::int64_t>()), whences[whence]);
        if (at < 0) return os_error(errno);
        return static_cast<std::int64_t>(at);
    }
    return std::unexpected(fmt::format("Command plugin:fs|{} not found", command));
}

std::expected<nlohmann::json, std::string> PageFileSystem::open_handle(const nlohmann::json& args) {
    auto path = text_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    const nlohmann::json options = args.value("options", nlohmann::json::object());
    // Checked before the path is touched, so the refusal is the same whether or not the file
    // exists.
    for (const char* writes : {"write", "append", "truncate", "create", "createNew"}) {
        if (flag_set(options, writes)) {
            return std::unexpected(fmt::format("the page's file system is read-only: option {} refused", writes));
        }
    }
    {
        // An early check that spares the open when the table is full. The lock is let go before
        // the disk work, so that other threads can use their handles meanwhile.
        std::lock_guard lock(mutex_);
        if (handles_.size() >= max_open_handles) return std::unexpected("too many open files");
    }
    auto opened = open_in_scope(*path, O_RDONLY);
    if (!opened) return std::unexpected(opened.error());
    auto st = stat_of((*opened)->fd());
    if (!st) return std::unexpected(st.error());
    // A folder may have a handle too, which serves fstat; reading from it gives the system's
    // error.
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) return std::unexpected("not a regular file");
    // Reads of a regular file block as they should; only the open did not.
    int flags = ::fcntl((*opened)->fd(), F_GETFL);
    // Skipped if the flags could not be read: -1 has every bit set and must not be written back.
    if (flags >= 0) (void)::fcntl((*opened)->fd(), F_SETFL, flags & ~O_NONBLOCK);
    std::lock_guard lock(mutex_);
    // Checked again, since other threads may have filled the table while this one was opening. The
    // new descriptor is then closed on return.
    if (handles_.size() >= max_open_handles) return std::unexpected("too many open files");
    // Numbers only go up and are not reused, so an old rid cannot reach a file opened later.
    std::int64_t rid = next_rid_++;
    handles_.emplace(rid, std::move(*opened));
    return rid;
}

// Returns a share of the descriptor, copied under the lock. The caller then works without the
// lock, and a close in between cannot pull the descriptor away from it.
std::expected<std::shared_ptr<PageFileSystem::Descriptor>, std::string> PageFileSystem::handle_of(
    const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer()) {
        return std::unexpected("missing rid");
    }
    std::lock_guard lock(mutex_);
    auto it = handles_.find(args["rid"].get<std::int64_t>());
    if (it == handles_.end()) return std::unexpected("no open file with this rid");
    return it->second;
}

std::expected<nlohmann::json, std::string> PageFileSystem::close(const nlohmann::json& args) {
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer()) {
        return std::unexpected("missing rid");
    }
    std::lock_guard lock(mutex_);
    // Erasing drops the table's share. The descriptor closes now, or when the last command still
    // using it ends.
    if (handles_.erase(args["rid"].get<std::int64_t>()) == 0) return std::unexpected("no open file with this rid");
    // Success is a JSON null, which is a value and not an error.
    return nullptr;
}

}  // namespace app_lib::shell
