/*
 * Brings the database rows for one path in line with what is on disk there now. The file is read
 * and hashed once: if that read fails the rows are marked missing, an unchanged checksum ends the
 * work, and a changed one marks the old row bad before the content is recorded afresh, as another
 * copy of a known file or as a new original. The lock is not held between look-up and recording,
 * so record_at_path checks the path again inside its transaction. The bytes already read are
 * handed on at the end for later readers.
 */
#include "core/db/stored_copies/reeval_path.hpp"

#include "core/base/checksum.hpp"
#include "core/base/fatal.hpp"
#include "core/base/log.hpp"
#include "core/base/try.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/db/queries/file_module_queries.hpp"
#include "core/db/queries/files.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/db/stored_copies/stored_copies.hpp"
#include "core/file/app_storage.hpp"
#include "core/file/read_verified.hpp"
#include "core/image_utils/capture_time.hpp"
#include "core/image_utils/codec.hpp"
#include "core/json/checksum.hpp"
#include "core/pieces/pieces.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace vantro_core::db::reeval_path {
namespace {

Timestamp modification_time(const struct stat& status) {
    return Timestamp{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                     static_cast<std::uint32_t>(status.st_mtim.tv_nsec)};
}

[[nodiscard]] std::optional<Timestamp> modification_time(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return modification_time(status);
}

struct WholeFile {
    std::vector<std::uint8_t> bytes;
    Timestamp modified;
};

// The file's bytes and, from the same open file, its modification time.
[[nodiscard]] std::optional<WholeFile> read_whole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    WholeFile file;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0;
    if (ok) {
        // The size is only a hint for the reservation. The loop reads until the end of the file,
        // so one that grew after fstat is not cut off at the old size.
        if (status.st_size > 0) file.bytes.reserve(static_cast<std::size_t>(status.st_size));
        std::uint8_t chunk[65536];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) ok = false;
            // Zero is the end of the file and a negative count an error; both leave the loop, and
            // ok tells them apart, so a partly read file is not returned.
            if (got <= 0) break;
            file.bytes.insert(file.bytes.end(), chunk, chunk + got);
        }
        file.modified = modification_time(status);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return file;
}

// Runs `record` in one transaction under the lock, unless the path holds a
// deletion order or a healthy copy was recorded there since the look-up.
// `record` answers false to roll the transaction back, or the environmental
// error that ends it.
template <typename Record>
[[nodiscard]] std::expected<void, DbError> record_at_path(const front_dao::Dao& dao, const std::filesystem::path& path,
                                            Record record) {
    // Declared before the transaction and so destroyed after it: the lock covers the checks, the
    // record and the commit or rollback.
    auto locked = dao.conn.lock();
    auto transaction = Transaction::begin(*locked);
    if (!transaction) return environmental_or_impossible(std::move(transaction).error(), "begin reeval_path tx");
    const std::string location = stored_copies::location_text(path);
    // This check and the next return success without committing, so a path meant for deletion or
    // recorded in the meantime is left as it is.
    if (VANTRO_TRY(stored_copies::has_deletion_order(*locked, location))) return {};
    if (VANTRO_TRY(FileResolutionRow::select_at_path(*locked, path))) return {};
    if (!VANTRO_TRY(record(*locked, location))) return {};
    if (auto committed = transaction->commit(); !committed) {
        return environmental_or_impossible(std::move(committed).error(), "commit reeval_path");
    }
    return {};
}

// Takes file, resolution and size from the known row, since an equal checksum stands for equal
// content, and so needs no decode. A thumbnail copied to a new path, for example, is recorded
// there as a thumbnail of the same file.
[[nodiscard]] std::expected<void, DbError> record_known_copy(const front_dao::Dao& dao, const std::filesystem::path& path,
                                               const Checksum& checksum, const FileResolutionRow& known) {
    if (!known.file_id || !known.size) impossible("a recorded copy with a checksum has no file or size");
    return record_at_path(
        dao, path, [&](Connection& connection, const std::string& location) -> std::expected<bool, DbError> {
            // Read inside the transaction: a file gone by now is not recorded.
            const auto modified = modification_time(path);
            if (!modified) return false;
            auto recorded = stored_copies::record_healthy_copy(connection, *known.file_id, known.resolution,
                                                               location, checksum, *known.size, *modified);
            if (!recorded) {
                return environmental_or_impossible(recorded.error(), "insert file_resolution at path failed");
            }
            VANTRO_TRY_VOID(common::orphan_replaced_resolutions(connection, *known.file_id, known.resolution));
            return true;
        });
}

[[nodiscard]] std::expected<void, DbError> record_new_file(const front_dao::Dao& dao, const std::filesystem::path& path,
                                                          const WholeFile& file, const Checksum& key) {
    const auto size = image_utils::read_dimensions(file.bytes);
    // Content with no readable dimensions, or with a side over the limit, is left unrecorded and
    // counts as success; a side of exactly max_photo_side is still accepted.
    if (!size || size->width > max_photo_side || size->height > max_photo_side) return {};
    const auto capture_time = image_utils::capture_time_utc(file.bytes);
    const std::uint64_t byte_size = file.bytes.size();
    const command::PieceCounts counts = pieces::expected_piece_counts(byte_size, size->width, size->height);

    log::info(log_target, "File preparation complete, inserting..");
    return record_at_path(
        dao, path, [&](Connection& connection, const std::string& location) -> std::expected<bool, DbError> {
            auto file_id = common::try_insert_file(connection, key, capture_time, counts);
            if (!file_id) return environmental_or_impossible(file_id.error(), "insert file failed");
            // Content not known before is taken as the original of its own file, so one checksum
            // serves as the file's key and as the copy's checksum. The modification time comes
            // from the read that gave these bytes, not from a new look at the path.
            auto recorded = stored_copies::record_healthy_copy(connection, *file_id, Resolution::Original, location,
                                                               key, static_cast<std::int64_t>(byte_size),
                                                               file.modified);
            if (!recorded) {
                return environmental_or_impossible(recorded.error(), "insert file_resolution at path failed");
            }
            VANTRO_TRY_VOID(common::orphan_replaced_resolutions(connection, *file_id, Resolution::Original));
            return true;
        });
}

[[nodiscard]] std::expected<void, DbError> mark_missing(const front_dao::Dao& dao, const std::filesystem::path& path) {
    auto locked = dao.conn.lock();
    // Matches on location alone, so rows of any status at this path are marked, and a path without
    // rows changes nothing and succeeds.
    auto marked = locked->execute("update file_resolutions set status = ?1 where payload_last_known_location = ?2",
                                  FileResolutionStatus::FileMissing, stored_copies::location_text(path));
    if (!marked) return environmental_or_impossible(marked.error(), "mark file_resolution missing failed");
    return {};
}

}  // namespace

[[nodiscard]] std::expected<void, DbError> reeval_path(const front_dao::Dao& dao, const std::filesystem::path& path) {
    if (file::lies_inside_resolved(path, dao.conn.app_storage_dir())) return {};

    // One read gives the checksum and, for a new file, what is recorded of
    // it; the bytes then serve a scope's later reads (the photo's thumbnail).
    auto file = read_whole(path);
    if (!file) return mark_missing(dao, path);
    const Checksum on_disk = checksum::checksum_bytes(file->bytes);
    // Handed on when this function returns, whichever way.
    struct HandOn {
        const std::filesystem::path& path;
        const Checksum& checksum;
        WholeFile& file;
        // Runs after the return value is worked out, so record_new_file has finished with the
        // bytes before they are moved away. hand_on is declared after the file and checksum it
        // refers to and is therefore destroyed before them.
        ~HandOn() { file::remember_verified(path, checksum, std::move(file.bytes)); }
    } hand_on{path, on_disk, *file};

    // The lambda ends the lock's scope with the look-up; the later steps take the lock for
    // themselves.
    const auto recorded = VANTRO_TRY([&] {
        auto locked = dao.conn.lock();
        return FileResolutionRow::select_at_path(*locked, path);
    }());
    if (recorded && recorded->checksum == on_disk) return {};
    if (recorded) {
        // Must come before the recording: record_at_path gives up when it still finds a healthy
        // row at this path, so without this update the new content would not be recorded.
        auto locked = dao.conn.lock();
        auto marked = locked->execute("update file_resolutions set status = ?1 where id = ?2",
                                      FileResolutionStatus::BadChecksum, recorded->id);
        if (!marked) return environmental_or_impossible(marked.error(), "update file_resolutions status failed");
    }

    if (const auto known = VANTRO_TRY(known_copy_with_checksum(dao.conn, on_disk))) {
        return record_known_copy(dao, path, on_disk, *known);
    }
    return record_new_file(dao, path, *file, on_disk);
}

}  // namespace vantro_core::db::reeval_path
