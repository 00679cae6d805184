// Whether a path lies in a folder as the file system reaches both.
#include "core/file/app_storage.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vantro_core::file {
namespace {

namespace fs = std::filesystem;

// The links run both ways, so text and resolved location disagree: "pictures link" leaves the
// storage folder and "into storage" enters it. A comparison of components as written would get
// several of the cases wrong.
TEST(LiesInsideResolved, FoldsDotsAndFollowsLinksOfTheExistingPart) {
    vantro_test::TempDir root;
    const fs::path data = root / "data";
    const fs::path storage = data / "vantro" / "app_storage";
    const fs::path pictures = root / "Pictures";
    fs::create_directories(storage / "sub");
    fs::create_directories(pictures);
    std::ofstream(pictures / "mine.jpg") << "x";
    fs::create_directory_symlink(pictures, storage / "pictures link");
    fs::create_directory_symlink(data, root / "data link");
    fs::create_symlink(pictures / "mine.jpg", storage / "link.jpg");
    // As the last component this link is judged where it stands, outside; as a parent it is
    // followed, so "into storage/a.jpg" lands in app_storage/sub.
    fs::create_symlink(storage / "sub", pictures / "into storage");

    struct Case {
        fs::path path;
        fs::path folder;
        bool inside;
    };
    // Three ".." climb from app_storage through vantro and data to the root, so that case ends at
    // Pictures/mine.jpg, outside, although it begins with the storage path.
    const std::vector<Case> cases = {
        {storage / "a.jpg", storage, true},
        {storage / "missing" / "deeper" / "a.jpg", storage, true},
        {storage / "." / "a.jpg", storage, true},
        {storage / "sub" / ".." / "a.jpg", storage, true},
        {storage, storage, true},
        {storage / ".." / "app_storage2" / "a.jpg", storage, false},
        {storage / ".." / ".." / ".." / "Pictures" / "mine.jpg", storage, false},
        {storage / "pictures link" / "mine.jpg", storage, false},
        {storage / "link.jpg", storage, true},                     // the link itself is inside
        {pictures / "into storage", storage, false},               // a link outside pointing in
        {pictures / "into storage" / "a.jpg", storage, true},      // reached through that link
        {root / "data link" / "vantro" / "app_storage" / "a.jpg", storage, true},
        {storage / "a.jpg", root / "data link" / "vantro" / "app_storage", true},  // folder named through a link
        {pictures / "mine.jpg", root / "data link" / "vantro" / "app_storage", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lies_inside_resolved(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
    }
}

// The bare "a.jpg" resolves to a sibling of app_storage, while "app_storage/a.jpg" resolves below
// it; neither file has to exist.
TEST(LiesInsideResolved, RelativePathsAreTakenFromTheCurrentFolder) {
    vantro_test::TempDir root;
    fs::create_directories(root / "app_storage");
    // The current folder belongs to the whole process, so it is put back at the end. The checks
    // between are EXPECT because a failed ASSERT would return before that.
    const fs::path saved = fs::current_path();
    fs::current_path(root.path());
    EXPECT_TRUE(lies_inside_resolved("app_storage/a.jpg", root / "app_storage"));
    EXPECT_FALSE(lies_inside_resolved("a.jpg", root / "app_storage"));
    fs::current_path(saved);
}

}  // namespace
}  // namespace vantro_core::file
