/*
 * Stores payload bytes in one file per row id, in a folder named after the database file. A write
 * creates the folder if needed, passes the content piece by piece to the file, flushes the file
 * and then the folder, and unlinks the file again when a step fails. The sweep works the other way
 * round: it collects the ids that the table says have a file, then unlinks each id-named file
 * outside that set. The functions keep no state between calls.
 */
#include "core/sync/upload_payload_files.hpp"

#include "core/base/try.hpp"
#include "core/db/sqlite/read_helpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <string>
#include <system_error>

namespace vantro_core::sync::upload_payload_files {
namespace {

namespace fs = std::filesystem;

// The row id a file name stands for; none for any other name.
std::optional<std::int64_t> id_of(const std::string& name) {
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    // from_chars stops at the first character that is no digit, so "12.tmp" gives 12 with `end`
    // short of the name's end and is refused. A number too large for 64 bits sets `error`. A minus
    // sign would be accepted, hence the check of the first character.
    if (error != std::errc() || end != name.data() + name.size() || name.empty() || name.front() == '-') {
        return std::nullopt;
    }
    return id;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than it was offered; the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Flushes the folder's entries, so that a file flushed in it is found again.
bool flush_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

}  // namespace

std::optional<fs::path> folder_of(db::Connection& connection) {
    const char* name = sqlite3_db_filename(connection.raw(), "main");
    if (name == nullptr || name[0] == '\0') return std::nullopt;
    return fs::path(std::string(name) + "-upload-payloads");
}

fs::path file_of(const fs::path& folder, std::int64_t id) { return folder / std::to_string(id); }

bool write_durably(const fs::path& path, std::span<const std::uint8_t> bytes) {
    return write_durably_from(path, [bytes](const PieceWriter& write) { return write(bytes); });
}

bool write_durably_from(const fs::path& path, const std::function<bool(const PieceWriter&)>& produce) {
    const fs::path folder = path.parent_path();
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // A new folder's own entry must reach the disk too, or a crash could
        // take the folder, and the file with it, from a committed row.
        if (!flush_folder(folder.parent_path())) return false;
    } else if (errno != EEXIST) {
        return false;
    }
    // O_TRUNC drops what an earlier write left under this name, so a failure further down loses
    // the old content as well as the new. O_NOFOLLOW makes the open fail when the name is a
    // symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool written =
        produce([fd](std::span<const std::uint8_t> piece) { return write_all(fd, piece); }) && ::fsync(fd) == 0;
    // Closed outside the condition above, so that the descriptor is released even when `produce`
    // or the flush failed.
    const bool closed = ::close(fd) == 0;
    if (written && closed && flush_folder(folder)) return true;
    ::unlink(path.c_str());
    return false;
}

bool read_exactly(const fs::path& path, std::span<std::uint8_t> out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat info {};
    // The size is compared before anything is read, so a file of another length leaves `out`
    // untouched. An empty file matches an empty `out` and skips the loop.
    bool read_whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      static_cast<std::uint64_t>(info.st_size) == out.size();
    while (read_whole && !out.empty()) {
        const ssize_t n = ::read(fd, out.data(), out.size());
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the file became shorter after fstat. `out` is then partly filled and
        // must not be used.
        if (n <= 0) {
            read_whole = false;
            break;
        }
        out = out.subspan(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return read_whole;
}

void remove_files(const fs::path& folder, std::span<const std::int64_t> ids) {
    // The result of unlink is dropped, so ids without a file may be passed too.
    for (const std::int64_t id : ids) ::unlink(file_of(folder, id).c_str());
}

std::expected<std::size_t, db::DbError> sweep_orphans(const db::SharedConnection& connection) {
    std::optional<fs::path> folder;
    std::set<std::int64_t> named;
    {
        auto locked = connection.lock();
        folder = folder_of(*locked);
        struct stat info {};
        if (!folder || ::stat(folder->c_str(), &info) != 0) return 0;
        // The set must be complete before the folder is walked: an id missing from it costs that
        // row its file.
        auto statement = VANTRO_TRY(locked->prepare("select id from upload_payloads where file_size is not null"));
        while (VANTRO_TRY(statement.step())) named.insert(VANTRO_TRY(db::Row(statement).get<std::int64_t>(0)));
    }
    std::size_t removed = 0;
    std::error_code error;
    // The lock is free again here. A row deleted meanwhile just leaves its file for a later sweep,
    // but a file written meanwhile is not in `named` and would be removed, so no write may run
    // beside this loop. An error while listing ends the loop, and the count so far is returned.
    for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        const auto id = id_of(it->path().filename().string());
        // Names that are no row id are left alone, and then keep the folder from being removed
        // below.
        if (!id || named.contains(*id)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    // An empty folder goes too (rmdir refuses any other), so that the idle
    // passes that follow find no folder and look no further.
    ::rmdir(folder->c_str());
    return removed;
}

}  // namespace vantro_core::sync::upload_payload_files
