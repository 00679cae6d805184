/*
 * Stores the bytes of one resolution of a file on disk and records them as healthy copies. The
 * targets come from the download policy of the file's albums or, for the smaller resolutions, from
 * app storage; a free name is then chosen for a target, the file is created under it and the copy
 * is recorded. A deletion order is queued before a file is created and removed in the transaction
 * that records it, so a write cut short in between leaves a file that is due for removal. Existing
 * files are never overwritten. The connection lock is taken step by step and is not held while
 * bytes are written.
 */
#include "core/db/stored_copies/safe_write_file_resolution_content_everywhere.hpp"

#include "core/base/fatal.hpp"
#include "core/base/sink_log.hpp"
#include "core/base/try.hpp"
#include "core/codec/base64.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/db/queries/files.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/db/stored_copies/reeval_path.hpp"
#include "core/db/stored_copies/stored_copies.hpp"
#include "core/download_policy/download_policy.hpp"
#include "core/file/app_storage.hpp"
#include "core/file/read_verified.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <vector>

namespace vantro_core::db::safe_write_file_resolution_content_everywhere {
namespace {

namespace fs = std::filesystem;
using stored_copies::location_text;

// Must be called directly after the failed system call, before another call can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

file::IoError io_error(file::IoError::Operation operation, const fs::path& path, std::error_code code) {
    return file::IoError{operation, path, code};
}

// False also when the file is absent or cannot be read. The caller then treats the target as
// different content and tries to create it, which fails without harm to a file that is there.
bool is_same_content(const fs::path& target, const Checksum& digest) {
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto on_disk = checksum::checksum_file(fd);
    return on_disk && *on_disk == digest;
}

// Whether anything (a dangling link included) exists at the path; an error
// when that cannot be told.
[[nodiscard]] std::expected<bool, std::error_code> anything_at(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return true;
    // ENOTDIR means that a part of the path before the last is not a folder, so nothing can exist
    // at the path.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(last_error());
}

// Queues the target's deletion order one hour ahead. True when no order was
// queued for it before, so that this call may take it back. A refused order
// is given: nothing may be written that no order would clean up.
[[nodiscard]] std::expected<bool, DbError> queue_deletion_order(const front_dao::Dao& dao, const std::string& location) {
    const Timestamp now = db::now_utc();
    auto locked = dao.conn.lock();
    // Has to be read before the insert, which makes an order exist in either case. One lock spans
    // both, so no other user of this connection can queue an order in between.
    const bool existed = VANTRO_TRY(stored_copies::has_deletion_order(*locked, location));
    // An order that is already there is moved to the new time instead of making the insert fail,
    // so the file about to be written gets the full delay.
    auto queued = locked->execute(
        "insert into pending_deletions (path, not_before) values (?1, ?2) on conflict(path) do update set "
        "not_before = excluded.not_before",
        location, Timestamp{now.seconds + deletion_order_delay_seconds, now.nanos});
    if (!queued) return std::unexpected(std::move(queued).error());
    sink_log::sink_log_expect(queued);
    return !existed;
}

// Gives no result: a failure goes to the log, and the caller's answer stays that the target is
// occupied.
void take_back_deletion_order(const front_dao::Dao& dao, const std::string& location) {
    auto locked = dao.conn.lock();
    sink_log::sink_log(stored_copies::remove_pending_deletion(*locked, location));
}

[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
    // A single write may take fewer bytes than offered. If 4 of 10 are taken, the span moves on by
    // 4 and the next round offers the last 6. A call interrupted by a signal is repeated.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(last_error());
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    // Without the sync a power failure could leave a recorded healthy copy whose bytes never
    // reached the disk.
    if (::fsync(fd) != 0) return std::unexpected(last_error());
    return {};
}

// Creates the target exclusively and writes the bytes: true when written,
// false when something exists there.
[[nodiscard]] std::expected<bool, file::IoError> create_and_write(const front_dao::Dao& dao, const fs::path& target,
                                                    const std::string& location, bool outside_app_storage,
                                                    std::span<const std::uint8_t> bytes) {
    using Operation = file::IoError::Operation;
    // Looks before an order is queued, so that a file of the user does not get a deletion order
    // even for a moment; a crash at that point would leave the order standing. In app storage the
    // exclusive open below decides alone.
    if (outside_app_storage) {
        const auto found = anything_at(target);
        if (!found) return std::unexpected(io_error(Operation::ExistenceTest, target, found.error()));
        if (*found) return false;
    }
    auto queued = queue_deletion_order(dao, location);
    if (!queued) return std::unexpected(file::IoError::database(target, queued.error().to_string()));
    // False when an earlier write left an order for this path. Such an order is not this call's to
    // take back.
    const bool order_is_ours = *queued;
    std::error_code ignored;
    // The error can be ignored because a folder that is still missing makes the open below fail,
    // and that failure is reported.
    fs::create_directories(target.parent_path(), ignored);

    // O_EXCL together with O_CREAT makes the open fail if anything has the name, a symbolic link
    // included. This closes the gap between the check above and the creation.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const std::error_code error = last_error();
        if (error == std::errc::file_exists) {
            // Another writer, or the user, got there first: the file is theirs.
            if (order_is_ours) take_back_deletion_order(dao, location);
            return false;
        }
        return std::unexpected(io_error(Operation::Write, target, error));
    }
    // After a failed write the part that was written stays on disk with its order, which is what
    // removes it. The descriptor is closed before either result is looked at, so both ways out
    // release it.
    auto written = write_all(fd, bytes);
    // Some file systems report a failed write only at close, so this result counts as well.
    const bool closed = ::close(fd) == 0;
    if (!written) return std::unexpected(io_error(Operation::Write, target, written.error()));
    if (!closed) return std::unexpected(io_error(Operation::Write, target, last_error()));
    return true;
}

// Removes the deletion order, records the healthy copy and orphans the copies it replaces, all in
// one transaction. After a crash the file therefore has either its order or its row.
[[nodiscard]] std::expected<SafeWriteOutcome, file::IoError> record(const front_dao::Dao& dao, FileId file, Resolution resolution,
                                                      const fs::path& target, const std::string& location,
                                                      const Checksum& digest, std::int64_t size) {
    const Timestamp now = db::now_utc();
    // Declared before the transaction, and so destroyed after it: a rollback on an early return
    // still runs under the lock.
    auto locked = dao.conn.lock();
    auto transaction = Transaction::begin(*locked);
    // The database could not record the copy: the written file keeps its
    // deletion order, so it goes again unless a later write records it.
    const auto database_failed = [&](DbError error, std::string_view stop_message) {
        const DbError handed_on = environmental_or_impossible(std::move(error), stop_message).error();
        return std::unexpected(file::IoError::database(target, handed_on.to_string()));
    };
    if (!transaction) {
        return database_failed(std::move(transaction).error(), "begin safe_write_file_resolution_content tx");
    }
    if (auto removed = stored_copies::remove_pending_deletion(*locked, location); !removed) {
        // The failure is known to be environmental here, so the stop message is left empty.
        // Another kind of failure is logged and the copy is still recorded.
        if (removed.error().is_environmental()) return database_failed(std::move(removed).error(), "");
        sink_log::sink_log(removed);
    }

    // Returning without commit rolls back, which also restores the order.
    auto recorded = stored_copies::record_healthy_copy(*locked, file, resolution, location, digest, size, now);
    if (!recorded) {
        // A foreign key failure means that a row the copy refers to no longer exists. There is
        // nothing left to record for, so the caller is told that the work is done, while the
        // rollback keeps the order that removes the bytes.
        if (recorded.error().extended_code == SQLITE_CONSTRAINT_FOREIGNKEY) return Recorded{};
        if (recorded.error().extended_code == SQLITE_CONSTRAINT_UNIQUE)
            return std::unexpected(file::IoError::interrupted(target));
        return database_failed(std::move(recorded).error(), "can this happen ?!");
    }
    if (*recorded != 1) impossible(fmt::format("can this happen ?! {}", *recorded));
    // Comes after the new row and before the commit, so the replaced copies lose their standing
    // only if the new one is really recorded.
    if (auto orphaned = common::orphan_replaced_resolutions(*locked, file, resolution); !orphaned) {
        return database_failed(std::move(orphaned).error(), "orphan replaced file_resolutions failed");
    }
    if (auto committed = transaction->commit(); !committed) {
        return database_failed(std::move(committed).error(), "commit safe_write_file_resolution_content");
    }
    return Recorded{};
}

// The candidate name number `index` of a target: the target, then the
// suffixed names in order; none past the last.
[[nodiscard]] std::optional<fs::path> candidate(const fs::path& target, const NameSuffixes& suffixes, std::uint64_t index) {
    switch (index) {
        case 0:
            return target;
        case 1:
            return suffixed_path(target, suffixes.hex2);
        case 2:
            return suffixed_path(target, suffixes.hex4);
        case 3:
            return suffixed_path(target, suffixes.key64);
        default:
            break;
    }
    // At least 1, since the indexes up to 3 have returned above; the subtraction cannot wrap
    // around.
    const std::uint64_t n = index - 3;
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return suffixed_path(target, fmt::format("{}-{}", suffixes.key64, n));
}

// A copy serves a target when its location is the target or one of the suffixed forms of it.
// Copies without a location are passed over.
bool is_served(const std::vector<FileResolutionRow>& copies, const std::regex& pattern) {
    return std::ranges::any_of(copies, [&](const FileResolutionRow& copy) {
        return copy.payload_last_known_location && std::regex_match(*copy.payload_last_known_location, pattern);
    });
}

// Places the bytes at one target under its first free name. True when a copy
// was recorded.
[[nodiscard]] std::expected<bool, file::IoError> write_target(const front_dao::Dao& dao, FileId file, Resolution resolution,
                                                const fs::path& target, const DigestedBytes& bytes) {
    const auto database_failed = [&](const DbError& error) {
        return std::unexpected(file::IoError::database(target, error.to_string()));
    };
    // Names that turned out to be occupied on disk by something the database has no healthy copy
    // for. The lookup below would find them free again, and the loop would not end without this
    // list.
    std::vector<fs::path> refused;
    for (;;) {
        std::optional<fs::path> chosen;
        {
            // The lock ends with this block, because the write below takes it again. A name can be
            // taken in that time, which is why the outcome of the write decides and another round
            // may follow.
            auto locked = dao.conn.lock();
            const std::regex pattern = location_pattern(target);
            auto served = FileResolutionRow::select_by_file_and_resolution(*locked, file, resolution);
            if (!served) return database_failed(served.error());
            // Checked anew in each round, since another thread may have placed this copy under
            // some form of the name in the meantime.
            if (is_served(*served, pattern)) return false;
            const auto found = FileRow::select_by_id(*locked, file);
            if (!found) return database_failed(found.error());
            const auto& file_row = *found;
            // The file's row is gone, so there is no key to build names from and nothing to store
            // for.
            if (!file_row) return false;
            const NameSuffixes suffixes = name_suffixes(file_row->key);
            for (std::uint64_t index = 0; !chosen; ++index) {
                auto next = candidate(target, suffixes, index);
                if (!next) impossible(fmt::format("no free name left for {}", target.string()));
                if (std::ranges::find(refused, *next) != refused.end()) continue;
                auto taken = FileResolutionRow::select_at_path(*locked, *next);
                if (!taken) return database_failed(taken.error());
                if (!*taken) chosen = std::move(next);
            }
        }
        auto outcome = safe_write_file_resolution_content(dao, file, resolution, *chosen, bytes);
        if (!outcome) return std::unexpected(std::move(outcome).error());
        if (std::holds_alternative<Recorded>(*outcome)) return true;
        if (std::holds_alternative<AlreadyStored>(*outcome)) return false;
        // If the user has a file of their own at photo.jpg, that name is refused here and the next
        // round goes on to the first suffixed name.
        if (std::holds_alternative<Occupied>(*outcome)) refused.push_back(std::move(*chosen));
        // TakenByOtherCopy: the name now has a healthy copy and is passed over.
    }
}

// Full and Original get a place for each album file the policy has one for. Other resolutions get
// one new path in app storage, and none if a healthy copy exists already.
[[nodiscard]] std::expected<std::vector<fs::path>, DbError> targets_of(const front_dao::Dao& dao, FileId file, Resolution resolution,
                                                         std::span<const std::uint8_t> bytes) {
    auto album_files = VANTRO_TRY(album_files_of_file(dao.conn, file));
    // Archived albums ask for no copy. A file that is in no other album gets no targets at all,
    // not even in app storage.
    std::erase_if(album_files, [](const AlbumFileOfFile& row) { return row.album_mode == AlbumMode::Archived; });
    if (album_files.empty()) return std::vector<fs::path>{};

    std::vector<fs::path> targets;
    if (resolution == Resolution::Full || resolution == Resolution::Original) {
        auto policy = VANTRO_TRY(common::get_download_policy_and_root(dao.conn));
        for (const auto& album_file : album_files) {
            auto inputs = VANTRO_TRY(common::policy_album_inputs(dao.conn, album_file.album_file_id));
            if (auto place = policy.location_for(bytes, album_file.meta, std::move(inputs))) {
                targets.push_back(std::move(*place));
            }
        }
        // std::unique drops equal neighbours only, so the sort has to come first. Two albums that
        // lead to the same place then give one write.
        std::ranges::sort(targets);
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    } else if (!VANTRO_TRY(healthy_copy_exists(dao.conn, file, resolution))) {
        targets.push_back(file::new_app_storage_path(dao.conn.app_storage_dir(), bytes));
    }
    return targets;
}

}  // namespace

// Borrows the bytes, so the caller must keep them alive as long as this object. The digest is
// worked out once here and serves all targets.
DigestedBytes::DigestedBytes(std::span<const std::uint8_t> bytes)
    : bytes_(bytes), digest_(checksum::checksum_bytes(bytes)) {}

// bytes_ refers to what shared_ owns and digest_ reads bytes_. Members are initialised in the
// order of their declaration, so the class has to declare them in this order.
DigestedBytes::DigestedBytes(file::SharedBytes bytes)
    : shared_(std::move(bytes)), bytes_(*shared_), digest_(checksum::checksum_bytes(bytes_)) {}

[[nodiscard]] std::expected<void, file::IoError> safe_write_file_resolution_content_everywhere(
    const front_dao::Dao& dao, FileId file, Resolution resolution, std::span<const std::uint8_t> bytes) {
    return safe_write_file_resolution_content_everywhere(dao, file, resolution, DigestedBytes(bytes));
}

[[nodiscard]] std::expected<void, file::IoError> safe_write_file_resolution_content_everywhere(
    const front_dao::Dao& dao, FileId file, Resolution resolution, const DigestedBytes& bytes) {
    const auto database_failed = [](const DbError& error) {
        return std::unexpected(file::IoError::database({}, error.to_string()));
    };
    auto targets = targets_of(dao, file, resolution, bytes.bytes());
    if (!targets) return database_failed(targets.error());
    bool recorded_any = false;
    for (const auto& target : *targets) {
        auto recorded = write_target(dao, file, resolution, target, bytes);
        // The first failure ends the call. Copies recorded for earlier targets stay, and the
        // pieces below are not deleted, so the resolution can still be put together from them.
        if (!recorded) return std::unexpected(std::move(recorded).error());
        recorded_any = recorded_any || *recorded;
    }
    // Reached once all targets are dealt with, also when there were none or all were served
    // already.
    common::delete_resolution_pieces(dao.conn, file, resolution);
    if (recorded_any) {
        auto albums = albums_holding_file(dao.conn, file);
        if (!albums) return database_failed(albums.error());
        bool is_cover = false;
        for (const auto& album : *albums) {
            dao.sink->album_content_changed(album.album);
            is_cover = is_cover || album.album_file_is_cover;
        }
        // Told once after the loop, however many albums have this file as their cover.
        if (is_cover) dao.sink->album_list_changed();
    }
    return {};
}

[[nodiscard]] std::expected<SafeWriteOutcome, file::IoError> safe_write_file_resolution_content(
    const front_dao::Dao& dao, FileId file, Resolution resolution, const fs::path& target,
    std::span<const std::uint8_t> bytes) {
    return safe_write_file_resolution_content(dao, file, resolution, target, DigestedBytes(bytes));
}

// Brings the rows at the target in line with the disk, looks for a healthy copy that settles the
// matter, and then writes and records. The order matters: the lookups below rely on the
// re-evaluation before them.
[[nodiscard]] std::expected<SafeWriteOutcome, file::IoError> safe_write_file_resolution_content(
    const front_dao::Dao& dao, FileId file, Resolution resolution, const fs::path& target,
    const DigestedBytes& digested) {
    const std::span<const std::uint8_t> bytes = digested.bytes();
    const Checksum& digest = digested.digest();
    const bool same = is_same_content(target, digest);
    if (!same) {
        // A healthy row whose file was edited or removed loses that status here. Otherwise the
        // lookup at the target would find it and report a copy that is no longer there.
        if (auto reevaluated = reeval_path::reeval_path(dao, target); !reevaluated) {
            return std::unexpected(file::IoError::database(target, reevaluated.error().to_string()));
        }
    }

    const bool outside_app_storage = file::is_outside_app_storage(target, dao.conn.app_storage_dir());
    // One healthy copy is enough for app storage, so an existing one is reported with its
    // location. Outside it the target itself has to be filled, whatever copies exist elsewhere.
    if (!outside_app_storage) {
        auto location = current_healthy_location(dao.conn, file, resolution);
        if (!location) return std::unexpected(file::IoError::database(target, location.error().to_string()));
        if (*location) {
            return AlreadyStored{location_text(**location)};
        }
    }

    // The lambda confines the lock to this one lookup; the steps that follow take it again
    // themselves.
    const auto found = [&] {
        auto locked = dao.conn.lock();
        return FileResolutionRow::select_at_path(*locked, target);
    }();
    if (!found) return std::unexpected(file::IoError::database(target, found.error().to_string()));
    const auto& at_target = *found;
    if (at_target) {
        // The healthy copy at the target is the one asked for, so nothing is written.
        if (at_target->file_id == file && at_target->resolution == resolution) return Recorded{};
        return TakenByOtherCopy{at_target->id};
    }

    const std::string location = location_text(target);
    // When the right bytes are at the target already, the file is adopted as it is: no write and
    // no new order. An order left by an earlier write is removed when the copy is recorded.
    if (!same) {
        auto written = create_and_write(dao, target, location, outside_app_storage, bytes);
        if (!written) return std::unexpected(std::move(written).error());
        if (!*written) return Occupied{};
    }
    auto recorded = record(dao, file, resolution, target, location, digest, static_cast<std::int64_t>(bytes.size()));
    // What was just written is often read back at once (a thumbnail derived
    // from a downloaded original).
    if (recorded) {
        if (digested.shared()) {
            file::remember_verified(target, digest, digested.shared());
        } else {
            file::remember_verified(target, digest, bytes);
        }
    }
    return recorded;
}

// Puts the suffix before the extension: IMG_1.jpg with 3f becomes IMG_1-3f.jpg, and a name without
// extension just gets -3f at its end. A path without a file name stops the program.
fs::path suffixed_path(const fs::path& path, std::string_view suffix) {
    const std::string name = path.filename().string();
    if (name.empty()) impossible("download policy must resolve to a file path");
    const auto split = download_policy::split_file_name(name);
    std::string suffixed = fmt::format("{}-{}", split.stem, suffix);
    if (split.extension) suffixed += "." + *split.extension;
    return path.parent_path() / suffixed;
}

// Matches the location of a path and of all names that candidate() can derive from it. The two
// must change together, or a copy under a suffixed name would not be recognised and the same
// content would be stored again.
std::regex location_pattern(const fs::path& path) {
    const auto escape = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            // Without the escape, a dot in a folder name would match any character and the
            // parentheses in "Trip (1)" would form a group instead of matching themselves.
            if (std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos) out += '\\';
            out += c;
        }
        return out;
    };
    std::string text = location_text(path);
    // Splits the file name and not the whole location, so a dot in a folder name is not taken for
    // the start of an extension.
    const auto split = download_policy::split_file_name(location_text(path.filename()));
    // Cuts off the extension and its dot: /p/a.jpg has 8 characters, and 8 - 3 - 1 leaves the 4 of
    // /p/a.
    if (split.extension) text.resize(text.size() - split.extension->size() - 1);
    // The forms are two or four hex digits, or 43 characters with an optional number. 43 is the
    // length of 32 bytes in Base64 without padding.
    std::string pattern = "^" + escape(text) + "(-([0-9a-f]{2}|[0-9a-f]{4}|[A-Za-z0-9_-]{43}(-[0-9]+)?))?";
    if (split.extension) pattern += "\\." + escape(*split.extension);
    pattern += "$";
    return std::regex(pattern, std::regex::ECMAScript);
}

NameSuffixes name_suffixes(const Checksum& key) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string hex4;
    // High half of the byte first: the bytes 3f a2 give 3fa2, of which hex2 is the first two
    // digits.
    for (std::size_t i = 0; i < 2; ++i) {
        hex4 += hex[key.bytes[i] >> 4];
        hex4 += hex[key.bytes[i] & 0x0f];
    }
    // The URL-safe alphabet has - and _ in place of + and /; a slash would split the file name
    // into a folder and a name.
    return NameSuffixes{hex4.substr(0, 2), hex4,
                        codec::base64::encode_unpadded(key.bytes, codec::base64::Alphabet::UrlSafe)};
}

}  // namespace vantro_core::db::safe_write_file_resolution_content_everywhere
