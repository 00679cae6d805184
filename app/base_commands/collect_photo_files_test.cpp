/*
 * Builds small trees in a temporary folder, passes chosen paths to collect_photo_files and
 * compares the collected files, the rejected count and, in some tests, the captured warnings.
 * Given paths and entries found inside folders follow different rules for links, dot names and
 * rejection, so the tests place similar names in both positions. Order is asserted only where it
 * does not depend on how the file system lists a folder.
 */
#include "app/base_commands/collect_photo_files.hpp"

#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using app_lib::base_commands::collect_photo_files;
using app_lib::base_commands::log_target;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Creates missing parent folders, so a test can name just the deepest file. The content is no
// image, so a collector that looked inside the files would fail these tests.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << "not read";
}

std::vector<std::string> texts(std::initializer_list<fs::path> paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.string());
    return out;
}

TEST(CollectPhotoFiles, GivenFilesAreJudgedByExtensionAlone) {
    vantro_test::TempDir dir;
    // ".jpg" counts as a name without an extension, and "photo." has nothing after its dot. Of the
    // eight paths given below, three are collected (IMG_0001.JPG twice, x.HeIc once) and five are
    // rejected.
    for (const char* name : {"IMG_0001.JPG", "clip.mp4", ".jpg", "photo.", "photo.tif", "x.HeIc", "noext"}) {
        touch(dir / name);
    }
    vantro_test::LogCapture logs;
    const auto collected = collect_photo_files(texts({dir / "IMG_0001.JPG", dir / "clip.mp4", dir / ".jpg",
                                                     dir / "photo.", dir / "photo.tif", dir / "x.HeIc",
                                                     dir / "noext", dir / "IMG_0001.JPG"}));
    EXPECT_THAT(collected.files, ElementsAre(dir / "IMG_0001.JPG", dir / "x.HeIc", dir / "IMG_0001.JPG"))
        << "a file given twice is collected twice";
    EXPECT_EQ(collected.rejected, 5u);
    std::vector<std::string> expected;
    for (const char* name : {"clip.mp4", ".jpg", "photo.", "photo.tif", "noext"}) {
        expected.push_back("Skipping: not an image file: " + (dir / name).string());
    }
    // Whole-list equality also checks that the warnings follow the order of the given paths.
    EXPECT_EQ(logs.messages(log_target), expected);
}

TEST(CollectPhotoFiles, FoldersAreWalkedWithoutDotNamesOrLinksAndWithoutRejecting) {
    vantro_test::TempDir dir;
    const fs::path album = dir / "album";
    touch(album / "a.jpg");
    touch(album / "notes.txt");
    touch(album / "photo.tif");
    touch(album / "sub" / "b.heic");
    touch(album / "sub" / "deeper" / "c.PNG");
    touch(album / ".thumbnails" / "t.jpg");
    touch(album / ".hidden.jpg");
    // Lies beside the album and is reachable from it through the two links alone, so e.jpg in the
    // result would mean that a link was followed.
    touch(dir / "elsewhere" / "e.jpg");
    fs::create_symlink(dir / "elsewhere", album / "linked-folder");
    fs::create_symlink(dir / "elsewhere" / "e.jpg", album / "linked.jpg");
    // A pipe with an image name shows that the entry must be a regular file as well. Opening a
    // pipe to read it could block for want of a writer.
    ASSERT_EQ(::mkfifo((album / "pipe.jpg").c_str(), 0600), 0);

    vantro_test::LogCapture logs;
    const auto collected = collect_photo_files(texts({album}));
    EXPECT_THAT(collected.files,
                UnorderedElementsAre(album / "a.jpg", album / "sub" / "b.heic", album / "sub" / "deeper" / "c.PNG"));
    EXPECT_EQ(collected.rejected, 0u);
    EXPECT_TRUE(logs.messages(log_target).empty());
}

TEST(CollectPhotoFiles, EachFolderIsWalkedToItsEndBeforeItsNextSibling) {
    vantro_test::TempDir dir;
    touch(dir / "x" / "1.jpg");
    touch(dir / "x" / "z" / "2.jpg");
    touch(dir / "y" / "3.jpg");
    const auto collected = collect_photo_files(texts({dir.path()}));
    ASSERT_EQ(collected.files.size(), 3u);
    // Depth first: the two photos of x's subtree are next to each other,
    // whichever of x and y the file system lists first.
    const bool y_first = collected.files[0] == dir / "y" / "3.jpg";
    // If y is listed first, 3.jpg is at index 0 and x's photos are at 1 and 2; otherwise they are
    // at 0 and 1. A breadth-first walk could give x/1.jpg, y/3.jpg, x/z/2.jpg, which fails here.
    const std::size_t x_begin = y_first ? 1 : 0;
    EXPECT_THAT((std::vector<fs::path>{collected.files[x_begin], collected.files[x_begin + 1]}),
                UnorderedElementsAre(dir / "x" / "1.jpg", dir / "x" / "z" / "2.jpg"));
}

TEST(CollectPhotoFiles, GivenPathsAreNeverLeftOutForTheirOwnNameAndGivenLinksAreFollowed) {
    vantro_test::TempDir dir;
    touch(dir / ".photos" / "d.jpg");
    // The given folder's own dot is ignored, but the dot rule applies again to what lies below it,
    // so this file and .cache are left out.
    touch(dir / ".photos" / ".e.jpg");
    touch(dir / ".photos" / ".cache" / "f.jpg");
    touch(dir / "real" / "g.webp");
    touch(dir / "h.gif");
    fs::create_symlink(dir / "real", dir / "folder-link");
    fs::create_symlink(dir / "h.gif", dir / "file-link.bin");  // the link's own name decides: not an image
    fs::create_symlink(dir / "h.gif", dir / "file-link.gif");

    const auto collected = collect_photo_files(
        texts({dir / ".photos", dir / "folder-link", dir / "file-link.gif", dir / "file-link.bin"}));
    // The order is fixed because each given path yields at most one file. Files keep the path they
    // were reached by: g.webp is reported under folder-link, not under real.
    EXPECT_THAT(collected.files, ElementsAre(dir / ".photos" / "d.jpg", dir / "folder-link" / "g.webp",
                                             dir / "file-link.gif"));
    EXPECT_EQ(collected.rejected, 1u);
}

TEST(CollectPhotoFiles, UnreadablePathsAreLoggedNotCounted) {
    vantro_test::TempDir dir;
    touch(dir / "a.jpg");
    // A given link is followed, so one whose target is absent fails with the same system error as
    // a missing file, despite its image name.
    fs::create_symlink(dir / "gone", dir / "dangling.jpg");
    vantro_test::LogCapture logs;
    const auto collected = collect_photo_files(texts({dir / "missing.jpg", dir / "dangling.jpg", dir / "a.jpg"}));
    EXPECT_THAT(collected.files, ElementsAre(dir / "a.jpg"));
    EXPECT_EQ(collected.rejected, 0u);
    const std::string reason = std::make_error_code(std::errc::no_such_file_or_directory).message();
    // Compares level and target as well as text, so a further line or another level would fail.
    EXPECT_THAT(logs.lines(),
                ElementsAre(vantro_test::LogLine{vantro_core::log::Level::Warn, std::string(log_target),
                                                 "Skipping: " + (dir / "missing.jpg").string() + ": " + reason},
                            vantro_test::LogLine{vantro_core::log::Level::Warn, std::string(log_target),
                                                 "Skipping: " + (dir / "dangling.jpg").string() + ": " + reason}));

    const std::vector<std::string> nothing;
    EXPECT_TRUE(collect_photo_files(nothing).files.empty());
}

TEST(CollectPhotoFiles, DeepTreesAreWalkedToTheEnd) {
    vantro_test::TempDir dir;
    fs::path deep = dir / "top";
    // Puts the photo 200 folders below top, so 201 folder levels are pending at the bottom. The
    // walk keeps them in a vector, so depth does not use up the call stack.
    for (int i = 0; i < 200; ++i) deep /= "d";
    touch(deep / "bottom.jpg");
    const auto collected = collect_photo_files(texts({dir / "top"}));
    EXPECT_THAT(collected.files, ElementsAre(deep / "bottom.jpg"));
}

}  // namespace
