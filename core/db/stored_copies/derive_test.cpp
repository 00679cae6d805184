/*
 * Runs derive_resolution and derive_resolutions on JPEG files and database rows, and checks which
 * copy becomes the source, where the result lands and how failures are reported. Most copies are
 * of one flat colour, which survives scaling and encoding nearly unchanged, so the centre colour
 * of a result tells its source. A test calls hold first, because store records copies under the
 * file id that hold sets, and then derives and reads the outcome back through derived and look_at.
 */
#include "core/db/stored_copies/derive.hpp"

#include "core/file/app_storage.hpp"
#include "core/image_utils/image_utils.hpp"
#include "tests/support/stored_copy_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>

namespace vantro_core::db::derive {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::Bytes;
using vantro_test::db::exec;
using vantro_test::db::rows;
using vantro_test::db::value;

Bytes solid_jpeg(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> colour) {
    return vantro_test::jpeg_file(vantro_test::solid_image(width, height, colour));
}

// Album 1 "Holidays" holds the file as IMG_1.jpg; full and original copies go
// to <root>/<album>/<name>, thumbnail and screen copies to app storage.
struct Derive : vantro_test::db::StoredCopyFixture, ::testing::Test {
    Bytes original = solid_jpeg(500, 400, vantro_test::kRed);
    FileId file;

    void SetUp() override {
        constexpr std::string_view policy =
            "fn get_download_location() { root_folder + \"/\" + album.name + \"/\" + photo.original_file_name }";
        auto locked = dao.conn.lock();
        ASSERT_TRUE(locked
                        ->execute("update config set download_policy = ?1, local_storage_root = ?2", policy,
                                  photos.path().string())
                        .has_value());
    }

    void hold(const Bytes& original_bytes) {
        original = original_bytes;
        add_album(1, "Holidays");
        file = add_file(original);
        add_album_file(1, file, "IMG_1.jpg");
    }

    // Stores a copy on disk and records it healthy.
    fs::path store(std::string_view resolution, const Bytes& bytes) {
        // One path per resolution, apart from the policy place, so a derived full copy at
        // Holidays/IMG_1.jpg does not overwrite its source. Storing the same resolution twice
        // replaces the file.
        const fs::path path = photos / "copies" / fmt::format("{}.jpg", resolution);
        write(path, bytes);
        add_copy(file, resolution, path, bytes);
        return path;
    }

    // The healthy copy of the resolution recorded last.
    Bytes derived(std::string_view resolution) {
        // Sorting by id downwards puts the newest row first, so a derived copy is found ahead of
        // one of the same resolution that store recorded earlier.
        const auto locations =
            rows(dao.conn, fmt::format("select payload_last_known_location from file_resolutions "
                                       "where resolution = '{}' and status = 'healthy' order by id desc",
                                       resolution));
        return locations.empty() ? Bytes{} : read(locations.front());
    }
};

// The decoded size and centre colour of a derived copy.
std::pair<image_utils::Dimensions, std::array<std::uint8_t, 3>> look_at(const Bytes& jpeg) {
    const auto image = image_utils::decode_oriented(jpeg);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the next
    // line then keeps a failed decode from being dereferenced.
    EXPECT_TRUE(image.has_value());
    if (!image) return {};
    return {{image->width, image->height}, vantro_test::rgb_at(*image, image->width / 2, image->height / 2)};
}

TEST_F(Derive, ThumbnailAndFullComeFromTheOriginalInDisplayOrientation) {
    vantro_test::ExifFields turned;
    // Exif orientation 6 asks for a quarter turn on display, so the stored 600x400 pixels count as
    // 400x600 in the checks below.
    turned.ifd0 = {vantro_test::exif_short(0x0112, 6)};
    hold(
        vantro_test::jpeg_file(vantro_test::solid_image(600, 400, vantro_test::kRed), vantro_test::build_exif(turned)));
    store("original", original);

    ASSERT_TRUE(derive_resolution(dao, file, Resolution::Thumbnail).has_value());
    ASSERT_TRUE(derive_resolution(dao, file, Resolution::Full).has_value());
    // The longer side of the turned 400x600 image becomes 256, and the shorter one 400 * 256 / 600
    // = 170.7, rounded to 171. The full copy keeps 400x600.
    EXPECT_EQ(image_utils::read_dimensions(derived("thumbnail")), (image_utils::Dimensions{171, 256}));
    EXPECT_EQ(image_utils::read_dimensions(derived("full")), (image_utils::Dimensions{400, 600}));
    EXPECT_EQ(fs::path(value(dao.conn,
                             "select payload_last_known_location from file_resolutions where resolution = 'thumbnail'"))
                  .parent_path(),
              file::app_storage_dir());
    EXPECT_EQ(value(dao.conn, "select payload_last_known_location from file_resolutions where resolution = 'full'"),
              (photos / "Holidays" / "IMG_1.jpg").string());
}

TEST_F(Derive, TheSmallestSufficientCopyIsTheSource) {
    struct Case {
        Resolution target;
        std::vector<std::string> held;  // resolutions held, each in its own colour
        std::optional<std::string> source;
    };
    const std::map<std::string, std::array<std::uint8_t, 3>> colour{{"thumbnail", vantro_test::kBlue},
                                                                    {"screen", vantro_test::kGreen},
                                                                    {"full", vantro_test::kYellow},
                                                                    {"original", vantro_test::kRed}};
    // No row holds the target's own resolution, so the source must be a larger one or, in the last
    // row, none. In the third row the thumbnail is too small for a screen copy and full is
    // preferred to original, so the result must be yellow.
    const std::vector<Case> cases{
        {Resolution::Thumbnail, {"screen", "full", "original"}, "screen"},
        {Resolution::Thumbnail, {"full", "original"}, "full"},
        {Resolution::Screen, {"thumbnail", "full", "original"}, "full"},
        {Resolution::Screen, {"thumbnail", "original"}, "original"},
        {Resolution::Full, {"thumbnail", "screen", "original"}, "original"},
        {Resolution::Original, {"thumbnail", "screen", "full"}, std::nullopt},
    };
    // The held copies all have the same 300x200 pixels, so the choice can rest only on the
    // recorded resolution, not on the image size.
    hold(solid_jpeg(300, 200, vantro_test::kRed));
    for (const auto& c : cases) {
        // Without this, copies stored or derived for the previous case would still be healthy
        // candidates and could win over the ones listed.
        exec(dao.conn, "delete from file_resolutions");
        for (const auto& resolution : c.held) store(resolution, solid_jpeg(300, 200, colour.at(resolution)));
        const auto derived_copy = derive_resolution(dao, file, c.target);
        const std::string target(to_text(c.target));
        if (!c.source) {
            EXPECT_EQ(derived_copy, std::unexpected(DeriveError{NoSource{}})) << target;
            continue;
        }
        ASSERT_TRUE(derived_copy.has_value()) << target << ": " << debug_text(derived_copy.error());
        EXPECT_TRUE(vantro_test::colour_near(look_at(derived(target)).second, colour.at(*c.source)))
            << target << " from " << *c.source;
    }
}

TEST_F(Derive, ACopyOfTheTargetSizeIsPassedOnByteForByte) {
    hold(original);
    // Green against the red original, and compared as whole bytes below: a copy made from the
    // original or encoded again would not match.
    const Bytes full = solid_jpeg(500, 400, vantro_test::kGreen);
    store("full", full);
    store("original", original);
    // The full copy lies outside the policy place: it is written there as it is.
    ASSERT_TRUE(derive_resolution(dao, file, Resolution::Full).has_value());
    EXPECT_EQ(read(photos / "Holidays" / "IMG_1.jpg"), full);
}

// Several targets at once, the file held as `original_bytes` and one more
// copy: each target still has its own best copy, and one that cannot be made
// leaves the others made.
struct DeriveSeveral : Derive {
    // The resolution given must not be original, as store would then write the extra copy over the
    // original's file.
    std::vector<std::expected<void, DeriveError>> derive_with(const Bytes& original_bytes, std::string_view resolution,
                                                             const Bytes& copy, std::span<const Resolution> targets) {
        hold(original_bytes);
        store("original", original);
        store(resolution, copy);
        auto results = derive_resolutions(dao, file, targets);
        EXPECT_EQ(results.size(), targets.size());
        return results;
    }
};

TEST_F(DeriveSeveral, EachTargetTakesItsOwnBestCopy) {
    const Bytes thumbnail = solid_jpeg(256, 192, vantro_test::kBlue);
    // Thumbnail and original each have a copy of their own resolution, which is passed on. Screen
    // has none and the thumbnail is too small for it, so it comes from the original.
    const std::array targets{Resolution::Thumbnail, Resolution::Screen, Resolution::Original};
    const auto results = derive_with(solid_jpeg(1600, 1200, vantro_test::kRed), "thumbnail", thumbnail, targets);
    for (const auto& result : results) EXPECT_TRUE(result.has_value()) << debug_text(result.error());
    EXPECT_EQ(derived("thumbnail"), thumbnail);
    // 1600x1200 shrinks until its longer side is 1024: 1200 * 1024 / 1600 = 768.
    EXPECT_EQ(look_at(derived("screen")).first, (image_utils::Dimensions{1024, 768}));
    EXPECT_TRUE(vantro_test::colour_near(look_at(derived("screen")).second, vantro_test::kRed));
}

TEST_F(DeriveSeveral, OneTargetThatCannotBeMadeLeavesTheOthersMade) {
    const Bytes screen = solid_jpeg(1024, 768, vantro_test::kGreen);
    const std::array targets{Resolution::Full, Resolution::Thumbnail, Resolution::Screen};
    // The original's bytes open like a JPEG but hold no image, so its checksum matches and the
    // failure comes only at decoding. Full has no other source; thumbnail and screen draw on the
    // green screen copy and are not affected.
    const auto results =
        derive_with(Bytes{0xff, 0xd8, 'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}, "screen", screen, targets);
    ASSERT_EQ(results.size(), 3u);
    ASSERT_FALSE(results[0].has_value());
    EXPECT_THAT(debug_text(results[0].error()), ::testing::StartsWith("DeriveFailure(decode image: "));
    EXPECT_TRUE(results[1].has_value());
    EXPECT_TRUE(results[2].has_value());
    EXPECT_EQ(look_at(derived("thumbnail")).first, (image_utils::Dimensions{256, 192}));
    EXPECT_TRUE(vantro_test::colour_near(look_at(derived("thumbnail")).second, vantro_test::kGreen));
    EXPECT_EQ(derived("screen"), screen);
}

TEST_F(Derive, StaleCopiesAreMarkedAndTheNextOneServes) {
    hold(original);
    const fs::path screen = store("screen", solid_jpeg(300, 200, vantro_test::kGreen));
    const fs::path full = store("full", solid_jpeg(300, 200, vantro_test::kYellow));
    // Both changes come after store, so the rows still say healthy and only the read during
    // deriving can notice them.
    fs::remove(screen);                                     // deleted by the user
    // The new content is a valid JPEG, so only the checksum gives it away; blue in the result
    // would mean that it was used.
    write(full, solid_jpeg(300, 200, vantro_test::kBlue));  // edited by the user
    store("original", original);

    // The passes try screen, whose file is gone, then full, whose checksum differs, and then the
    // red original; each failure marks its row before the next look-up.
    ASSERT_TRUE(derive_resolution(dao, file, Resolution::Thumbnail).has_value());
    EXPECT_TRUE(vantro_test::colour_near(look_at(derived("thumbnail")).second, vantro_test::kRed));
    EXPECT_THAT(rows(dao.conn,
                     "select resolution, status from file_resolutions where resolution in ('screen', 'full') "
                     "order by id"),
                ElementsAre("screen|file_missing", "full|bad_checksum"));

    // The thumbnail row goes as well, because the copy just derived would itself serve as a
    // thumbnail source. The rows left are the two already marked stale, so no candidate remains.
    exec(dao.conn, "delete from file_resolutions where resolution in ('thumbnail', 'original')");
    EXPECT_EQ(derive_resolution(dao, file, Resolution::Thumbnail), std::unexpected(DeriveError{NoSource{}}));
}

TEST_F(Derive, FailuresOfTheImageStepAndOfTheWrite) {
    hold(Bytes{0xff, 0xd8, 'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    store("original", original);
    const auto undecodable = derive_resolution(dao, file, Resolution::Thumbnail);
    ASSERT_FALSE(undecodable.has_value());
    ASSERT_TRUE(std::holds_alternative<DeriveFailure>(undecodable.error()));
    EXPECT_THAT(std::get<DeriveFailure>(undecodable.error()).text, ::testing::StartsWith("decode image: "));
    EXPECT_THAT(debug_text(undecodable.error()), ::testing::StartsWith("DeriveFailure(decode image: "));
    EXPECT_THAT(rows(dao.conn, "select resolution from file_resolutions"), ElementsAre("original"));

    // A file where the album's folder would be: the write fails.
    exec(dao.conn, "delete from file_resolutions");
    const Bytes jpeg = solid_jpeg(300, 200, vantro_test::kGreen);
    store("full", jpeg);
    write(photos / "Holidays", Bytes{'x'});
    const auto unwritable = derive_resolution(dao, file, Resolution::Full);
    ASSERT_FALSE(unwritable.has_value());
    ASSERT_TRUE(std::holds_alternative<Io>(unwritable.error()));
    EXPECT_EQ(std::get<Io>(unwritable.error()).error.path, photos / "Holidays" / "IMG_1.jpg");
    EXPECT_THAT(debug_text(unwritable.error()), ::testing::StartsWith("Io(cannot write "));
    EXPECT_EQ(debug_text(NoSource{}), "NoSource");
}

}  // namespace
}  // namespace vantro_core::db::derive
