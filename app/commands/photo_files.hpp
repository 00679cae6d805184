// The photo files the page needs as bytes or as files for other programs:
// a thumbnail's bytes, drag-ready copies of photos, and a photo on the
// clipboard. Each runs as a task of the command runtime and blocks on the
// file system there; none keeps state between calls. Log lines go to
// app_lib::base_commands.
//
// The two commands that read a file the page names apply the local-file rule
// of the page's scheme (AppHandle::page_file_scope, shell/page_files.hpp): a
// path the page could not show is refused without being opened.
#pragma once

#include "app/commands/command_result.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/shell/app_handle.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace app_lib::commands {

// The largest file read_thumbnail serves: far above any thumbnail the
// program makes, far below what would strain the page.
inline constexpr std::uint64_t max_thumbnail_bytes = std::uint64_t{16} << 20;
// The largest photo file copy_photo_to_clipboard reads (a large RAW or TIFF
// still fits).
inline constexpr std::uint64_t max_clipboard_photo_bytes = std::uint64_t{256} << 20;

// The bytes of the file at `path`, as they are (raw answer). A path the rule
// refuses, a file larger than max_thumbnail_bytes or one that is no image
// (by its content) answers the reason; a file that cannot be read answers
// the system's text. Each failure logs Error "Cannot read thumbnail {path}: {reason}".
[[nodiscard]] RawResult read_thumbnail(const AppHandle& app, const std::filesystem::path& path);

// Drag copies (drag_out::prepare_drag_copies in the database's app storage
// folder) of the photos of `album` whose ids are in `file_ids`, in the
// album's order (Dao::get_album_content), one per photo whatever the number
// of times its id is given; ids of no photo
// of the album are skipped. Answers the copies' paths. A failed preparation
// logs Error "Cannot prepare photos of album {album} for a drag: {error}" and
// answers the error's text; a database failure answers its text.
[[nodiscard]] CommandResult prepare_photos_for_drag(const vantro_core::db::front_dao::Dao& dao, std::int64_t album,
                                                    const std::vector<std::int64_t>& file_ids);

// Puts the photo at `path` on the clipboard (image_utils::load_for_clipboard,
// then 8-bit RGBA to AppHandle::write_clipboard_image). Failures:
//   the rule refuses the path, the file is larger than
//   max_clipboard_photo_bytes or cannot be read: "This photo could not be
//   read: {reason}", Error "Cannot read {path} for the clipboard: {reason}";
//   the bytes are no image it can decode (or too many pixels): the same
//   answer, Error "Cannot decode {path} for the clipboard: {codec error}";
//   the clipboard refuses: "The clipboard refused the image: {reason}".
// Answers null.
[[nodiscard]] CommandResult copy_photo_to_clipboard(AppHandle& app, const std::filesystem::path& path);

}  // namespace app_lib::commands
