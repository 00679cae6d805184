/*
 * Takes a file out of an album, records a Delete entry, lets go of the stored copies that belong
 * to that album alone, and writes the content again where other albums need it. Planning reads
 * rows and disk without changing anything, one transaction then makes the database change, and
 * placing follows once the lock is released. The plans carry the verified bytes and the chosen
 * rows through these stages. The Dao method at the end runs the whole on a clone and turns its I/O
 * error into a page error.
 */
#include "core/db/stored_copies/delete_for_everyone.hpp"

#include "core/base/fatal.hpp"
#include "core/base/sink_log.hpp"
#include "core/command/group_command.hpp"
#include "core/db/queries/file_module_queries.hpp"
#include "core/db/queries/files.hpp"
#include "core/db/queries/journal.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/db/stored_copies/safe_write_file_resolution_content_everywhere.hpp"
#include "core/file/read_verified.hpp"

#include <algorithm>
#include <array>
#include <regex>

namespace vantro_core::db::delete_for_everyone {
namespace {

namespace fs = std::filesystem;
namespace everywhere = safe_write_file_resolution_content_everywhere;

// The copies of one resolution that belong to the album being deleted from,
// and the content to place again for the albums that keep the file.
struct Plan {
    Resolution resolution = Resolution::Original;
    // Content that passed its checksum during planning, held in memory so that placing needs no
    // second read from disk.
    std::vector<std::uint8_t> bytes;
    // The rows to detach, at least one in a plan that is handed out. Their locations become the
    // answer to the caller.
    std::vector<FileResolutionRow> copies;
};

// Gives none when there is nothing to release: no healthy copy, no place for this album, or no
// copy that is its own. With places A/IMG_1.jpg for this album and B/IMG_1.jpg for another, a copy
// at A/IMG_1-abcd.jpg is planned and one at B/IMG_1-ab.jpg is not. Relies on healthy rows having
// both a location and a checksum.
[[nodiscard]] std::expected<std::optional<Plan>, file::IoError> plan_resolution(const front_dao::Dao& dao, FileId file,
                                                                  std::int64_t album_file_id, Resolution resolution) {
    // The lambda ends the lock together with the query, so the disk reads below do not hold up the
    // database and the later look-ups can take the lock themselves.
    auto found = [&] {
        auto locked = dao.conn.lock();
        return FileResolutionRow::select_by_file_and_resolution(*locked, file, resolution);
    }();
    if (!found) return std::unexpected(file::IoError::database({}, found.error().to_string()));
    auto healthy = std::move(*found);
    // The status takes the disk into account: a copy recorded healthy whose file has gone drops
    // out here and keeps its row as it is.
    std::erase_if(healthy,
                  [](const FileResolutionRow& copy) { return copy.current_status() != FileResolutionStatus::Healthy; });
    if (healthy.empty()) return std::nullopt;

    const FileResolutionRow& first = healthy.front();
    const fs::path first_location(*first.payload_last_known_location);
    // The file can change after the status check, so the bytes are verified as they are read. A
    // failure ends the whole call while nothing has been written yet; the next copy is not tried.
    auto bytes = file::read_verified(first_location, *first.checksum);
    if (!bytes) {
        const auto code = bytes.error() == FileResolutionStatus::FileMissing
                              ? std::make_error_code(std::errc::no_such_file_or_directory)
                              : std::make_error_code(std::errc::io_error);
        return std::unexpected(file::IoError{file::IoError::Operation::Read, first_location, code});
    }

    const auto database_failed = [](const DbError& error) {
        return std::unexpected(file::IoError::database({}, error.to_string()));
    };
    auto policy = common::get_download_policy_and_root(dao.conn);
    if (!policy) return database_failed(policy.error());
    auto album_files = everywhere::album_files_of_file(dao.conn, file);
    if (!album_files) return database_failed(album_files.error());
    std::optional<std::regex> this_album;
    std::vector<std::regex> other_albums;
    for (const auto& album_file : *album_files) {
        // Archived albums count neither way. If this album is archived it gets no pattern and the
        // plan is none; if another one is, it does not hold on to a copy.
        if (album_file.album_mode == AlbumMode::Archived) continue;
        auto inputs = common::policy_album_inputs(dao.conn, album_file.album_file_id);
        if (!inputs) return database_failed(inputs.error());
        // The place depends on the bytes as well as the name: JPEG content named IMG_1.png goes to
        // IMG_1.jpeg. The patterns are therefore built anew for each resolution.
        const auto place = policy->location_for(*bytes, album_file.meta, std::move(*inputs));
        if (!place) continue;
        if (album_file.album_file_id == album_file_id) {
            this_album = everywhere::location_pattern(*place);
        } else {
            other_albums.push_back(everywhere::location_pattern(*place));
        }
    }
    // Without a place of its own the album has no copy to claim. The deletion still goes ahead,
    // but releases nothing of this resolution.
    if (!this_album) return std::nullopt;

    // A copy must match this album's pattern in full and none of the others. When two albums share
    // a place, its copy stays for the album that keeps the file.
    std::erase_if(healthy, [&](const FileResolutionRow& copy) {
        const std::string& location = *copy.payload_last_known_location;
        return !std::regex_match(location, *this_album) ||
               std::ranges::any_of(other_albums,
                                   [&](const std::regex& other) { return std::regex_match(location, other); });
    });
    if (healthy.empty()) return std::nullopt;
    return Plan{resolution, std::move(*bytes), std::move(healthy)};
}

}  // namespace

[[nodiscard]] std::expected<std::vector<fs::path>, file::IoError> delete_for_everyone(const front_dao::Dao& dao, AlbumId album,
                                                                        FileId file) {
    // Read before the row is removed: the id drives the planning and the delete, and the
    // fingerprint is what the journal entry names the photo by.
    const auto found = album_file_and_fingerprint(dao.conn, album, file);
    if (!found) return std::unexpected(file::IoError::database({}, found.error().to_string()));
    const auto& album_file = *found;
    if (!album_file) return std::vector<fs::path>{};

    std::vector<Plan> plans;
    // This order is also the order of the returned locations. Both plans must succeed before the
    // first write, so a failed read of either resolution leaves the database as it was.
    for (const Resolution resolution : {Resolution::Original, Resolution::Full}) {
        auto plan = plan_resolution(dao, file, album_file->album_file_id, resolution);
        if (!plan) return std::unexpected(std::move(plan).error());
        if (*plan) plans.push_back(std::move(**plan));
    }

    {
        // Any failure inside rolls the whole deletion back (the guard) and is
        // answered: a photo half deleted, or deleted without its journal
        // entry, would differ from what the other members see.
        const auto failed = [](const DbError& error) {
            return std::unexpected(file::IoError::database({}, error.to_string()));
        };
        auto locked = dao.conn.lock();
        // Declared after the lock, so on an early return it is destroyed first and rolls back
        // while the connection is still locked.
        auto transaction = Transaction::begin(*locked);
        if (!transaction) return failed(transaction.error());
        const command::GroupCommandLog log{
            db::now_utc(), command::GroupCommand{command::GroupCommand::Delete{album_file->fingerprint}}, std::nullopt};
        auto entry = common::insert_journal_entry(*locked, log, album, JournalEntryStatus::Executed);
        if (!entry) return failed(entry.error());
        sink_log::sink_log_expect(entry);
        if (auto bumped = common::bump_album_last_activity(*locked, album, log); !bumped) return failed(bumped.error());
        auto removed = locked->execute("delete from album_files where id = ?1", album_file->album_file_id);
        if (!removed) return failed(removed.error());
        sink_log::sink_log_expect(removed);
        for (const Plan& plan : plans) {
            for (const FileResolutionRow& copy : plan.copies) {
                // Clears the link and nothing else: the row keeps its path, so the file on disk
                // stays on record as an orphan.
                auto detached = locked->execute("update file_resolutions set file_id = null where id = ?1", copy.id);
                if (!detached) return failed(detached.error());
                sink_log::sink_log_expect(detached);
            }
        }
        // Runs after the album file is gone, since an album that still holds the file keeps its
        // row alive. With two albums, the first deletion leaves the file row and the second
        // removes it.
        if (auto pruned = common::try_prune_file(*locked, file); !pruned) {
            return failed(pruned.error().error);
        }
        if (auto committed = transaction->commit(); !committed) {
            return failed(committed.error());
        }
    }
    dao.sink->album_content_changed(album);
    dao.sink->album_list_changed();

    std::vector<fs::path> detached;
    for (const Plan& plan : plans) {
        // When no other album holds the file, this places nothing and the locations are still
        // collected. If it fails, the error takes the place of the list.
        auto placed = everywhere::safe_write_file_resolution_content_everywhere(dao, file, plan.resolution, plan.bytes);
        if (!placed) return std::unexpected(std::move(placed).error());
        for (const FileResolutionRow& copy : plan.copies) detached.emplace_back(*copy.payload_last_known_location);
    }
    return detached;
}

}  // namespace vantro_core::db::delete_for_everyone

namespace vantro_core::db::front_dao {

std::expected<std::vector<std::filesystem::path>, PageError> Dao::delete_for_everyone(AlbumId album,
                                                                                      FileId file) const {
    // The namespace is spelled out because the bare name would find this method instead of the
    // free function.
    auto deleted = db::delete_for_everyone::delete_for_everyone(clone(), album, file);
    if (!deleted) {
        // The I/O error type carries database failures too, marked by its operation, so that field
        // decides which kind the page gets.
        const bool database = deleted.error().operation == file::IoError::Operation::Database;
        return std::unexpected(PageError{database ? PageError::Kind::Database : PageError::Kind::Io,
                                         deleted.error().text()});
    }
    return std::move(*deleted);
}

}  // namespace vantro_core::db::front_dao
