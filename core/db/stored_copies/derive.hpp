// Deriving a missing resolution of a file from the best copy this device
// holds, instead of fetching it from another member's device.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/file/io_error.hpp"

#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vantro_core::db::derive {

// The file has no healthy copy of the target resolution or of a larger one.
struct NoSource {
    friend bool operator==(const NoSource&, const NoSource&) = default;
};
// The image step failed: "decode image: {}" or "encode jpg: {}".
struct DeriveFailure {
    std::string text;
    friend bool operator==(const DeriveFailure&, const DeriveFailure&) = default;
};
// Writing the derived copy failed.
struct Io {
    file::IoError error;
    friend bool operator==(const Io&, const Io&) = default;
};
using DeriveError = std::variant<NoSource, DeriveFailure, Io>;

// The form of log lines: the variant name, then its content in parentheses:
// "NoSource", "DeriveFailure(decode image: ...)", "Io(cannot write ...)".
std::string debug_text(const DeriveError& error);

// Makes the `target` resolution of the file and hands it to
// safe_write_file_resolution_content_everywhere, which places, records and
// announces it. The source is the healthy copy of the smallest resolution
// that is at least the target (thumbnail: thumbnail, screen, full, original;
// original: original only), read whole and checked against its checksum; a
// copy that is gone, unreadable or changed gets that status (file_missing,
// bad_checksum) and the next best copy serves. A source of the target's
// resolution is passed on byte for byte (an original is never re-encoded);
// others are resized (image_utils::resize_for_resolution).
//
// Runs on the calling thread (the sync thread); no transaction spans the
// steps: each database step takes the connection lock for itself, and the
// file reads and image work run without it. Failures: NoSource (nothing read
// or written), DeriveFailure and Io (nothing written by this call; status
// changes of stale copies remain). Database failures stop the program.
[[nodiscard]] std::expected<void, DeriveError> derive_resolution(const front_dao::Dao& dao, FileId file, Resolution target);

// derive_resolution for each target in turn, its result at the same place:
// targets whose best copy is the same are made from one read and one decode
// of it (image_utils::derive_copies), so a photo's thumbnail and screen copy
// cost one decode. A failed target leaves the others to be made.
[[nodiscard]] std::vector<std::expected<void, DeriveError>> derive_resolutions(const front_dao::Dao& dao, FileId file,
                                                                            std::span<const Resolution> targets);

}  // namespace vantro_core::db::derive
