/*
 * Runs the drag preparation against the real file system, each test inside its own temporary
 * folder. Where the default app storage is used, XDG_DATA_HOME is pointed into that folder first,
 * because the drag folder's path is derived from it. The tests cover choosing names, placing links
 * or copies, and expiry; a helper sets write times back, so entries older than a day need no
 * waiting. The variable is shared by the whole process, so these tests must not run on parallel
 * threads.
 */
#include "core/drag_out/drag_out.hpp"

#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

namespace drag_out = vantro_core::drag_out;
namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// Sets an environment variable for the life of the object and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied at once, because the setenv that follows may invalidate the pointer.
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value, 1);
    }
    // A variable that was not set before is removed, not left empty.
    ~ScopedEnv() {
        if (saved_) {
            setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

void write_text(const fs::path& path, const std::string& text) {
    // The stream closes when the function returns, so the content is on disk before the caller
    // looks at it.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The buffer gets the file's size first and is filled by one read; file_size throws if the
    // file does not exist.
    std::string text(fs::file_size(path), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// The word struct is needed because stat is also the name of a function. A failed lstat marks the
// test as failed but lets it go on, with zeroed fields.
struct stat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Sets the last-write (and access) time of `path` itself, not of a link's target.
void set_written(const fs::path& path, system_clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    // Rounding down keeps the nanoseconds from turning negative. One millisecond before second
    // 1,699,913,600 becomes second 1,699,913,599 and 999,000,000 nanoseconds.
    const auto whole = std::chrono::floor<seconds>(since_epoch);
    const timespec time{static_cast<time_t>(whole.count()),
                        static_cast<long>(std::chrono::nanoseconds(since_epoch - whole).count())};
    // The first element is the access time, the second the last-write time that expiry reads.
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Upper-case digits are refused, since the name is written in lower-case hexadecimal.
bool is_drag_folder_name(const std::string& name) {
    return name.size() == 16 &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(DragOutNames, StemAndExtensionRules) {
    vantro_test::TempDir dir;
    const std::string e_acute = "\xC3\xA9";
    std::string long_stem;
    // 150 characters take 300 bytes here, so a cut by bytes would leave a different name than the
    // expected 100 characters in 200 bytes.
    for (int i = 0; i < 150; ++i) long_stem += e_acute;
    std::string cut_stem;
    for (int i = 0; i < 100; ++i) cut_stem += e_acute;

    struct Case {
        std::string original;
        std::string stored;
        std::string expected;
    };
    // In "../../etc/passwd" the last dot is the fourth one, so the stem is "../." and the
    // extension "/etc/passwd". The stem becomes "----"; the extension is used only when the stored
    // copy has none, and then reads "-etc-passwd".
    const std::vector<Case> cases{
        {"IMG_1.JPG", "0123abcd.jpg", "IMG_1.jpg"},        // the stored copy's extension wins
        {"a.b.c.jpg", "0123abcd.png", "a-b-c.png"},        // dots inside the stem
        {".hidden", "0123abcd.jpeg", "-hidden.jpeg"},      // a leading dot is part of the stem
        {"photo.heic", "0123abcd", "photo.heic"},          // no stored extension: the original's
        {"noext", "0123abcd", "noext"},                    // neither has one
        {"a:b*?<>|\".jpg", "x.jpg", "a-b------.jpg"},      // every reserved character
        {"../../etc/passwd", "x.jpg", "----.jpg"},         // cannot leave the folder
        {"../../etc/passwd", "x", "----.-etc-passwd"},     // nor through the extension
        {"trip.jpg", "x.j:pg", "trip.j-pg"},               // the extension is sanitised too
        {"trip.jpg", "x.\xFF", "trip.\xEF\xBF\xBD"},       // invalid bytes of the stored name read as U+FFFD
        {long_stem + ".jpg", "x.jpg", cut_stem + ".jpg"},  // 100 code points, not bytes
    };
    for (const auto& c : cases) {
        // The call creates nothing, so the cases share one folder without taking names from each
        // other.
        EXPECT_EQ(drag_out::unique_drag_destination(dir.path(), dir / c.stored, c.original), dir / c.expected)
            << c.original << " / " << c.stored;
    }
}

TEST(DragOutNames, CounterGoesBeforeTheExtensionAndSkipsEveryTakenName) {
    vantro_test::TempDir dir;
    std::string long_stem(150, 'x');
    write_text(dir / "IMG.jpg", "");
    write_text(dir / "IMG (2).jpg", "");
    fs::create_symlink(dir / "missing", dir / "IMG (3).jpg");  // a dangling link takes its name too
    // The stored copy's path does not exist and need not: only its extension is read. That makes
    // the wanted name "IMG.jpg", and with (2) and (3) also taken, (4) is the first free one.
    EXPECT_EQ(drag_out::unique_drag_destination(dir.path(), "/s/a.jpg", "IMG.JPG"), dir / "IMG (4).jpg");

    write_text(dir / (std::string(100, 'x') + ".png"), "");
    // The stem is cut to 100 characters before the counter is added, so the finished stem has 104.
    EXPECT_EQ(drag_out::unique_drag_destination(dir.path(), "/s/a.png", long_stem + ".png"),
              dir / (std::string(100, 'x') + " (2).png"));

    write_text(dir / "plain", "");
    // Without an extension the counter simply ends the name.
    EXPECT_EQ(drag_out::unique_drag_destination(dir.path(), "/s/a", "plain"), dir / "plain (2)");
}

TEST(DragOut, PreparesHardLinksNamedAfterThePhotosInAFreshFolder) {
    vantro_test::TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").c_str());
    fs::create_directories(dir / "stored");
    write_text(dir / "stored" / "first.jpg", "first");
    write_text(dir / "stored" / "second.jpg", "second");
    // Both photos carry the same original name, so the second must find the first one already in
    // place.
    const std::vector<drag_out::DragPhoto> photos{{dir / "stored" / "first.jpg", "IMG_1.JPG"},
                                                  {dir / "stored" / "second.jpg", "IMG_1.JPG"}};

    const auto prepared = drag_out::prepare_drag_copies(photos);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
    ASSERT_EQ(prepared->size(), 2u);
    const fs::path folder = (*prepared)[0].parent_path();
    EXPECT_EQ(folder.parent_path(), dir / "data" / "vantro" / "app_storage" / "drag_out");
    EXPECT_EQ(folder.parent_path(), drag_out::drag_folder());
    EXPECT_TRUE(is_drag_folder_name(folder.filename())) << folder;
    // The mask leaves only the permission bits, without the file type that st_mode also holds.
    EXPECT_EQ(stat_of(folder).st_mode & 0777, 0700u);
    EXPECT_EQ((*prepared)[0], folder / "IMG_1.jpg");
    EXPECT_EQ((*prepared)[1], folder / "IMG_1 (2).jpg");
    // Two names with one inode number on the same file system are the same file.
    EXPECT_EQ(stat_of((*prepared)[0]).st_ino, stat_of(photos[0].stored_copy).st_ino) << "a hard link, not a copy";
    EXPECT_EQ(read_text((*prepared)[1]), "second");

    const auto again = drag_out::prepare_drag_copies(photos);
    ASSERT_TRUE(again.has_value());
    // A new folder starts with no names taken, so the same photo is called "IMG_1.jpg" again,
    // without a counter.
    EXPECT_NE((*again)[0].parent_path(), folder) << "each drag gets its own folder";
    EXPECT_EQ((*again)[0].filename(), "IMG_1.jpg");
    EXPECT_TRUE(fs::exists(folder)) << "a fresh drag folder does not expire";
}

TEST(DragOut, CopiesWhenTheStoredCopyCannotBeLinked) {
    // A hard link cannot cross file systems: keep the stored copy on a tmpfs
    // and app storage on the temporary folder's file system.
    char pattern[] = "/dev/shm/vantro-drag-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, which is why the pattern is a writable
    // array.
    if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm here";
    const fs::path other_volume(pattern);
    vantro_test::TempDir dir;
    // On one file system the hard link would succeed and the copy would never be tried. The folder
    // is removed first because the skip leaves the test at once.
    if (stat_of(other_volume).st_dev == stat_of(dir.path()).st_dev) {
        fs::remove_all(other_volume);
        GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
    }
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    write_text(other_volume / "stored.jpg", "content");
    const std::vector<drag_out::DragPhoto> photos{{other_volume / "stored.jpg", "Beach.jpg"}};
    const auto prepared = drag_out::prepare_drag_copies(photos);
    // Read now, because the next line deletes the file.
    const auto stored_inode = stat_of(other_volume / "stored.jpg").st_ino;
    // Removed before the assertions, which may leave the test early. It also shows that the
    // prepared file does not depend on the stored one.
    fs::remove_all(other_volume);

    ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
    EXPECT_EQ((*prepared)[0].filename(), "Beach.jpg");
    EXPECT_EQ(read_text((*prepared)[0]), "content");
    EXPECT_NE(stat_of((*prepared)[0]).st_ino, stored_inode);
}

TEST(DragOut, MissingStoredCopyFailsTheDragAndKeepsWhatWasPrepared) {
    vantro_test::TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    write_text(dir / "present.jpg", "x");
    // The photo that exists comes first, so one entry is already placed when the second fails.
    const std::vector<drag_out::DragPhoto> photos{{dir / "present.jpg", "one.jpg"}, {dir / "absent.jpg", "two.jpg"}};

    const auto prepared = drag_out::prepare_drag_copies(photos);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().step, drag_out::DragError::Step::Copy);
    EXPECT_EQ(prepared.error().path, dir / "absent.jpg");
    // A system error code compares equal to the portable condition, so no platform number is
    // needed.
    EXPECT_EQ(prepared.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(prepared.error().text(),
              "cannot copy " + (dir / "absent.jpg").string() + ": " + prepared.error().code.message());

    std::vector<fs::path> drags(fs::directory_iterator(drag_out::drag_folder()), fs::directory_iterator());
    // Exactly one subfolder: the failed drag's own, which is left for a later expiry.
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_TRUE(fs::exists(drags[0] / "one.jpg"));
    EXPECT_FALSE(fs::exists(drags[0] / "two.jpg"));
}

TEST(DragOut, FolderThatCannotBeCreatedFailsTheDrag) {
    vantro_test::TempDir dir;
    write_text(dir / "plain-file", "");
    // A plain file stands where a folder is needed, so no folder can be made below it, whatever
    // rights the test runs with.
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "plain-file").c_str());
    write_text(dir / "a.jpg", "x");
    const std::vector<drag_out::DragPhoto> photos{{dir / "a.jpg", "a.jpg"}};
    const auto prepared = drag_out::prepare_drag_copies(photos);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().step, drag_out::DragError::Step::CreateFolder);
    // Only the parent is compared, because the last part of the path is random.
    EXPECT_EQ(prepared.error().path.parent_path(), dir / "plain-file" / "vantro" / "app_storage" / "drag_out");
}

TEST(DragOutExpiry, OnlyEntriesOlderThanADayGo) {
    vantro_test::TempDir dir;
    // A fixed moment is passed in, so the limits can be tested to the millisecond.
    const auto now = system_clock::time_point(seconds(1'700'000'000));
    struct Entry {
        std::string name;
        system_clock::time_point written;
        bool kept;
    };
    // Exactly 86,400 seconds stays; one second or even one millisecond more goes.
    const std::vector<Entry> entries{
        {"aaaaaaaaaaaaaaaa", now - seconds(86'400), true},
        {"bbbbbbbbbbbbbbbb", now - seconds(86'401), false},
        {"cccccccccccccccc", now - seconds(86'400) - std::chrono::milliseconds(1), false},
        {"dddddddddddddddd", now + seconds(3'600), true},  // written in the future: its age is unknown
        {"eeeeeeeeeeeeeeee", now - seconds(10), true},
    };
    for (const auto& e : entries) {
        fs::create_directories(dir / e.name / "inner");
        write_text(dir / e.name / "inner" / "photo.jpg", "x");
        // The time is set last, because creating "inner" renews the last-write time of the folder
        // around it.
        set_written(dir / e.name, e.written);
    }
    write_text(dir / "stray-file", "x");
    set_written(dir / "stray-file", now - seconds(200'000));
    fs::create_symlink(dir / "aaaaaaaaaaaaaaaa", dir / "old-link");  // only the link goes, not its target
    set_written(dir / "old-link", now - seconds(200'000));

    drag_out::expire_old_drags(dir.path(), now);
    for (const auto& e : entries) EXPECT_EQ(fs::exists(dir / e.name), e.kept) << e.name;
    EXPECT_FALSE(fs::exists(dir / "stray-file"));
    // is_symlink asks about the link itself, where exists would follow it to its target.
    EXPECT_FALSE(fs::is_symlink(dir / "old-link"));
    // The old link pointed to this kept folder, so a removal that followed links would have
    // deleted the photo.
    EXPECT_TRUE(fs::exists(dir / "aaaaaaaaaaaaaaaa" / "inner" / "photo.jpg"));

    drag_out::expire_old_drags(dir / "no-such-folder", now);  // nothing to list: nothing happens
}

TEST(DragOutExpiry, PreparingADragRemovesDragsOlderThanADay) {
    vantro_test::TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    // Asked for only after the variable is set, as the path is derived from it on each call.
    const fs::path drags = drag_out::drag_folder();
    fs::create_directories(drags / "0000000000000001");
    fs::create_directories(drags / "0000000000000002");
    write_text(drags / "0000000000000001" / "old.jpg", "x");
    // Has to follow the writing of "old.jpg", which would otherwise make the folder look new
    // again.
    set_written(drags / "0000000000000001", system_clock::now() - seconds(2 * 86'400));
    set_written(drags / "0000000000000002", system_clock::now() - seconds(3'600));
    write_text(dir / "a.jpg", "x");

    const std::vector<drag_out::DragPhoto> photos{{dir / "a.jpg", "a.jpg"}};
    vantro_test::LogCapture logs;
    ASSERT_TRUE(drag_out::prepare_drag_copies(photos).has_value());
    EXPECT_FALSE(fs::exists(drags / "0000000000000001"));
    EXPECT_TRUE(fs::exists(drags / "0000000000000002"));
    // A removal that succeeds is silent; a warning here would mean that one failed.
    EXPECT_TRUE(logs.messages(drag_out::log_target).empty());
}

}  // namespace
