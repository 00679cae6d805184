// Reading transfer blobs (format: core/sync/transfer_blob_format.hpp): the
// entries are checked, their files looked up by fingerprint and their
// payloads opened under each file's content key.
//
// A blob is accepted or rejected as a whole: one malformed entry, or one
// payload of a known file that does not open, rejects it, whatever came
// before. An entry of a file unknown here (or whose stored key is not 32
// bytes long) is skipped with the Info line "Skipping entry for unknown file
// WebContentFingerprint(...)", but only after its head and payload were found
// to lie within the body. The reader does not compare entries with the ticket
// they came with: any resolution, piece index or repetition is handed on, and
// which pieces are stored is the download step's decision.
#pragma once

#include "core/base/db_error.hpp"
#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/crypto/byte_buffer.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/sync/download/dao.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantro_core::sync::download {

// Why a blob was rejected. Its text in log lines is the variant's name.
enum class TransferBlobError {
    UnknownVersion,  // the first byte is not the version byte
    InvalidData,     // an empty body, an entry cut short, a resolution above 3
    DecryptFailed,   // a known file's payload does not open under its key
};

std::string_view to_string(TransferBlobError error);

struct DecodedEntry {
    // The piece's own buffer, of the kind a rebuilt resolution is made of, so
    // that a piece that completes one is moved into it and never copied.
    std::vector<std::uint8_t> plaintext;
    FileId file;
    PieceIndex piece_index = 0;
    Resolution resolution = Resolution::Original;
};

// The entries of the known files, in the blob's order, or why it was rejected.
using ParsedBlob = std::expected<std::vector<DecodedEntry>, TransferBlobError>;

// Finds the local file of a fingerprint and its content key; none when the
// file is unknown here. A failure is handed on by the reader untouched.
using FileKeyLookup =
    std::function<std::expected<std::optional<dao::FileIdAndKey>, db::DbError>(const WebContentFingerprint&)>;

// Reads a blob, looking files up through `lookup` once per well-formed entry.
// The outer error is a failed look-up (the blob may be fine: try again later);
// the inner one a blob that can never be read. A pure function of its
// arguments and what the look-up answers; libsodium must be initialised.
[[nodiscard]] std::expected<ParsedBlob, db::DbError> parse_transfer_blob(std::span<const std::uint8_t> blob,
                                                                       const FileKeyLookup& lookup);

// The same with the files of this database (dao::file_id_and_key), one lock
// period per look-up, none held between entries.
[[nodiscard]] std::expected<ParsedBlob, db::DbError> parse_transfer_blob(std::span<const std::uint8_t> blob,
                                                                       const db::SharedConnection& connection);

// The same for a blob handed over whole (a download's body): an entry that
// takes up at least half of it is opened in the blob's own buffer, which then
// becomes that entry's plaintext, instead of into a fresh buffer of its size.
// The result is parse_transfer_blob's of the same bytes.
[[nodiscard]] std::expected<ParsedBlob, db::DbError> parse_transfer_blob(std::vector<std::uint8_t>&& blob,
                                                                       const FileKeyLookup& lookup);
[[nodiscard]] std::expected<ParsedBlob, db::DbError> parse_transfer_blob(std::vector<std::uint8_t>&& blob,
                                                                       const db::SharedConnection& connection);

}  // namespace vantro_core::sync::download

template <>
struct fmt::formatter<vantro_core::sync::download::TransferBlobError> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(vantro_core::sync::download::TransferBlobError e, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(vantro_core::sync::download::to_string(e), ctx);
    }
};
