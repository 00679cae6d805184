// Database reads of the sync engine's read-journal step. Each function is one
// lock period of its own; a command may write between two of them.
#pragma once

#include "core/crypto/album_secret.hpp"
#include "core/db/event_sink.hpp"
#include "core/db/ids.hpp"
#include "core/db/shared_connection.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vantro_core::sync::read_journal::dao {

// The online album with the most placeholder entries still to read, or none.
// Ties go to whichever album SQLite gives first.
std::optional<AlbumId> album_with_most_leeched_entries(const db::SharedConnection& connection);

struct AlbumKeys {
    std::int64_t web_id = 0;  // the album's server group id
    std::optional<crypto::AlbumSecret> secret;
    friend bool operator==(const AlbumKeys&, const AlbumKeys&) = default;
};

// The server group id and secret of an online album, or none when the album
// is gone.
std::optional<AlbumKeys> album_web_id_and_secret(const db::SharedConnection& connection, AlbumId album);

// The journal indexes of the album's placeholder entries, smallest first, at
// most 100.
std::vector<JournalIndex> leeched_indexes(const db::SharedConnection& connection, AlbumId album);

}  // namespace vantro_core::sync::read_journal::dao
