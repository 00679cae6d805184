#include "app/platform/trash.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <fstream>

namespace app_lib::platform {
namespace trash_test {

namespace fs = std::filesystem;

// GIO's own trash, in a home folder of the test's. GLib fixes the home and
// data folders at its first look-up, so this test sets them first and
// alone, and runs in a process of its own.
TEST(Trash, MovesToTheHomeTrashNeverDeletesAndTellsAMissingFileApart) {
    vantro_test::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path data = home / ".local/share";
    fs::create_directories(data);
    ASSERT_EQ(setenv("HOME", home.c_str(), 1), 0);
    ASSERT_EQ(setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
    if (fs::path(g_get_home_dir()) != home || fs::path(g_get_user_data_dir()) != data) {
        GTEST_SKIP() << "GLib fixed its folders before this test; run it alone";
    }
    const fs::path photo = home / "Pictures/IMG_1.jpg";
    fs::create_directories(photo.parent_path());
    std::ofstream(photo) << "photo";

    // A trash that cannot be made (a file where its folder would be): the
    // move fails, and the photo is not deleted instead.
    std::ofstream(data / "Trash") << "not a folder";
    const auto refused = move_to_trash(photo);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().not_found);
    EXPECT_FALSE(refused.error().text.empty());
    EXPECT_TRUE(fs::exists(photo));

    fs::remove(data / "Trash");
    ASSERT_TRUE(move_to_trash(photo).has_value());
    EXPECT_FALSE(fs::exists(photo));
    EXPECT_TRUE(fs::exists(data / "Trash/files/IMG_1.jpg"));
    EXPECT_TRUE(fs::exists(data / "Trash/info/IMG_1.jpg.trashinfo"));

    const auto gone = move_to_trash(photo);
    ASSERT_FALSE(gone.has_value());
    EXPECT_TRUE(gone.error().not_found) << gone.error().text;
}

}  // namespace trash_test
}  // namespace app_lib::platform
