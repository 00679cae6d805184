// The end-to-end tests' sample photos: the program orders photos by their
// EXIF capture time and tells them apart by content, so each must carry its
// own date (read here by exiv2, a reader independent of our own) and pixels.
#include "tests/support/dated_photos.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace make_photos_test {

// Gives an empty string when the tag is absent, so a photo without a date fails the comparison of
// dates and does not throw here.
std::string date_time_original(const std::filesystem::path& file) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    auto found = image->exifData().findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
    return found == image->exifData().end() ? std::string() : found->toString();
}

// Opening at the end makes tellg() the file's size, and the seek back is needed before reading.
// The file must exist, which the caller asserts first.
std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// std::system returns a wait status, not the exit code. A command ended by a signal becomes -1,
// which no expected code matches.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MakePhotos, WritesJpegsWithDatesADayApartAndDistinctPixels) {
    vantro_test::TempDir dir;
    const auto folder = dir.path() / "photos";
    // The test does not create the folder itself. The quotes keep paths with spaces in one piece.
    ASSERT_EQ(run(fmt::format("'{}' '{}' 4", VANTRO_MAKE_PHOTOS_PATH, folder.string())), 0);

    // Sets drop duplicates, so four entries at the end prove four different dates and four
    // different files.
    std::set<std::string> dates;
    std::set<std::string> contents;
    for (int index = 1; index <= 4; ++index) {
        const auto file = folder / fmt::format("photo-{}.jpg", index);
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        const std::string bytes = file_bytes(file);
        // A JPEG starts with the marker bytes FF D8, followed by the FF of the next marker.
        EXPECT_EQ(bytes.substr(0, 3), "\xff\xd8\xff") << file << " is no JPEG";
        EXPECT_LT(bytes.size(), 100'000u) << file << " is not small";
        dates.insert(date_time_original(file));
        contents.insert(bytes);
    }
    EXPECT_EQ(dates, (std::set<std::string>{"2024:06:01 12:00:00", "2024:06:02 12:00:00", "2024:06:03 12:00:00",
                                            "2024:06:04 12:00:00"}));
    EXPECT_EQ(contents.size(), 4u);
    // The count is exact: asking for 4 must not leave a fifth photo.
    EXPECT_FALSE(std::filesystem::exists(folder / "photo-5.jpg"));
}

TEST(MakePhotos, PixelsDifferBetweenPhotos) {
    // Distinct files could differ only in their EXIF block; the rasters
    // themselves must differ, or the program would see one picture.
    const auto pixels = [](int index) {
        auto bytes = vantro_test::dated_photo(index);
        auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        // Removes the metadata from the copy in memory and writes the image back, so the date can
        // no longer make two results differ. What is compared is the remaining file bytes, not
        // decoded pixels.
        image->readMetadata();
        image->clearMetadata();
        image->writeMetadata();
        auto& io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        std::string out(static_cast<std::size_t>(io.size()), '\0');
        io.read(reinterpret_cast<Exiv2::byte*>(out.data()), static_cast<long>(out.size()));
        return out;
    };
    EXPECT_NE(pixels(1), pixels(2));
    EXPECT_NE(pixels(2), pixels(3));
}

// Photo 1 is dated 1 June, so photo 30 falls on the last day of June and photo 31 is the first
// that has to change the month.
TEST(MakePhotos, MonthsRollOver) {
    EXPECT_EQ(vantro_test::dated_photo_time(30), "2024:06:30 12:00:00");
    EXPECT_EQ(vantro_test::dated_photo_time(31), "2024:07:01 12:00:00");
}

TEST(MakePhotos, RefusesWrongArguments) {
    vantro_test::TempDir dir;
    const std::string tool = VANTRO_MAKE_PHOTOS_PATH;
    const std::string folder = "'" + dir.path().string() + "'";
    // In order: no arguments, no count, a count of zero, and a number with trailing text, which
    // must not be read as 3.
    for (const std::string& arguments : std::vector<std::string>{"", folder, folder + " 0", folder + " 3x"}) {
        EXPECT_EQ(run(fmt::format("'{}' {} 2>/dev/null", tool, arguments)), 2) << arguments;
    }
    // Arguments have to be checked before anything is written, so a refused call leaves the folder
    // empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace make_photos_test
