// The user's trash through GIO (freedesktop.org trash: the home trash below
// $XDG_DATA_HOME for files on the home folder's file system, a .Trash-<uid>
// folder at the top of other mounts).
#pragma once

#include "app/shell/app_handle.hpp"

#include <expected>
#include <filesystem>

namespace app_lib::platform {

// Moves the file or folder at `path` to the trash. Nothing is ever deleted
// in its place: where the file system has no trash (GIO's "not supported")
// the move fails and the file stays. A path with nothing at it fails with
// `not_found` set. Blocks on the file system; any thread.
[[nodiscard]] std::expected<void, TrashError> move_to_trash(const std::filesystem::path& path);

}  // namespace app_lib::platform
