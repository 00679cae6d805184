// Database reads of the sync engine's download step. Each function is one
// lock period of its own.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/base/checksum.hpp"
#include "core/base/web_content_fingerprint.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vantro_core::sync::download::dao {

struct FileResolution {
    FileId file;
    Resolution resolution = Resolution::Original;
    friend bool operator==(const FileResolution&, const FileResolution&) = default;
};

// A (file, resolution) whose scheduled pieces all hold their payload, or none.
[[nodiscard]] std::expected<std::optional<FileResolution>, db::DbError> first_complete_resolution(
    const db::SharedConnection& connection);

struct PiecePayload {
    PieceIndex piece_index = 0;
    std::vector<std::uint8_t> payload;
    friend bool operator==(const PiecePayload&, const PiecePayload&) = default;
};

// The pieces of (file, resolution) with their payloads, in no particular
// order: the caller keys them by piece number.
[[nodiscard]] std::expected<std::vector<PiecePayload>, db::DbError> piece_payloads(
    const db::SharedConnection& connection, FileId file, Resolution resolution);

struct FileIdAndKey {
    FileId file;
    Checksum key;  // the file's content key
    friend bool operator==(const FileIdAndKey&, const FileIdAndKey&) = default;
};

// The file with this fingerprint and its content key; none when there is no
// such file or its stored key is not 32 bytes long (no piece of it can be
// opened). One lock period.
[[nodiscard]] std::expected<std::optional<FileIdAndKey>, db::DbError> file_id_and_key(
    const db::SharedConnection& connection, const WebContentFingerprint& fingerprint);

}  // namespace vantro_core::sync::download::dao
