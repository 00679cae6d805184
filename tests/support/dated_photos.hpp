// Sample photos for the end-to-end tests (vantro_make_photos): small JPEGs
// that differ in their pixels and in their EXIF DateTimeOriginal, one day
// apart, so that the program orders and tells them apart as a person's
// photos.
#pragma once

#include "tests/support/image_fixtures.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace vantro_test {

// The DateTimeOriginal text ("YYYY:MM:DD HH:MM:SS") of photo `index`
// (from 1): 2024-06-01 12:00:00 plus index - 1 days.
std::string dated_photo_time(int index);

// The JPEG bytes of photo `index` (from 1): 320 x 240, a photo-like raster
// with a block whose place and colour follow the index, and an EXIF block
// carrying dated_photo_time(index) as DateTimeOriginal.
Bytes dated_photo(int index);

// Writes photo-1.jpg ... photo-<count>.jpg into `folder` (created when
// missing), replacing files of those names. The error names the file that
// could not be written.
[[nodiscard]] std::expected<void, std::string> write_dated_photos(const std::filesystem::path& folder, int count);

}  // namespace vantro_test
