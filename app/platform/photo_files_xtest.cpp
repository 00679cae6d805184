// copy_photo_to_clipboard on a real display (tests/xvfb/run_under_xvfb.sh):
// the program's shell is the application, the command writes through it, and
// the image is read back from the clipboard through GTK as another program
// would paste it.
#include "app/commands/photo_files.hpp"

#include "app/platform/gtk_shell.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/xvfb/page_script.hpp"
#include "tests/xvfb/shell_test_main.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace photo_files_xtest {
namespace {

namespace fs = std::filesystem;

// Null until the run started in main has a shell; the test dereferences it without a check, so it
// must be set before any test body runs.
app_lib::AppHandle* shell = nullptr;

// Creates the parent folders first, because an ofstream opens no file in a folder that does not
// exist.
void write(const fs::path& path, const vantro_test::Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Rows may be padded, so the row offset uses the rowstride and not width times channels: with 3
// channels and a rowstride of 1536, pixel (5, 5) starts at byte 5 * 1536 + 5 * 3 = 7695. A fourth
// channel, alpha, is stepped over but not returned. The point must lie inside the image.
std::array<std::uint8_t, 3> rgb_at(GdkPixbuf* image, int x, int y) {
    const guchar* p = gdk_pixbuf_read_pixels(image) + static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(image) +
                      static_cast<std::size_t>(x) * gdk_pixbuf_get_n_channels(image);
    return {p[0], p[1], p[2]};
}

TEST(ClipboardOnADisplay, AnUprightPhotoIsPastedUprightAtMost1024PixelsHigh) {
    const fs::path root = fs::path(g_get_home_dir()) / "clipboard";
    shell->set_page_file_roots({.app_storage = root / "storage", .download_root = root / "downloads"});
    // 2000 x 1000 stored, EXIF orientation 6: shown 1000 x 2000, so 512 x 1024.
    vantro_test::ExifFields turned;
    turned.ifd0 = {vantro_test::exif_short(0x0112, 6)};
    const fs::path photo = root / "storage" / "upright.jpg";
    write(photo, vantro_test::jpeg_file(vantro_test::quadrant_image(2000, 1000), vantro_test::build_exif(turned)));
    // A valid JPEG beside the two roots but in neither, so its refusal comes from where it lies
    // and not from its content.
    const fs::path outside = root / "elsewhere.jpg";
    write(outside, vantro_test::jpeg_file(vantro_test::quadrant_image(8, 8)));

    // Emptied first, so that the image read back below can only come from this test's copy.
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    auto refused = app_lib::commands::copy_photo_to_clipboard(*shell, outside);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "This photo could not be read: " + std::string(app_lib::shell::refused_text));

    auto copied = app_lib::commands::copy_photo_to_clipboard(*shell, photo);
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_TRUE(copied->is_null());
    GdkPixbuf* image = nullptr;
    // The wait gives null while the clipboard holds no image, hence the repeated tries. The pixbuf
    // it returns belongs to the caller and is released at the end.
    ASSERT_TRUE(vantro_xtest::pump_until([&] {
        image = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        return image != nullptr;
    }));
    EXPECT_EQ(gdk_pixbuf_get_width(image), 512);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 1024);
    // Turned a quarter clockwise: blue, red over yellow, green.
    EXPECT_TRUE(vantro_test::colour_near(rgb_at(image, 5, 5), vantro_test::kBlue));
    // Each sample lies 5 pixels in from its corner (511 - 5 = 506, 1023 - 5 = 1018), well clear of
    // the borders between quadrants, where scaling and JPEG blend the colours.
    EXPECT_TRUE(vantro_test::colour_near(rgb_at(image, 506, 5), vantro_test::kRed));
    EXPECT_TRUE(vantro_test::colour_near(rgb_at(image, 5, 1018), vantro_test::kYellow));
    EXPECT_TRUE(vantro_test::colour_near(rgb_at(image, 506, 1018), vantro_test::kGreen));
    g_object_unref(image);
}

}  // namespace
}  // namespace photo_files_xtest

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return vantro_test::run_tests_in_shell(app_lib::platform::build_app_context(), photo_files_xtest::shell);
}
