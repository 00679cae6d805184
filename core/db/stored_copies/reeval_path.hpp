// Re-evaluating one path on disk: bringing what the database knows about the
// path up to date with what is stored there now. This is where a photo of
// this computer becomes a file of the system: the photo is never copied; its
// own path becomes the location of the file's original stored copy, and its
// content gives the file its key (BLAKE2b-256 of the bytes) and with it its
// fingerprint.
#pragma once

#include "core/db/front_dao/front_dao.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vantro_core::db::reeval_path {

inline constexpr std::string_view log_target = "vantro_core::db::reeval_path";

// The largest width and height, in pixels, of a photo recorded as a new file.
inline constexpr std::uint32_t max_photo_side = 262'144;

// Outcomes, by what the path holds:
// - a path in the database's app storage folder, as the file system reaches
//   it (file::lies_inside_resolved): nothing (copies there are recorded only
//   by the writing of resolution content), even when it cannot be read;
// - nothing readable: every row at the path, whatever its file and status,
//   becomes file_missing;
// - the content of the healthy copy recorded there: nothing;
// - other content: the healthy copy recorded there (if any) becomes
//   bad_checksum, then
//   - content that a recorded copy of a known file has (any status): a
//     healthy copy of that file and resolution is recorded at the path, with
//     that copy's size and the path's modification time;
//   - otherwise, an image whose header gives at most 262,144 pixels a side:
//     the file is recorded (or found, by its fingerprint, among files known
//     only from an album's journal) with its capture time and piece counts,
//     and a healthy original copy at the path; logs "File preparation
//     complete, inserting.." (Info) before recording;
//   - anything else (no image, too large): nothing.
// A new copy replaces the copies of its file and resolution that are not
// healthy (and, for a copy outside the app storage folder, the healthy ones
// inside it): they become orphans, removed from disk later by the sync
// engine's delete step; nothing here deletes a file.
//
// Nothing is recorded at a path that holds a deletion order (an unfinished
// write of resolution content), nor when a healthy copy was recorded at the
// path meanwhile, nor when the file is gone by the time the recording
// transaction reads its modification time: the transaction is rolled back.
//
// Runs on the calling thread; each database step takes the connection lock
// for itself alone, the recording holds it for its transaction; the file is
// read without it. An environmental database failure (core/base/db_error.hpp)
// rolls the recording back and is given; other database failures stop the
// program ("select file_resolutions at path failed", "insert file_resolution
// at path failed", "mark file_resolution missing failed", "begin reeval_path
// tx", "commit reeval_path").
[[nodiscard]] std::expected<void, DbError> reeval_path(const front_dao::Dao& dao, const std::filesystem::path& path);

}  // namespace vantro_core::db::reeval_path
