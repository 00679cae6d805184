// The app storage folder: where the program keeps the copies that belong to
// no user folder, and the fresh names it hands out there.
//
// On Linux the folder is $XDG_DATA_HOME/vantro/app_storage, or
// ~/.local/share/vantro/app_storage when XDG_DATA_HOME is unset (or not an
// absolute path), or <temporary folder>/vantro/app_storage when there is no
// home folder either.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace vantro_core::file {

// The app storage folder. Looks at the environment only: nothing is created
// or read on disk. Any thread.
std::filesystem::path app_storage_dir();

// False when `path` is the app storage folder or lies below it, compared
// component by component exactly as written (no case folding, no resolving of
// "..", links or relative paths): a sibling folder "app_storage2" is outside.
bool is_outside_app_storage(const std::filesystem::path& path);

// A path in the app storage folder where nothing exists yet (not even a
// dangling link): 32 random lower-case hexadecimal digits, then "." and the
// extension of the content's sniffed format when it is a known image. Creates
// the folder (mode 0700) with its missing parents first; a failure is logged
// at Error and the path is still returned (the caller's write reports it).
// The file itself is not created, so the existence check and the caller's
// write are not atomic; names are random per call, so concurrent callers do
// not collide. Any thread.
std::filesystem::path new_app_storage_path(std::span<const std::uint8_t> content);

}  // namespace vantro_core::file
