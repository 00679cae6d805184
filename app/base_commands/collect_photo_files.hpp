// The photos that the user adds to an album: the chosen files and folders
// expanded into the image files to queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::base_commands {

inline constexpr std::string_view log_target = "app_lib::base_commands";

struct CollectedPhotos {
    std::vector<std::filesystem::path> files;  // in the order found, duplicates kept
    std::uint64_t rejected = 0;                // given paths refused as not images
};

// Walks each given path in order. A given path is followed when it is a link;
// a folder is walked to any depth, each folder before its contents and the
// entries of a folder in the order the file system lists them, without
// following the links met inside it. Below a given path, entries whose name
// begins with "." are left out (a folder with everything in it).
//
// A regular file whose extension names an image format
// (image_utils::format_from_extension) is collected; folders and links never
// are. A given path that is not such a file, nor a folder, counts as rejected
// and is logged at Warn ("Skipping: not an image file: {path}"); such a file
// inside a given folder is passed over silently. A path that cannot be read
// and a folder that cannot be listed are logged at Warn ("Skipping: {path}:
// {system message}") and passed over without counting.
//
// Reads no file content. Blocks on the file system; touches no shared state;
// any thread.
CollectedPhotos collect_photo_files(std::span<const std::string> paths);

}  // namespace app_lib::base_commands
