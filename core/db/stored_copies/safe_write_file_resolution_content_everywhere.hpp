// Safe writing of resolution content: placing the bytes of one resolution of
// a file (assembled from downloaded pieces, derived from a larger copy, or
// read back from a copy about to be trashed) wherever this device keeps that
// resolution, and recording each as a healthy stored copy.
//
// Targets: for full and original, the download policy's place for each album
// (not archived) that holds the file; for thumbnail and screen, one fresh
// path in the app storage folder unless a healthy copy exists.
//
// Names tried for one target, in order, when the target itself is taken:
//   <stem>-<hex2>.<ext>        hex2: the first 2 lower-case hex digits of the file key
//   <stem>-<hex4>.<ext>        hex4: the first 4
//   <stem>-<key64>.<ext>       key64: the 32-byte key in URL-safe base64 without "=" (43 characters)
//   <stem>-<key64>-<n>.<ext>   n = 1, 2, 3, ... (unsigned 32-bit, decimal)
// (".<ext>" only when the target's name has an extension: the text after its
// last ".", a leading "." not counting.) A healthy copy of the same file and
// resolution under any of these names serves the target.
//
// Never overwritten: a file outside the app storage folder that no healthy
// stored copy accounts for, and any file that exists when a new target is
// created (targets are created exclusively, so of two writers choosing the
// same free name one finds it occupied). Before a write the target gets a
// deletion order one hour ahead; recording the copy removes it, so a file
// whose write was cut short (or never recorded) is removed later by the sync
// engine's delete step. Nothing here deletes a file.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/queries/file_module_queries.hpp"
#include "core/file/io_error.hpp"
#include "core/file/read_verified.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vantro_core::db::safe_write_file_resolution_content_everywhere {

// How long a deletion order waits before the delete step may carry it out.
inline constexpr std::int64_t deletion_order_delay_seconds = 3600;

// The target holds a recorded healthy copy of this file and resolution:
// written now, found there already, or the file row vanished while recording.
struct Recorded {
    friend bool operator==(const Recorded&, const Recorded&) = default;
};
// The target lies in the app storage folder and the file already has a
// healthy copy of this resolution, at `location`; nothing written.
struct AlreadyStored {
    std::string location;
    friend bool operator==(const AlreadyStored&, const AlreadyStored&) = default;
};
// Something exists at the target that no healthy stored copy accounts for;
// nothing written.
struct Occupied {
    friend bool operator==(const Occupied&, const Occupied&) = default;
};
// The target is the recorded healthy location of another file or resolution
// (that copy's row id); nothing written.
struct TakenByOtherCopy {
    std::int64_t copy_id = 0;
    friend bool operator==(const TakenByOtherCopy&, const TakenByOtherCopy&) = default;
};
using SafeWriteOutcome = std::variant<Recorded, AlreadyStored, Occupied, TakenByOtherCopy>;

// Bytes to write with their BLAKE2b-256 digest, taken from the bytes
// themselves when made: a caller that needed the digest anyway (an original
// checked against its key) passes it on instead of hashing the bytes again,
// and no digest of other bytes can be handed in. The bytes must outlive it.
class DigestedBytes {
public:
    explicit DigestedBytes(std::span<const std::uint8_t> bytes);
    // Bytes it shares: a write remembers them for a read back in the same
    // unit of work (file::VerifiedReadScope) without copying them.
    explicit DigestedBytes(file::SharedBytes bytes);
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
    [[nodiscard]] const Checksum& digest() const { return digest_; }
    [[nodiscard]] const file::SharedBytes& shared() const { return shared_; }

private:
    file::SharedBytes shared_;
    std::span<const std::uint8_t> bytes_;
    Checksum digest_;
};

// Writes the bytes of (file, resolution) at every target (see the top of
// this file), each through safe_write_file_resolution_content under the
// first free name, then deletes the cached pieces of the resolution (also
// when nothing was written) and, when any copy was recorded, tells the sink
// that the content of every album holding the file changed, then, once, that
// the album list changed when the file is an album's cover.
//
// On an I/O error the targets before the failing one are done and nothing
// after it is tried; the cached pieces stay and no event is raised. Runs on
// the calling thread; the connection lock is held for each look-up and
// recording, never while a file is read or written or the policy script runs,
// and not while the sink is called.
[[nodiscard]] std::expected<void, file::IoError> safe_write_file_resolution_content_everywhere(const front_dao::Dao& dao, FileId file,
                                                                                 Resolution resolution,
                                                                                 std::span<const std::uint8_t> bytes);
// The same, for bytes whose digest is known.
[[nodiscard]] std::expected<void, file::IoError> safe_write_file_resolution_content_everywhere(
    const front_dao::Dao& dao, FileId file, Resolution resolution, const DigestedBytes& bytes);

// Writes and records one copy of (file, resolution) at `target`:
// - a target whose content differs from the bytes is re-evaluated first
//   (db::reeval_path), so that a copy edited in place becomes bad_checksum,
//   a vanished one file_missing, and known content is recorded where it lies;
// - AlreadyStored, Recorded (a healthy copy of this file and resolution is
//   recorded there) or TakenByOtherCopy as described above;
// - a target that already holds exactly these bytes is recorded without
//   writing;
// - otherwise, when nothing exists at the target (outside the app storage
//   folder this is tested first), its deletion order is queued, its folders
//   are created, and the file is created exclusively and written (and
//   flushed to disk); a file that appears meanwhile is Occupied and its order,
//   if queued by this call, is removed again;
// - then the copy is recorded (last write: the time of the recording) and
//   its order removed in one transaction; the copies it replaces become
//   orphans (db::common::orphan_replaced_resolutions).
// Errors: the existence test or the write failed (the order stays, and with
// it any partly written file); or another healthy copy was recorded at the
// target meanwhile (IoError::interrupted; the written file keeps its order).
// Stops the program on a failed begin or commit ("begin
// safe_write_file_resolution_content tx", "commit
// safe_write_file_resolution_content") and on any other recording failure
// ("can this happen ?! {}").
[[nodiscard]] std::expected<SafeWriteOutcome, file::IoError> safe_write_file_resolution_content(const front_dao::Dao& dao,
                                                                                  FileId file, Resolution resolution,
                                                                                  const std::filesystem::path& target,
                                                                                  std::span<const std::uint8_t> bytes);
// The same, for bytes whose digest is known.
[[nodiscard]] std::expected<SafeWriteOutcome, file::IoError> safe_write_file_resolution_content(
    const front_dao::Dao& dao, FileId file, Resolution resolution, const std::filesystem::path& target,
    const DigestedBytes& bytes);

// The path whose final name is stem + "-" + suffix, then "." and the
// extension when the name has one. A path without a final name stops the
// program ("download policy must resolve to a file path").
std::filesystem::path suffixed_path(const std::filesystem::path& path, std::string_view suffix);

// A pattern matching, whole and case-sensitively, the text of the path and
// of every suffixed name of it (see the top of this file): "^", the text
// without its extension (regular-expression characters escaped),
// "(-([0-9a-f]{2}|[0-9a-f]{4}|[A-Za-z0-9_-]{43}(-[0-9]+)?))?", then "\." and
// the escaped extension when there is one, "$".
std::regex location_pattern(const std::filesystem::path& path);

// The suffixes of a file, taken from its 32-byte key.
struct NameSuffixes {
    std::string hex2;
    std::string hex4;
    std::string key64;
    friend bool operator==(const NameSuffixes&, const NameSuffixes&) = default;
};
NameSuffixes name_suffixes(const Checksum& key);

}  // namespace vantro_core::db::safe_write_file_resolution_content_everywhere
