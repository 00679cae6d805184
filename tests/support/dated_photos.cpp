/*
 * Turns an index into a JPEG whose date and coloured block depend on that index, and writes a
 * numbered run of them to a folder. The pixels are drawn first, the date goes into an EXIF block,
 * and both are encoded together in memory. Writing stops at the first file that fails, leaving the
 * earlier ones in place.
 */
#include "tests/support/dated_photos.hpp"

#include "core/image_utils/exif.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>

namespace vantro_test {

namespace {

constexpr std::uint32_t photo_width = 320;
constexpr std::uint32_t photo_height = 240;
constexpr std::uint32_t block_size = 48;

}  // namespace

std::string dated_photo_time(int index) {
    using namespace std::chrono;
    // Adding to sys_days carries over month ends: index 31 gives 2024-07-01.
    const year_month_day day{sys_days{2024y / June / 1} + days{index - 1}};
    return fmt::format("{:04}:{:02}:{:02} 12:00:00", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

Bytes dated_photo(int index) {
    Image image = photo_like_image(photo_width, photo_height, 6);
    // A block that moves and changes colour with the index: no two photos
    // share their pixels, so each has a content fingerprint of its own.
    const auto n = static_cast<std::uint32_t>(index);
    // The remainders keep the whole block inside the image: index 8 gives left 296 % 272 = 24 and
    // top 424 % 192 = 40.
    const std::uint32_t left = (n * 37) % (photo_width - block_size);
    const std::uint32_t top = (n * 53) % (photo_height - block_size);
    // The casts keep the low byte, so the colour wraps: index 10 gives 158, 221 and 30.
    const std::array<std::uint8_t, 3> colour{static_cast<std::uint8_t>(n * 67), static_cast<std::uint8_t>(255 - n * 29),
                                             static_cast<std::uint8_t>(n * 131)};
    for (std::uint32_t y = top; y < top + block_size; ++y) {
        std::uint8_t* row = image.row(y);
        for (std::uint32_t x = left; x < left + block_size; ++x) std::copy(colour.begin(), colour.end(), row + 3 * x);
    }
    ExifFields fields;
    fields.ifd0_exif.push_back(exif_ascii(vantro_core::image_utils::exif::kTagDateTimeOriginal, dated_photo_time(index)));
    return jpeg_file(image, build_exif(fields), 90);
}

std::expected<void, std::string> write_dated_photos(const std::filesystem::path& folder, int count) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(fmt::format("{}: {}", folder.string(), error.message()));
    for (int index = 1; index <= count; ++index) {
        const auto path = folder / fmt::format("photo-{}.jpg", index);
        const Bytes bytes = dated_photo(index);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so the check below also sees a write that fails only
        // then.
        out.close();
        if (!out) return std::unexpected(fmt::format("{}: cannot write", path.string()));
    }
    return {};
}

}  // namespace vantro_test
