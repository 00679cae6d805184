// Adding a file to an album: the album file row and, for a photo added on
// this device, everything that follows from it in the same transaction: the
// album's SetFileLocal journal entry, its first cover (with a SetCover entry)
// and the upload offers of the file's pieces.
#pragma once

#include "core/base/ids.hpp"
#include "core/base/timestamp.hpp"
#include "core/command/file_meta.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantro_core::db::add_album_file {

// Records that `file` belongs to `album` and answers the album file id.
//
// - The pair exists already: answers the existing album file id; nothing is
//   written and no event is raised, whatever `is_local_add` says.
// - The file or the album does not exist (the album was deleted meanwhile):
//   answers none; nothing is written.
// - A new album file: the row (meta, author id or none, time added). For a
//   local add (a photo the user added here: no author, `added_time` now) also
//   a SetFileLocal entry at `added_time` that moves the album's last
//   activity up; the album's cover when it has none and the user may change it
//   (no "SetCover" among its forbidden commands), with a SetCover entry; and
//   one upload offer per piece of the thumbnail, screen and original
//   resolutions (one piece for a resolution the file has no count for). A
//   replayed add writes the row only.
//
// One transaction, holding the connection lock from before it begins until
// after the events: album_list_changed (local add only), then
// album_content_changed(album). The event sink must not use the database.
// A failed journal insert rolls the transaction back and is given. An
// environmental failure (core/base/db_error.hpp) anywhere rolls back and is
// given; otherwise the program stops on a failed begin or commit ("begin
// add_album_file tx", "commit add_album_file"), on an insert error other than
// a missing album or file ("can this happen ?! {}"), a failed look-up of the
// existing album file ("select the conflicting album_file failed") and a
// failed cover update or offer insert. Runs on the calling thread (the sync
// thread).
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> add_album_file(
    const front_dao::Dao& dao, AlbumId album, FileId file, const command::FileMeta& meta,
    std::optional<std::int64_t> author_id, Timestamp added_time, bool is_local_add);

}  // namespace vantro_core::db::add_album_file
