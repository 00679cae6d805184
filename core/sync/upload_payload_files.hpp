// Large encrypted upload payloads, kept in files beside the database instead
// of in its upload_payloads rows.
//
// A payload of megabytes stored in the database is written twice (into the
// write-ahead log, then into the database file at the checkpoint) and read
// back through the page cache. Such a payload is written to its own file,
// "<database file>-upload-payloads/<row id>", and its upload_payloads row
// holds the file's size (file_size) in place of the bytes (payload null).
//
// Crash order: the file is written and flushed to disk before the row that
// names it commits, and removed only after that row has gone. A file without
// its row (a stop in between, or a row that went with its request row) is
// garbage that sweep_orphans removes; a row's file always holds its payload
// whole. Payloads are ciphertext: the files need no secure deletion.
//
// Only the sync thread writes, reads and removes these files; other threads
// may delete rows (request rows take their payload rows with them), which
// leaves files for the next sweep.
#pragma once

#include "core/base/db_error.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vantro_core::sync::upload_payload_files {

// Payloads of this size or more go to a file; smaller ones (thumbnails, most
// screen copies) cost less in the database than a file and its flush. An
// original of some hundreds of KiB already costs more there: written into the
// log, copied at the checkpoint, read back and freed page by page (about a
// tenth of an import's CPU for 760 KiB photos), against one write and flush.
inline constexpr std::size_t file_threshold_bytes = std::size_t{512} << 10;

// The folder of the connection's database, "<database file>-upload-payloads";
// none when the database has no file (in memory or temporary): its payloads
// stay in the rows. Call with the connection locked.
[[nodiscard]] std::optional<std::filesystem::path> folder_of(db::Connection& connection);

// The file of the payload of request row `id` in `folder`.
[[nodiscard]] std::filesystem::path file_of(const std::filesystem::path& folder, std::int64_t id);

// Writes `bytes` as the whole content of `path` (created with mode 0600, the
// folder with 0700 when missing) and flushes it to disk. False on any
// failure, with no file left behind.
[[nodiscard]] bool write_durably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Hands each piece of a content to the writer; false when the writer failed.
using PieceWriter = std::function<bool(std::span<const std::uint8_t>)>;

// write_durably of the content `produce` hands to its writer piece by piece
// (a payload encrypted message by message need not be gathered first). False,
// with no file left behind, when a write fails or `produce` answers false.
[[nodiscard]] bool write_durably_from(const std::filesystem::path& path,
                                      const std::function<bool(const PieceWriter&)>& produce);

// Reads exactly out.size() bytes, the whole file, into `out`. False when the
// file cannot be read or its size differs.
[[nodiscard]] bool read_exactly(const std::filesystem::path& path, std::span<std::uint8_t> out);

// Removes the files of these rows (once their rows have gone). Failures are
// ignored: the sweep tries again.
void remove_files(const std::filesystem::path& folder, std::span<const std::int64_t> ids);

// Removes every file of the connection's folder whose row does not name it
// (no row, or a row whose payload is in the database), and the folder itself
// once it is empty: an idle pass then costs one failed stat(). Takes the lock
// for its read only. Gives the number of files removed.
[[nodiscard]] std::expected<std::size_t, db::DbError> sweep_orphans(const db::SharedConnection& connection);

}  // namespace vantro_core::sync::upload_payload_files
