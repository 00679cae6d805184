#include "app/shell/page_files.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace app_lib::shell {
namespace {

class PageFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto folder : {"storage/photos", "downloads/trip", "elsewhere"}) {
            std::filesystem::create_directories(dir / folder);
        }
        for (auto file : {"storage/photos/a.jpg", "downloads/trip/b.jpg", "elsewhere/c.jpg", "elsewhere/d.jpg"}) {
            std::ofstream(dir / file) << "x";
        }
        std::filesystem::create_symlink(dir / "elsewhere/c.jpg", dir / "storage/photos/link-out.jpg");
        std::filesystem::create_symlink(dir / "storage/photos/a.jpg", dir / "elsewhere/link-in.jpg");
        scope.set_roots(dir / "storage", dir / "downloads");
    }

    vantro_test::TempDir dir;
    PageFileScope scope;
};

TEST_F(PageFilesTest, ServesOnlyFilesInsideTheRootsAfterResolvingLinksOrHandedOut) {
    std::vector<std::filesystem::path> handed = {dir / "elsewhere/./d.jpg"};
    scope.allow(handed);
    struct Case {
        std::filesystem::path path;
        bool allowed;
    };
    const Case cases[] = {
        {dir / "storage/photos/a.jpg", true},
        {dir / "downloads/trip/b.jpg", true},
        {dir / "elsewhere/d.jpg", true},
        {dir / "elsewhere/c.jpg", false},
        {dir / "storage/photos/link-out.jpg", false},
        {dir / "elsewhere/link-in.jpg", true},
        {dir / "storage/photos/../../elsewhere/c.jpg", false},
        {dir / "storage/photos", false},
        {dir / "storage", false},
        {dir / "storage/photos/missing.jpg", false},
        {"storage/photos/a.jpg", false},
        {"/etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.may_read(c.path), c.allowed) << c.path;
}

TEST_F(PageFilesTest, AFolderNamedLikeARootIsNotInsideIt) {
    std::filesystem::create_directories(dir / "storage-other");
    std::ofstream(dir / "storage-other/e.jpg") << "x";
    EXPECT_FALSE(scope.may_read(dir / "storage-other/e.jpg"));
}

TEST_F(PageFilesTest, WithoutRootsOnlyHandedOutPathsAreServed) {
    PageFileScope empty;
    EXPECT_FALSE(empty.may_read(dir / "storage/photos/a.jpg"));
    std::vector<std::filesystem::path> handed = {dir / "storage/photos/a.jpg", "relative/a.jpg"};
    empty.allow(handed);
    EXPECT_TRUE(empty.may_read(dir / "storage/photos/a.jpg"));
}

}  // namespace
}  // namespace app_lib::shell
