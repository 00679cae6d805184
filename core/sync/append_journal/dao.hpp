// Database reads of the sync engine's append-journal step. Each function is
// one lock period of its own; a command may write between two of them.
#pragma once

#include "core/base/checksum.hpp"
#include "core/command/file_meta.hpp"
#include "core/command/group_command.hpp"
#include "core/command/piece_counts.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/base/event_sink.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vantro_core::sync::append_journal::dao {

struct AlbumToPush {
    AlbumId id = 0;
    std::int64_t web_id = 0;
    std::optional<crypto::AlbumSecret> secret;
    bool is_encrypted = false;
    friend bool operator==(const AlbumToPush&, const AlbumToPush&) = default;
};

// The online album with the most entries not yet pushed (entries the server
// refused excluded) whose secret is known when it is encrypted, or none. Ties
// go to whichever album SQLite gives first.
[[nodiscard]] std::expected<std::optional<AlbumToPush>, db::DbError> album_with_most_unpushed_entries(
    const db::SharedConnection& connection);

struct UnpushedEntry {
    std::int64_t id = 0;  // row id in journal_entries
    command::GroupCommandLog log;
    friend bool operator==(const UnpushedEntry&, const UnpushedEntry&) = default;
};

// The album's entries not yet pushed, oldest first, at most 100. A stored
// content that does not read stops the program.
[[nodiscard]] std::expected<std::vector<UnpushedEntry>, db::DbError> unpushed_entries(
    const db::SharedConnection& connection, AlbumId album);

struct AlbumFileFacts {
    command::FileMeta meta;
    Checksum key;  // the file's content key
    command::PieceCounts piece_counts;
    friend bool operator==(const AlbumFileFacts&, const AlbumFileFacts&) = default;
};

// The meta, content key and piece counts of an album file, or none when it is
// gone. Piece counts that do not read are empty, without a message.
[[nodiscard]] std::expected<std::optional<AlbumFileFacts>, db::DbError> album_file_meta_key_and_piece_counts(
    const db::SharedConnection& connection, std::int64_t album_file_id);

}  // namespace vantro_core::sync::append_journal::dao
