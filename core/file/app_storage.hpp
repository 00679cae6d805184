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
#include <system_error>

namespace vantro_core::file {

// The app storage folder. Looks at the environment only: nothing is created
// or read on disk. Any thread.
std::filesystem::path app_storage_dir();

// False when `path` is the app storage folder or lies below it, compared
// component by component exactly as written (no case folding, no resolving of
// "..", links or relative paths): a sibling folder "app_storage2" is outside.
bool is_outside_app_storage(const std::filesystem::path& path);
// The same test against a given app storage folder (a database's own).
bool is_outside_app_storage(const std::filesystem::path& path, const std::filesystem::path& app_storage);

// True when `path` is `folder` or lies below it once both are resolved the
// way the file system would reach them: made absolute, "." and ".." folded
// and the symbolic links of the part that exists followed (as
// std::filesystem::weakly_canonical does). The last component of `path` is
// not followed when it is a link: a link inside the folder lies inside, even
// when it points elsewhere, and a link elsewhere pointing in lies outside.
// False when either side cannot be resolved (an I/O error other than a
// missing part), so that a caller deciding whether the program may touch a
// file errs on the side of the user's files. Reads the file system; any
// thread.
bool lies_inside_resolved(const std::filesystem::path& path, const std::filesystem::path& folder);

// Creates the folder `dir` with every missing parent (mode 0700 before the
// umask). The program's own folders on the way (from the "vantro" folder of
// the data folder down to `dir`) that already exist with group or other bits
// lose them: they hold copies of the user's photos. Folders above the
// program's own (such as $XDG_DATA_HOME) are created when missing but never
// changed, and no folder is changed through a link. Returns the first
// failure, or not_a_directory when `dir` is not a folder at the end. Any
// thread.
std::error_code create_private_folders(const std::filesystem::path& dir);

// A path in the app storage folder where nothing exists yet (not even a
// dangling link): 32 random lower-case hexadecimal digits, then "." and the
// extension of the content's sniffed format when it is a known image. Creates
// the folder with create_private_folders first; a failure is logged
// at Error and the path is still returned (the caller's write reports it).
// The file itself is not created, so the existence check and the caller's
// write are not atomic; names are random per call, so concurrent callers do
// not collide. Any thread.
std::filesystem::path new_app_storage_path(std::span<const std::uint8_t> content);
// The same in a given app storage folder (a database's own).
std::filesystem::path new_app_storage_path(const std::filesystem::path& app_storage,
                                           std::span<const std::uint8_t> content);

}  // namespace vantro_core::file
