// The photo-file commands through the dispatcher: the page's local-file rule
// as both file-reading commands apply it, drag copies over a real database,
// and the image handed to the clipboard.
#include "app/commands/photo_files.hpp"

#include "core/image_utils/image_utils.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <regex>

namespace photo_files_test {
namespace {

namespace fs = std::filesystem;
namespace iu = vantro_core::image_utils;
using nlohmann::json;
using vantro_test::Bytes;
using vantro_test::RecordingResponder;
using vantro_test::db::exec;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The target under which the tests look for the commands' log lines; photos.hpp names it for its
// commands too.
constexpr std::string_view target = "app_lib::base_commands";
// The thumbnail command answers this text whole, and the clipboard command puts its own words
// before it. The drag test further down expects the system's text without the "(os error 2)"
// ending, so this constant does not serve there.
const std::string missing_text = "No such file or directory (os error 2)";
const std::string refused_text(app_lib::shell::refused_text);

// Creates the parent folders first, so a test can name a nested path straight away. Opening for
// output truncates, so a second write to the same path replaces the contents; the clipboard tests
// reuse one file name per case and depend on that.
void write(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An empty file gives empty bytes, which is what the "empty" case compares with.
Bytes read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Album 1 "Trip" of signed-in user 12; the app storage folder, the download
// root and a folder outside both in the rig's temporary folder, the first
// two given to the shell as the page's roots.
struct PhotoFiles : vantro_test::CommandRig, ::testing::Test {
    // These paths are built from the rig's folder, which exists by then because base classes are
    // constructed before members.
    fs::path storage = dir / "storage";
    fs::path downloads = dir / "downloads";
    fs::path elsewhere = dir / "elsewhere";
    vantro_test::LogCapture log;

    PhotoFiles() {
        sign_in(12);
        exec(dao.conn, "insert into albums (id, caption, last_opened, sync_cursor, mode) values "
                       "(1, 'Trip', 0, 0, 'filesystem'), (2, 'Other', 0, 0, 'filesystem')");
        // The storage folder is made known twice: here to the database connection, and below to
        // the shell as one of the page's roots. The lock is a temporary and is released at the end
        // of this statement.
        dao.conn.lock()->set_app_storage_dir(storage);
        for (const auto& folder : {storage, downloads, elsewhere}) fs::create_directories(folder);
        // The third folder is left out on purpose: a file there becomes readable only through a
        // link that lies outside but leads into a root, or after the page has been handed its
        // path.
        app.set_page_file_roots({.app_storage = storage, .download_root = downloads});
    }

    // A photo of `album` with a healthy original at `original` and healthy
    // thumbnails at `thumbnails` (rows only; the files are the test's).
    void add_photo(int id, int album, std::optional<std::int64_t> capture, std::string_view name,
                   const fs::path& original, const std::vector<fs::path>& thumbnails = {}) {
        // One number serves as file id, album entry id and last byte of the fingerprint, which
        // keeps the fingerprints distinct. It must stay below 256, since a third hex digit would
        // break the blob literal. The name goes unescaped into both SQL and JSON, so it may hold
        // no quotes or backslashes. Doubled braces are fmt's way to write single ones.
        exec(dao.conn, fmt::format("insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) "
                                   "values ({0}, zeroblob(32), x'000000000000000000000000000000{0:02x}', {1}, '{{}}');"
                                   "insert into album_files (id, file_id, album_id, meta) values "
                                   "({0}, {0}, {2}, '{{\"original_file_name\":\"{3}\"}}');",
                                   id, capture ? std::to_string(*capture) : "null", album, name));
        // Adds one row per call, so a photo given two thumbnails has two rows of the same file and
        // resolution.
        const auto copy = [&](std::string_view resolution, const fs::path& location) {
            exec(dao.conn, fmt::format("insert into file_resolutions (file_id, resolution, payload_last_known_location, "
                                       "checksum, status, last_file_write, size) values "
                                       "({}, '{}', '{}', zeroblob(32), 'healthy', 1, 1)",
                                       id, resolution, location.string()));
        };
        copy("original", original);
        for (const auto& thumbnail : thumbnails) copy("thumbnail", thumbnail);
    }

    // Takes the ids as JSON so that a test can pass duplicates, unknown ids or an empty array as
    // they are. The paths keep the order of the answer, because the tests compare them by
    // position.
    std::vector<fs::path> dragged(std::int64_t album, const json& ids) {
        std::vector<fs::path> paths;
        for (const auto& path : json::parse(ok("prepare_photos_for_drag", {{"albumId", album}, {"fileIds", ids}}))) {
            paths.emplace_back(path.get<std::string>());
        }
        return paths;
    }
};

// --- The local-file rule ---------------------------------------------------

// Every case through both commands: what each answers, and that a refused
// path is never opened (inotify sees every open of the watched files).
TEST_F(PhotoFiles, BothCommandsReadOnlyWhatThePageMayReadAndOpenNothingElse) {
    // One image's bytes go into the readable files, so the cases differ by where a path lies and
    // leads, not by what it holds.
    const Bytes photo = vantro_test::jpeg_file(vantro_test::quadrant_image(6, 4));
    const fs::path recorded = elsewhere / "own" / "recorded.jpg";  // the user's own file, added from here
    const fs::path outside = elsewhere / "outside.jpg";
    for (const auto& path : {recorded, outside, storage / "a.jpg", downloads / "Trip" / "b.jpg"}) write(path, photo);
    // The two links check that a path is judged by where it leads: the one inside the storage is
    // refused because its target is outside, the one outside is accepted because its target is
    // inside.
    fs::create_symlink(outside, storage / "link-out.jpg");
    fs::create_symlink(storage / "a.jpg", elsewhere / "link-in.jpg");
    // Five letters under a .jpg name: both commands have to judge the content, not the extension.
    write(storage / "notes.jpg", Bytes{'n', 'o', 't', 'e', 's'});
    write(storage / "empty.jpg", {});
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a command
    // that simply opened it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((storage / "pipe.jpg").c_str(), 0600), 0);
    // Sparse, an image's bytes and then zeros: one byte over the thumbnail
    // cap, and one over the photo cap.
    write(storage / "huge.jpg", photo);
    // Growing a file this way leaves the image at its start intact. That is why huge.jpg, too
    // large as a thumbnail but within the photo cap, still decodes for the clipboard.
    fs::resize_file(storage / "huge.jpg", app_lib::commands::max_thumbnail_bytes + 1);
    write(storage / "giant.jpg", photo);
    fs::resize_file(storage / "giant.jpg", app_lib::commands::max_clipboard_photo_bytes + 1);
    // This records the path in the database only. The last case of the table shows that being
    // recorded is not enough to be readable.
    add_photo(1, 1, std::nullopt, "recorded.jpg", recorded);

    // Non-blocking, so that draining the events ends when the queue is empty instead of waiting
    // for another one.
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // Added after the file was written, so the test's own open is not counted. The watch is on the
    // file itself, so it also notices an open through link-out.jpg or through the path with "..".
    const int outside_watch = inotify_add_watch(watcher, outside.c_str(), IN_OPEN | IN_ACCESS);
    ASSERT_GE(outside_watch, 0);
    // Empties the queue and tells whether anything was in it, so each call answers for the time
    // since the previous one.
    const auto opened_watched = [&] {
        bool any = false;
        // The kernel fills the buffer with inotify_event records, hence the alignment. The read
        // below needs its leading colons, because the helper for whole files hides the system call
        // of that name.
        alignas(inotify_event) char buffer[4096];
        while (::read(watcher, buffer, sizeof buffer) > 0) any = true;
        return any;
    };

    // The message names the cap itself, not the size of the file, which is one byte more.
    const std::string huge_text =
        fmt::format("the file is larger than {} bytes", app_lib::commands::max_thumbnail_bytes);
    const std::string giant_text =
        fmt::format("the file is larger than {} bytes", app_lib::commands::max_clipboard_photo_bytes);
    const std::string undecodable = "The image format could not be determined";
    // The expectations are kept apart because the commands differ beyond the shared path rule:
    // each has its own size cap, and an empty file is a valid thumbnail answer but no decodable
    // photo.
    struct Case {
        std::string name;
        fs::path path;
        std::optional<std::string> thumbnail_error;  // none: the bytes
        std::optional<std::string> clipboard_error;  // none: copied
    };
    // A missing file answers differently by place: inside the storage the system's text, outside
    // the plain refusal, so the answer does not tell whether something exists there. The relative
    // path is refused although its name matches a readable file. The recorded photo has to be
    // checked before the album content is requested further down, since that changes its answer.
    const std::vector<Case> cases{
        {"in the app storage folder", storage / "a.jpg", {}, {}},
        {"in the download root", downloads / "Trip" / "b.jpg", {}, {}},
        {"a link from outside into the storage", elsewhere / "link-in.jpg", {}, {}},
        {"outside, not handed out", outside, refused_text, refused_text},
        {"a link in the storage pointing out", storage / "link-out.jpg", refused_text, refused_text},
        {"\"..\" climbing out of the storage", storage / ".." / "elsewhere" / "outside.jpg", refused_text,
         refused_text},
        {"relative", fs::path("storage") / "a.jpg", refused_text, refused_text},
        {"a folder", storage, refused_text, refused_text},
        {"a FIFO in the storage", storage / "pipe.jpg", refused_text, refused_text},
        {"missing inside the storage", storage / "gone.jpg", missing_text, missing_text},
        {"missing outside", elsewhere / "gone.jpg", refused_text, refused_text},
        {"over the thumbnail cap", storage / "huge.jpg", huge_text, {}},
        {"over the photo cap", storage / "giant.jpg", huge_text, giant_text},
        {"not an image", storage / "notes.jpg", "this file is no image", undecodable},
        {"empty", storage / "empty.jpg", {}, undecodable},
        {"recorded but not yet handed to the page", recorded, refused_text, refused_text},
    };
    // Runs one case through both commands and clears the log before each, so the expected lines
    // belong to that call alone. It reads the file itself only where the thumbnail is expected to
    // succeed, so the test never opens the watched outside file.
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        log.clear();
        const auto thumbnail = call("read_thumbnail", {{"path", c.path.string()}});
        if (c.thumbnail_error) {
            EXPECT_EQ(thumbnail.kind, RecordingResponder::Kind::Error);
            EXPECT_EQ(thumbnail.text, *c.thumbnail_error);
            EXPECT_THAT(log.messages(target),
                        ElementsAre(fmt::format("Cannot read thumbnail {}: {}", c.path.string(), *c.thumbnail_error)));
        } else {
            EXPECT_EQ(thumbnail.kind, RecordingResponder::Kind::Raw) << thumbnail.text;
            // The bytes come back unchanged, not re-encoded; for the empty file that means a raw
            // answer of zero bytes.
            EXPECT_EQ(thumbnail.bytes, read(c.path));
        }
        log.clear();
        // The recorded clipboard images add up over the cases, so success is one more than before
        // and failure is the same number.
        const auto before = app.clipboard().size();
        const auto copied = call("copy_photo_to_clipboard", {{"path", c.path.string()}});
        if (c.clipboard_error) {
            EXPECT_EQ(copied.kind, RecordingResponder::Kind::Error);
            // Only the start is compared, which leaves any text that follows the known reason
            // open.
            EXPECT_THAT(copied.text, ::testing::StartsWith("This photo could not be read: " + *c.clipboard_error));
            EXPECT_EQ(app.clipboard().size(), before);
            const auto messages = log.messages(target);
            // Guards the index below. A failed ASSERT leaves only this lambda, so the remaining
            // cases still run.
            ASSERT_THAT(messages, SizeIs(1));
            // The expected text tells which stage failed: notes.jpg is read but not decoded, so
            // its line begins "Cannot decode", while giant.jpg fails earlier with "Cannot read".
            const bool decoded = *c.clipboard_error == undecodable;
            EXPECT_THAT(messages[0], ::testing::StartsWith(fmt::format(
                                         "Cannot {} {} for the clipboard: ", decoded ? "decode" : "read", c.path.string())));
        } else {
            EXPECT_EQ(copied.kind, RecordingResponder::Kind::Json) << copied.text;
            EXPECT_EQ(copied.text, "null");
            EXPECT_EQ(app.clipboard().size(), before + 1);
        }
    };
    for (const Case& c : cases) check(c);
    // Asked once after the whole table, as the events wait in the queue; a failure here therefore
    // does not name the case.
    EXPECT_FALSE(opened_watched()) << "a refused path was opened";

    // Once get_album_content has handed the user's own file to the page,
    // both commands read it.
    ok("get_album_content", {{"albumId", 1}});
    check({"recorded and handed out", recorded, {}, {}});
    // The watch itself sees opens: the same file, now allowed, is opened.
    ASSERT_GE(inotify_add_watch(watcher, recorded.c_str(), IN_OPEN), 0);
    (void)call("read_thumbnail", {{"path", recorded.string()}});
    // The queue was emptied above and this file was not watched during its check, so the event
    // comes from the call just made. It shows that the earlier silence meant no open, not a watch
    // that sees nothing.
    EXPECT_TRUE(opened_watched());
    ::close(watcher);
}

// --- Drag copies -------------------------------------------------------------

TEST_F(PhotoFiles, DragCopiesFollowTheAlbumOrderOncePerPhotoWithUniqueNames) {
    const fs::path first = storage / "ab" / "first.JPG";
    const fs::path second = downloads / "Trip" / "IMG_0001.JPG";
    const fs::path third = storage / "cd" / "third.jpg";
    const fs::path unwanted = storage / "ef" / "unwanted.png";
    const fs::path other_album = storage / "gh" / "other.jpg";
    for (const auto& [path, seed] : std::vector<std::pair<fs::path, int>>{
             {first, 1}, {second, 2}, {third, 3}, {unwanted, 4}, {other_album, 5}}) {
        // The seed changes the width, from 5 to 9 pixels, so the five files are not copies of each
        // other.
        write(path, vantro_test::jpeg_file(vantro_test::solid_image(4 + seed, 4, vantro_test::kRed)));
    }
    // Newest first, the photo without a capture time last; photo 3 has two
    // healthy thumbnails.
    add_photo(1, 1, 2000, "IMG_0001.JPG", second);
    // Shares its recorded name with photo 1 but is newer, so it takes the plain name and photo 1
    // gets the number.
    add_photo(2, 1, 3000, "IMG_0001.JPG", first);
    // The two thumbnail rows would list this photo twice if the copies were gathered per row
    // instead of per photo.
    add_photo(3, 1, std::nullopt, "my.holiday.photo.jpg", third, {storage / "t1.jpg", storage / "t2.jpg"});
    add_photo(4, 1, 1000, "unwanted.png", unwanted);
    add_photo(5, 2, 4000, "other.jpg", other_album);

    // Photo 3 is asked for twice, 5 belongs to album 2 and 999 does not exist. That leaves 3, 1
    // and 2, which the album order turns into 2 (taken at 3000), 1 (at 2000) and 3 (no time).
    const auto paths = dragged(1, {3, 1, 2, 3, 5, 999});
    ASSERT_THAT(paths, SizeIs(3));
    const fs::path folder = paths[0].parent_path();
    EXPECT_EQ(folder.parent_path(), storage / "drag_out");
    // The folder name is random, so only its form can be checked: sixteen lowercase hex digits.
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("[0-9a-f]{16}"))) << folder;
    EXPECT_EQ(paths[0], folder / "IMG_0001.JPG");
    EXPECT_EQ(paths[1], folder / "IMG_0001 (2).JPG");
    // Dots inside the name become dashes, and only the one before the extension stays.
    EXPECT_EQ(paths[2], folder / "my-holiday-photo.jpg");
    // Hard links where the file system allows them, so the same files.
    EXPECT_TRUE(fs::equivalent(paths[0], first));
    // True only for the same file on disk, so a byte copy would fail here; the temporary folder
    // must therefore allow hard links. This original lies in the download root, not in the
    // storage.
    EXPECT_TRUE(fs::equivalent(paths[1], second));
    EXPECT_TRUE(fs::equivalent(paths[2], third));
    // Ids that are dropped leave no log line.
    EXPECT_THAT(log.messages(target), IsEmpty());

    // Nothing of the album asked for: an empty answer, a fresh folder all the same.
    EXPECT_THAT(dragged(1, {5, 999}), IsEmpty());
    EXPECT_THAT(dragged(404, {1}), IsEmpty());
    EXPECT_THAT(dragged(1, json::array()), IsEmpty());
    std::size_t folders = 0;
    for (const auto& entry : fs::directory_iterator(storage / "drag_out")) folders += entry.is_directory() ? 1 : 0;
    // One folder from the first drag and one from each of the three empty ones.
    EXPECT_EQ(folders, 4u);
}

// The photo with its file present is the newer one, so it is handled first and its entry exists by
// the time the second photo fails.
TEST_F(PhotoFiles, ADragOfAPhotoWhoseFileIsGoneFailsWithTheSystemsText) {
    const fs::path there = storage / "there.jpg";
    // Three bytes that are no image are enough, as a drag hands over the file without decoding it.
    write(there, {1, 2, 3});
    const fs::path gone = storage / "gone.jpg";
    add_photo(1, 1, 2000, "there.jpg", there);
    add_photo(2, 1, 1000, "gone.jpg", gone);

    const std::string expected = fmt::format("cannot copy {}: No such file or directory", gone.string());
    EXPECT_EQ(refused("prepare_photos_for_drag", {{"albumId", 1}, {"fileIds", {1, 2}}}), expected);
    EXPECT_THAT(log.messages(target),
                ElementsAre(fmt::format("Cannot prepare photos of album 1 for a drag: {}", expected)));
    // The entry made before the failure stays, to expire with its folder.
    std::vector<fs::path> left;
    // Walks into the drag's own folder, whose name is random, and therefore keeps only the file
    // names.
    for (const auto& entry : fs::recursive_directory_iterator(storage / "drag_out")) {
        if (entry.is_regular_file()) left.push_back(entry.path().filename());
    }
    EXPECT_THAT(left, ElementsAre("there.jpg"));
}

// --- The clipboard -----------------------------------------------------------

// The RGBA pixel at (x, y) of an image handed to the clipboard.
std::array<std::uint8_t, 4> pixel_at(const vantro_test::RecordingAppHandle::ClipboardImage& image, int x, int y) {
    // Rows follow each other without padding, four bytes a pixel: (2, 1) in an image 1024 wide
    // starts at byte (1024 + 2) * 4 = 4104. The coordinates must lie inside the image. The row is
    // widened first so the product is not computed as int.
    const auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Alpha has to be exactly opaque, while the colours get a tolerance because JPEG coding and
// scaling shift them slightly.
bool near(std::array<std::uint8_t, 4> rgba, std::array<std::uint8_t, 3> rgb) {
    return rgba[3] == 255 && vantro_test::colour_near({rgba[0], rgba[1], rgba[2]}, rgb);
}

TEST_F(PhotoFiles, TheClipboardGetsAtMost1024PixelsASideWithTheAspectKeptAndTheRightWayUp) {
    vantro_test::ExifFields turned;
    // Tag 0x0112 is the EXIF orientation, and 6 means that the stored image must be turned a
    // quarter clockwise to be shown upright.
    turned.ifd0 = {vantro_test::exif_short(0x0112, 6)};
    const Bytes turned_exif = vantro_test::build_exif(turned);
    struct Case {
        std::string name;
        Bytes file;
        int width, height;
    };
    // The longer side is brought down to 1024 and the other is rounded to the nearest pixel: 1000
    // * 1024 / 3000 = 341.3 gives 341, and 400 * 1024 / 1030 = 397.7 gives 398. Images within the
    // box are not enlarged. Orientation 6 swaps the sides, so 2000 by 1000 ends as 512 by 1024.
    const std::vector<Case> cases{
        {"a 12-megapixel photo", vantro_test::jpeg_file(vantro_test::quadrant_image(4000, 3000)), 1024, 768},
        {"a panorama", vantro_test::jpeg_file(vantro_test::quadrant_image(3000, 1000)), 1024, 341},
        {"a small photo", vantro_test::jpeg_file(vantro_test::quadrant_image(800, 600)), 800, 600},
        {"a PNG just over the box", vantro_test::png_file(vantro_test::quadrant_image(1030, 400)), 1024, 398},
        {"held upright (orientation 6)", vantro_test::jpeg_file(vantro_test::quadrant_image(2000, 1000), turned_exif),
         512, 1024},
        {"small and upright", vantro_test::jpeg_file(vantro_test::quadrant_image(80, 40), turned_exif), 40, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The PNG case is stored under this .jpg name as well, so the format has to be found from
        // the content.
        const fs::path path = storage / "photo.jpg";
        write(path, c.file);
        EXPECT_EQ(ok("copy_photo_to_clipboard", {{"path", path.string()}}), "null");
        ASSERT_FALSE(app.clipboard().empty());
        const auto image = app.clipboard().back();
        // The size checks are ASSERTs because the pixel reads below rely on them.
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
        // The quadrants as the viewer shows them: red, green over blue,
        // yellow; turned a quarter clockwise, blue, red over yellow, green.
        const bool upright = c.height > c.width;
        // Two pixels in from the last column, as the other sample is two in from the first, which
        // stays well inside each quadrant even at 40 by 80.
        const int right = c.width - 3;
        const int bottom = c.height - 3;
        EXPECT_TRUE(near(pixel_at(image, 2, 2), upright ? vantro_test::kBlue : vantro_test::kRed));
        EXPECT_TRUE(near(pixel_at(image, right, 2), upright ? vantro_test::kRed : vantro_test::kGreen));
        EXPECT_TRUE(near(pixel_at(image, 2, bottom), upright ? vantro_test::kYellow : vantro_test::kBlue));
        EXPECT_TRUE(near(pixel_at(image, right, bottom), upright ? vantro_test::kGreen : vantro_test::kYellow));
    }
    // A photo that fits is handed over as decoded, pixel for pixel.
    const Bytes small = vantro_test::png_file(vantro_test::photo_like_image(30, 20));
    write(storage / "small.png", small);
    EXPECT_EQ(ok("copy_photo_to_clipboard", {{"path", (storage / "small.png").string()}}), "null");
    auto decoded = iu::decode_oriented(small);
    ASSERT_TRUE(decoded.has_value());
    // Kept in a variable because the reference below points into it.
    const auto images = app.clipboard();
    const auto& handed = images.back().rgba;
    ASSERT_EQ(handed.size(), std::size_t{30} * 20 * 4);
    for (std::size_t i = 0; i < std::size_t{30} * 20; ++i) {
        // The decoded image has three samples a pixel and the clipboard four, so pixel 1 is
        // compared from sample 3 to byte 4.
        ASSERT_EQ(handed[i * 4], decoded->samples[i * 3]) << i;
        ASSERT_EQ(handed[i * 4 + 1], decoded->samples[i * 3 + 1]) << i;
        ASSERT_EQ(handed[i * 4 + 2], decoded->samples[i * 3 + 2]) << i;
        ASSERT_EQ(handed[i * 4 + 3], 255) << i;
    }
}

TEST_F(PhotoFiles, GreyAndTransparentPhotosBecomeRgba) {
    using iu::PixelLayout;
    using iu::SampleDepth;
    struct Case {
        std::string name;
        Bytes file;
        std::array<std::uint8_t, 4> pixel;
    };
    // A grey value is repeated in all three colours, a given alpha is kept, a missing one becomes
    // 255, and 16-bit samples arrive scaled down to 8 bits.
    const std::vector<Case> cases{
        {"grey", vantro_test::png_file(vantro_test::solid_image(3, 2, {90, 0, 0}, PixelLayout::Gray)), {90, 90, 90, 255}},
        {"grey with alpha",
         vantro_test::png_file(vantro_test::solid_image(3, 2, {90, 0, 0}, PixelLayout::GrayAlpha, SampleDepth::Eight, 40)),
         {90, 90, 90, 40}},
        {"RGBA, 16 bits",
         vantro_test::png_file(vantro_test::solid_image(3, 2, {10, 20, 30}, PixelLayout::Rgba, SampleDepth::Sixteen, 128)),
         {10, 20, 30, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(storage / "p.png", c.file);
        EXPECT_EQ(ok("copy_photo_to_clipboard", {{"path", (storage / "p.png").string()}}), "null");
        const auto image = app.clipboard().back();
        ASSERT_EQ(image.rgba.size(), std::size_t{3} * 2 * 4);
        // The last pixel of the 3 by 2 image, bytes 20 to 23 of 24, so a wrong row length or
        // channel count would show.
        EXPECT_EQ(pixel_at(image, 2, 1), c.pixel);
    }
}

TEST_F(PhotoFiles, AClipboardThatRefusesTheImageIsTheAnswer) {
    write(storage / "a.jpg", vantro_test::jpeg_file(vantro_test::quadrant_image(8, 8)));
    // The photo itself is readable and decodes, so the clipboard is the only thing that can fail.
    app.refuse_clipboard = true;
    EXPECT_EQ(refused("copy_photo_to_clipboard", {{"path", (storage / "a.jpg").string()}}),
              "The clipboard refused the image: the clipboard service did not take it");
    // Unlike a failed read or decode, this refusal is reported only in the answer.
    EXPECT_THAT(log.messages(target), IsEmpty());
}

}  // namespace
}  // namespace photo_files_test
