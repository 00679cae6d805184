// Copies of photos prepared for a drag out of the window.
//
// Layout on disk: the app storage folder holds a folder "drag_out"; each
// prepared drag gets a subfolder of its own named by 16 lower-case
// hexadecimal digits (a random 64-bit number), and in it one entry per
// dragged photo under the photo's own name: a hard link to the stored copy,
// or a plain copy when the link cannot be made. A later preparation removes
// every entry of "drag_out" last written more than a day before.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantro_core::drag_out {

inline constexpr std::string_view log_target = "vantro_core::drag_out";

// A drag folder last written longer ago than this is removed; one exactly
// this old stays.
inline constexpr std::chrono::seconds drag_lifetime{86'400};

// The longest stem, in Unicode code points, that a prepared name keeps.
inline constexpr std::size_t max_stem_characters = 100;

// One dragged photo: where its stored copy lies and the name it had when it
// was added (UTF-8 text).
struct DragPhoto {
    std::filesystem::path stored_copy;
    std::string original_file_name;
};

// What failed, where, and the system's error.
struct DragError {
    enum class Step {
        CreateFolder,  // the drag's subfolder could not be made
        Copy,          // neither a hard link nor a copy could be made
    };
    Step step;
    std::filesystem::path path;  // the folder, or the stored copy
    std::error_code code;

    // "cannot create drag folder {path}: {system message}" or
    // "cannot copy {path}: {system message}".
    std::string text() const;
};

// The app storage folder joined with "drag_out". Looks at the environment
// only.
std::filesystem::path drag_folder();
// The given app storage folder (a database's own) joined with "drag_out".
std::filesystem::path drag_folder(const std::filesystem::path& app_storage);

// Removes expired drags, makes a fresh subfolder of the drag folder (with
// file::create_private_folders: missing parents too, mode 0700) and places one entry per photo in it
// (link_or_copy), in order. Answers the entries' paths in the order of the
// photos. Fails when the subfolder cannot be made or a photo can be neither
// linked nor copied; entries already made stay and expire like the others.
// Blocks on the file system; any thread.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, DragError> prepare_drag_copies(std::span<const DragPhoto> photos);
// The same in the drag folder of the given app storage folder (pass the
// database's own, Dao::app_storage_dir).
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, DragError> prepare_drag_copies(
    const std::filesystem::path& app_storage, std::span<const DragPhoto> photos);

// Removes, with everything below it, each entry of `folder` whose last-write
// time lies more than drag_lifetime before `now`. An entry written in the
// future, or whose time cannot be read, stays. Never fails: a folder that
// cannot be listed is left alone and a removal that fails is logged at Warn
// ("Cannot remove expired drag {}: {}").
void expire_old_drags(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// The path in `folder` for a photo: its original name's stem with the
// characters of download_policy::sanitize_path_part turned into "-" and cut
// to max_stem_characters code points; then, when the first name is taken,
// " (2)", " (3)" and so on; then "." and the extension (the stored copy's,
// else the original name's, sanitised the same way; none when neither has
// one). The first name under which nothing exists (not even a dangling
// link). Nothing is created, so a concurrent writer in the same folder could
// take the name first.
std::filesystem::path unique_drag_destination(const std::filesystem::path& folder,
                                              const std::filesystem::path& stored_copy,
                                              std::string_view original_file_name);

// Places one photo in `folder` at unique_drag_destination: a hard link to the
// stored copy, or, when linking fails for any reason, a copy of it. Fails
// with the copy's error.
[[nodiscard]] std::expected<std::filesystem::path, DragError> link_or_copy(const std::filesystem::path& folder,
                                                             const DragPhoto& photo);

}  // namespace vantro_core::drag_out
