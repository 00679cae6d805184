// Deleting a photo from an album for every member.
#pragma once

#include "core/base/ids.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/file/io_error.hpp"

#include <expected>
#include <filesystem>
#include <vector>

namespace vantro_core::db::delete_for_everyone {

// Removes the album file of `file` in `album` for every member and answers
// the locations of the stored copies it detached, for the caller to move to
// the trash.
//
// - The album does not hold the file: an empty list; nothing changes.
// - Plan (no transaction; each look-up takes the lock for itself): for the
//   original and then the full resolution, the healthy copies that are intact
//   on disk are this album's own when their location matches the pattern of
//   this album's policy place (its name or a suffixed name of it) and none of
//   the places of the file's other album files (archived albums are passed
//   over). The bytes of the first intact copy are kept to re-place them. An
//   intact copy that cannot be read gives the I/O error; nothing has changed.
// - One transaction: a Delete entry (the file's fingerprint, now) in the
//   album's journal, the album file removed, the planned copies detached
//   (their rows lose their file: orphans, which the sync engine's delete step
//   removes later unless a healthy copy is recorded at their path again), and
//   the file pruned (db::common::prune_file). Any failure inside rolls the
//   whole transaction back and is answered as an IoError of the Database
//   operation; nothing of the deletion stays.
// - After the lock is released: album_content_changed(album), then
//   album_list_changed; then each planned resolution is written again at the
//   places of the albums that still hold the file
//   (safe_write_file_resolution_content_everywhere) and its detached
//   locations join the answer. An I/O error there is answered; the deletion
//   stays committed.
// Nothing here deletes a file from disk. Runs on the calling thread (a
// command task). A failure of the begin, of any statement inside or of the
// commit is answered, the transaction rolled back; the look-up failures of
// the data-access functions it uses stop as those functions say.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, file::IoError> delete_for_everyone(const front_dao::Dao& dao,
                                                                                     AlbumId album, FileId file);

}  // namespace vantro_core::db::delete_for_everyone
