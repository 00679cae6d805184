/*
 * Runs the prepare-file step against a real database and real files in a photo folder, one pending
 * row per run. Each test queues a path with add_pending_file, runs the step, then compares the
 * tables, the journal and the logged warnings. Refused and unreadable paths, a thumbnail that
 * cannot be written and a row that cannot be deleted each have a test, since they differ in what
 * stays in the database.
 */
#include "core/sync/prepare_file/prepare_file.hpp"

#include "core/command/group_command.hpp"
#include "core/sync/log_forms.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantro_core::sync::prepare_file {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantro_test::db::rows;
using vantro_test::db::value;

// Album 1 exists before each test, so paths can be queued for it at once. TearDown also fails a
// test whose requests broke a rule of the fake service.
struct PrepareFile : vantro_test::sync::StepFixture, ::testing::Test {
    void SetUp() override { add_album(1, "Holidays"); }
    void TearDown() override { EXPECT_THAT(fake.violations(), IsEmpty()); }

    StepResult run_step() { return run(&prepare_file); }
    // The SetFileLocal entries of album 1's journal.
    int file_entries() const {
        int n = 0;
        for (const auto& command : vantro_test::db::local_journal(dao.conn, 1)) {
            // holds_alternative gives a bool, which adds 1 for a SetFileLocal command and 0 for
            // another kind.
            n += std::holds_alternative<command::GroupCommand::SetFileLocal>(command.value);
        }
        return n;
    }
    std::vector<std::string> warnings() const { return log.messages(log_target); }
    // Returns text, because value() does, so counts are compared with strings such as "0".
    std::string count(std::string_view table) const {
        return value(dao.conn, fmt::format("select count(*) from {}", table));
    }
};

TEST_F(PrepareFile, IsIdleWithoutPendingFiles) {
    EXPECT_EQ(run_step(), StepResult(false));
    EXPECT_THAT(events->events(), IsEmpty());
}

TEST_F(PrepareFile, ANewPhotoJoinsItsAlbumWithEntryThumbnailAndUploadOffers) {
    const fs::path path = photos / "IMG_7.jpg";
    write(path, photo(1));
    EXPECT_TRUE(dao.add_pending_file(1, path));
    // The clock moves between queueing and running, so added_time below can only match if the step
    // takes the time of its own run.
    clock.advance(std::chrono::hours(5));

    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_EQ(count("pending_files"), "0");
    EXPECT_EQ(value(dao.conn, "select json_extract(meta, '$.original_file_name') from album_files where album_id = 1"),
              "IMG_7.jpg");
    EXPECT_EQ(value(dao.conn, "select added_time from album_files"), std::to_string(clock.now_utc().millis()));
    EXPECT_EQ(file_entries(), 1);
    EXPECT_EQ(value(dao.conn, "select has_cover_photo from albums where id = 1"), "1");
    // The photo stays where it is: its path is the original copy; the
    // thumbnail is a new copy in app storage.
    EXPECT_EQ(value(dao.conn, "select payload_last_known_location from file_resolutions where resolution = 'original'"),
              path.string());
    const fs::path thumbnail(
        value(dao.conn, "select payload_last_known_location from file_resolutions where resolution = 'thumbnail'"));
    EXPECT_EQ(thumbnail.parent_path(), app_storage());
    EXPECT_TRUE(fs::exists(thumbnail));
    // Distinct, because a resolution can have several pieces. The screen copy is derived in the
    // same call as the thumbnail, which is why all three resolutions are on offer after one run.
    EXPECT_EQ(rows(dao.conn, "select distinct resolution from recently_requested_pieces order by resolution"),
              (std::vector<std::string>{"original", "screen", "thumbnail"}));
    EXPECT_THAT(events->events(), ::testing::Contains("album_content_changed(1)"));
    EXPECT_THAT(warnings(), IsEmpty());
}

// The two files hold the same bytes under different names. The second run finds the content known
// and adds only a second original location: one row in files, one in album_files, two healthy
// originals. The journal also keeps a single entry, since nothing new joined the album.
TEST_F(PrepareFile, KnownContentBecomesAnotherCopyOfTheSameFileAndAlbumFile) {
    write(photos / "a.jpg", photo(1));
    write(photos / "copy of a.jpg", photo(1));
    EXPECT_TRUE(dao.add_pending_file(1, photos / "a.jpg"));
    EXPECT_TRUE(dao.add_pending_file(1, photos / "copy of a.jpg"));

    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(count("pending_files"), "1");  // one row per pass
    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_EQ(count("files"), "1");
    EXPECT_EQ(count("album_files"), "1");
    EXPECT_EQ(value(dao.conn, "select count(*) from file_resolutions where resolution = 'original' and status = "
                              "'healthy'"),
              "2");
    EXPECT_EQ(file_entries(), 1);
}

// A row that cannot become a photo still counts as work and is deleted, so it cannot block the
// rows behind it. The cases fail for different reasons but end in the same warning.
TEST_F(PrepareFile, UnreadableFilesAreDroppedWithAWarning) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"vanished", [](const fs::path&) {}},
        {"not an image", [](const fs::path& p) { write(p, vantro_test::Bytes{'h', 'e', 'l', 'l', 'o'}); }},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture and its log, so earlier warnings must go before ElementsAre
        // can expect exactly one.
        log.clear();
        const fs::path path = photos / (c.name + ".jpg");
        c.make(path);
        EXPECT_TRUE(dao.add_pending_file(1, path));

        EXPECT_EQ(run_step(), StepResult(true));
        EXPECT_EQ(count("pending_files"), "0");
        EXPECT_EQ(count("album_files"), "0");
        EXPECT_THAT(warnings(), ElementsAre("Failed to prepare path " + path.string()));
    }
}

// The check has to follow the path as the file system does, not compare its text: dots, a step up
// through a sibling folder and a symbolic link all lead to the same storage folder.
TEST_F(PrepareFile, PathsInAppStorageAreRefusedHoweverTheyAreSpelled) {
    const fs::path storage = app_storage();
    fs::create_directories(storage / "sub");
    // The data folder reached through a link in the user's folder.
    fs::create_directory_symlink(data.path(), photos / "data link");
    const std::vector<fs::path> spellings = {
        storage / "x.jpg",
        storage / "." / "x.jpg",
        storage / "sub" / ".." / "x.jpg",
        storage.parent_path() / "other" / ".." / "app_storage" / "x.jpg",
        photos / "data link" / "vantro" / "app_storage" / "x.jpg",
        storage / "sub" / "y.jpg",
    };
    // Both targets are valid photos, so a spelling that slipped past the check would be recorded
    // and the files count would rise above 0. With broken files the test could pass for the wrong
    // reason.
    write(storage / "x.jpg", photo(1));
    write(storage / "sub" / "y.jpg", photo(2));
    for (const auto& path : spellings) {
        SCOPED_TRACE(path.string());
        log.clear();
        EXPECT_TRUE(dao.add_pending_file(1, path));

        EXPECT_EQ(run_step(), StepResult(true));
        EXPECT_EQ(count("pending_files"), "0");
        EXPECT_EQ(count("files"), "0");
        EXPECT_THAT(warnings(),
                    ElementsAre("Won't add path " + path.string() + " because it belongs to the app data"));
    }
}

// The counterpart of the test above: a path that begins with the storage folder's text but leaves
// it again must not be refused.
TEST_F(PrepareFile, APhotoOutsideAppStorageSpelledThroughItIsAdded) {
    // Written through the app storage folder, but the file system reaches
    // the user's own folder: not the program's copy.
    write(photos / "mine.jpg", photo(3));
    const fs::path storage = app_storage();
    // The folder must exist, because the file system resolves ".." only through directories that
    // are there.
    fs::create_directories(storage);
    fs::path spelled = storage;
    // Adds one ".." for each named part and none for the root. A storage path /a/b/c gives
    // /a/b/c/../../.., which is the root again.
    for (auto part = storage.begin(); part != storage.end(); ++part) {
        if (!part->empty() && *part != "/") spelled /= "..";
    }
    // Appended as a path relative to the root, since operator/= with an absolute path would
    // replace everything built so far.
    spelled /= fs::relative(photos / "mine.jpg", "/");
    ASSERT_TRUE(fs::exists(spelled)) << spelled;
    EXPECT_TRUE(dao.add_pending_file(1, spelled));

    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(count("album_files"), "1");
    EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(PrepareFile, APhotoWhoseThumbnailCannotBeWrittenStaysInTheAlbum) {
    // The app storage folder is a file: no thumbnail can be written there.
    fs::create_directories(app_storage().parent_path());
    // A regular file cannot have entries below it, so writing the thumbnail fails while reading
    // the photo and recording it still work.
    write(app_storage(), vantro_test::Bytes{'x'});
    write(photos / "a.jpg", photo(1));
    EXPECT_TRUE(dao.add_pending_file(1, photos / "a.jpg"));

    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_EQ(count("album_files"), "1");
    EXPECT_EQ(count("pending_files"), "0");
    const auto lines = warnings();
    // One line only, although the screen copy has nowhere to go either: the step looks at the
    // thumbnail's result alone.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("Failed to derive the thumbnail of FileId("));
    EXPECT_THAT(lines[0], HasSubstr("): Io(cannot write "));
}

TEST_F(PrepareFile, APendingRowThatCannotBeDeletedEndsThePassWithTheDatabaseError) {
    write(photos / "a.jpg", photo(1));
    EXPECT_TRUE(dao.add_pending_file(1, photos / "a.jpg"));
    // Only deletes from pending_files are refused. Recording the photo and adding it to the album
    // go through, and the run fails at its last act, taking the row away.
    vantro_test::db::RefusedStatements refused(dao.conn, [](int action, std::string_view table, std::string_view) {
        return action == SQLITE_DELETE && table == "pending_files";
    });

    const auto result = run_step();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<db::DbError>(result.error()));
    // A single warning shows that the earlier stages, the thumbnail included, succeeded.
    EXPECT_THAT(warnings(), ElementsAre(StartsWith("Could not delete pending file ")));
}

}  // namespace
}  // namespace vantro_core::sync::prepare_file
