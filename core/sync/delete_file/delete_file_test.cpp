/*
 * Runs the delete-file step against a database, real files and a clock the tests control, then
 * compares what it may change: files on disk, rows in pending_deletions and file_resolutions, and
 * logged warnings. A result of true means the run did work, false that it was idle, and an error
 * that the pass ended. Most tests insert orders directly, with due times relative to the clock;
 * the last one lets the writer of stored copies act first. Database failures are forced by
 * refusing chosen statements for the length of a block.
 */
#include "core/sync/delete_file/delete_file.hpp"

#include "core/db/stored_copies/safe_write_file_resolution_content_everywhere.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantro_core::sync::delete_file {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantro_test::Bytes;
using vantro_test::db::rows;
using vantro_test::db::exec;
using vantro_test::db::value;

struct DeleteFile : vantro_test::sync::StepFixture, ::testing::Test {
    // Runs after every test of this fixture, so a violation noted by the fake fails a test whose
    // own checks passed.
    void TearDown() override { EXPECT_THAT(fake.violations(), IsEmpty()); }

    StepResult run_step() { return run(&delete_file); }

    // The column holds milliseconds: -5 s is stored as now - 5000 and is due, 600 s as now +
    // 600000 and is not. A failed ASSERT leaves this helper alone, and the calling test goes on.
    void order(const fs::path& path, std::chrono::seconds from_now) {
        auto locked = dao.conn.lock();
        auto inserted = locked->execute("insert into pending_deletions (path, not_before) values (?1, ?2)",
                                        path.string(), clock.now_utc().millis() + from_now.count() * 1000);
        ASSERT_TRUE(inserted.has_value());
    }
    // Every order as "path|seconds from the clock's now".
    std::vector<std::string> orders() const {
        // The clock is read at the time of the call, so the number shrinks when a test advances
        // the clock. Integer division drops any part of a second.
        return rows(dao.conn, fmt::format("select path, (not_before - {}) / 1000 from pending_deletions order by id",
                                          const_cast<vantro_test::ManualSyncClock&>(clock).now_utc().millis()));
    }
    std::vector<std::string> warnings() const { return log.messages(log_target); }
    // Runs the step until it is idle; answers how many runs did work.
    int run_until_idle() {
        // The idle run is not counted: two runs that answer true and a third that answers false
        // give 2. An error ends the loop too, after failing the test. The bound of 100 keeps a
        // step that always finds work from hanging the tests.
        for (int n = 0; n < 100; ++n) {
            auto result = run_step();
            EXPECT_TRUE(result.has_value());
            if (!result || !*result) return n;
        }
        ADD_FAILURE() << "the step never went idle";
        // No real count is negative, so a comparison with an expected number of runs fails as
        // well.
        return -1;
    }
};

TEST_F(DeleteFile, DueOrdersAreCarriedOutAndOthersWait) {
    using namespace std::chrono_literals;
    // One row of the table: the state before a single run, then the result, file and order
    // expected after it.
    struct Case {
        std::string name;
        std::chrono::seconds due_in;
        bool on_disk;
        std::optional<std::string> recorded_status;  // a stored copy of a file at the path, in this status
        StepResult result;
        bool still_on_disk;
        bool order_stays;
    };
    // The three cases around now pin the query's not_before <= now: -1 s and 0 s are due, 1 s is
    // not. The two in-use cases differ in status alone, showing that the look-up ignores it.
    const std::vector<Case> cases = {
        {"due", -1s, true, std::nullopt, true, false, false},
        {"due exactly now", 0s, true, std::nullopt, true, false, false},
        {"not yet", 1s, true, std::nullopt, false, true, true},
        {"in use, healthy", -1s, true, "healthy", true, true, false},
        {"in use, file_missing", -1s, true, "file_missing", true, true, false},
        {"gone already", -1s, false, std::nullopt, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture of its own for each case, so no row, file or log line carries over to the
        // next. The outer fixture's database is not used here.
        vantro_test::sync::StepFixture f;
        const fs::path path = f.photos / "Holidays" / "IMG_1.jpg";
        if (c.on_disk) f.write(path, Bytes{'x'});
        if (c.recorded_status) f.add_copy(f.add_file(Bytes{'x'}), "original", path, Bytes{'x'}, *c.recorded_status);
        {
            // The inner block releases the lock before the step needs it. The insert is written
            // out because order() belongs to DeleteFile, not to StepFixture.
            auto locked = f.dao.conn.lock();
            ASSERT_TRUE(locked
                            ->execute("insert into pending_deletions (path, not_before) values (?1, ?2)", path.string(),
                                      f.clock.now_utc().millis() + c.due_in.count() * 1000)
                            .has_value());
        }

        EXPECT_EQ(f.run(&delete_file), c.result);
        EXPECT_EQ(fs::exists(path), c.still_on_disk);
        EXPECT_EQ(value(f.dao.conn, "select count(*) from pending_deletions"), c.order_stays ? "1" : "0");
        // Keeping a file in use and finding one already gone are normal outcomes and log nothing.
        EXPECT_THAT(f.log.messages(log_target), IsEmpty());
    }
}

TEST_F(DeleteFile, AFileThatCannotBeDeletedIsTriedAgainInAnHour) {
    // A folder with something in it cannot be removed.
    const fs::path path = photos / "not a file";
    write(path / "inside.jpg", Bytes{'x'});
    order(path, std::chrono::seconds(-5));

    // Postponing counts as work, so the run answers true although nothing was deleted.
    EXPECT_EQ(run_step(), StepResult(true));

    // The step removes a single entry and does not descend into folders, so the content must
    // survive.
    EXPECT_TRUE(fs::exists(path / "inside.jpg"));
    // The hour counts from the clock's now, not from the old due time, which would have given
    // 3595.
    EXPECT_THAT(orders(), ElementsAre(path.string() + "|3600"));
    EXPECT_THAT(warnings(), ElementsAre(StartsWith("Could not delete " + path.string() + ": ")));
    EXPECT_EQ(run_step(), StepResult(false));  // not due again until then
}

TEST_F(DeleteFile, DeletingALinkLeavesItsTarget) {
    write(photos / "mine.jpg", photo(1));
    fs::create_directories(app_storage());
    fs::create_symlink(photos / "mine.jpg", app_storage() / "link.jpg");
    order(app_storage() / "link.jpg", std::chrono::seconds(0));

    EXPECT_EQ(run_step(), StepResult(true));

    // symlink_status looks at the link itself; a plain exists() would follow it to the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(app_storage() / "link.jpg")));
    EXPECT_EQ(read(photos / "mine.jpg"), photo(1));
}

TEST_F(DeleteFile, OrdersOfReplacedCopiesInTheDownloadFoldersAreCarriedOut) {
    // Queued by the writer of stored copies for a copy it replaced in the
    // user's download folder: the program's own file, deleted where it lies.
    write(photos / "Holidays" / "IMG_1-ab.jpg", Bytes{'o', 'l', 'd'});
    order(photos / "Holidays" / "IMG_1-ab.jpg", std::chrono::seconds(-1));

    // No stored copy records this path, so the in-use check does not hold the deletion back.
    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_FALSE(fs::exists(photos / "Holidays" / "IMG_1-ab.jpg"));
}

TEST_F(DeleteFile, OrphansAreReapedOnePerRunAndOnlyTheProgramsOwnCopiesAreQueued) {
    const fs::path storage = app_storage();
    fs::create_directories(storage / "sub");
    fs::create_directory_symlink(photos.path(), storage / "pictures link");  // a folder link into the user's photos
    fs::create_directory_symlink(data.path(), photos / "data link");         // app storage reached through a link
    write(photos / "mine.jpg", photo(1));
    write(photos / "also mine.jpg", photo(2));
    write(photos / "third.jpg", photo(3));
    write(storage / "ours.jpg", photo(4));
    write(storage / "sub" / "ours too.jpg", photo(5));
    fs::create_symlink(photos / "third.jpg", storage / "link to third.jpg");

    fs::path climbing = storage;  // <app storage>/../../..: the root, spelled through app storage
    // Adds one ".." for each folder below the root: a storage path /a/b/c has three parts and gets
    // three.
    for (const auto& part : storage.relative_path()) {
        (void)part;
        climbing /= "..";
    }
    struct Case {
        fs::path location;
        bool queued;
    };
    // What counts is where the file system arrives, not how the path begins. The "data link" path
    // starts in the photos and ends in app storage, so it is queued; the climbing path and the one
    // through "pictures link" start in app storage and end in the photos, so they are not.
    const std::vector<Case> cases = {
        {storage / "ours.jpg", true},
        {photos / "data link" / "vantro" / "app_storage" / "sub" / "ours too.jpg", true},
        {storage / "link to third.jpg", true},  // the link is ours; its target is not
        {photos / "mine.jpg", false},
        {climbing / fs::relative(photos / "also mine.jpg", "/"), false},
        {storage / "pictures link" / "third.jpg", false},
    };
    // An empty file id makes every one of these copies an orphan.
    for (const auto& c : cases) add_copy(std::nullopt, "original", c.location, Bytes{'x'});
    // An orphan without a location.
    exec(dao.conn, "insert into file_resolutions (file_id, resolution, status) values (null, 'thumbnail', 'lost')");

    const int runs = run_until_idle();

    // Each orphan row is one run; each queued location one more.
    int queued = 0;
    for (const auto& c : cases) queued += c.queued;
    // Six cases, one orphan without a location and three queued paths make 6 + 1 + 3 = 10 runs. An
    // order queued by a reaped orphan is due at once, so the following run carries it out before
    // another orphan is taken.
    EXPECT_EQ(runs, static_cast<int>(cases.size()) + 1 + queued);
    EXPECT_EQ(value(dao.conn, "select count(*) from file_resolutions"), "0");
    EXPECT_THAT(orders(), IsEmpty());
    EXPECT_FALSE(fs::exists(storage / "ours.jpg"));
    EXPECT_FALSE(fs::exists(storage / "sub" / "ours too.jpg"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(storage / "link to third.jpg")));
    EXPECT_EQ(read(photos / "mine.jpg"), photo(1));
    EXPECT_EQ(read(photos / "also mine.jpg"), photo(2));
    EXPECT_EQ(read(photos / "third.jpg"), photo(3));
    EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(DeleteFile, AnOrphanWhosePathIsQueuedAlreadyKeepsTheQueuedTime) {
    write(app_storage() / "ours.jpg", photo(1));
    order(app_storage() / "ours.jpg", std::chrono::seconds(600));
    add_copy(std::nullopt, "screen", app_storage() / "ours.jpg", photo(1));

    // The order is 600 s away, so this run finds nothing due and reaps the orphan instead. Its
    // insert meets the existing order for the same path.
    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_EQ(value(dao.conn, "select count(*) from file_resolutions"), "0");
    EXPECT_THAT(orders(), ElementsAre((app_storage() / "ours.jpg").string() + "|600"));
    EXPECT_EQ(run_step(), StepResult(false));
    EXPECT_TRUE(fs::exists(app_storage() / "ours.jpg"));
}

TEST_F(DeleteFile, AFailedOrphanTransactionChangesNothing) {
    write(app_storage() / "ours.jpg", photo(1));
    add_copy(std::nullopt, "screen", app_storage() / "ours.jpg", photo(1));
    const auto before = copies();
    {
        // The row's deletion and the queue insert have both run by the time COMMIT is refused, so
        // finding the old state afterwards shows that they were rolled back together.
        vantro_test::db::RefusedStatements refused(dao.conn, vantro_test::db::RefusedStatements::transaction("COMMIT"));
        const auto result = run_step();
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(std::holds_alternative<db::DbError>(result.error()));
    }
    EXPECT_EQ(copies(), before);
    EXPECT_THAT(orders(), IsEmpty());
    EXPECT_THAT(warnings(), ElementsAre(StartsWith("reap_one_orphan rolled back: ")));
}

// A failed "still in use?" look-up must neither delete the file nor lose the
// order: a later pass, once the database answers, carries it out.
TEST_F(DeleteFile, AFailedInUseCheckKeepsTheFileAndItsOrder) {
    const fs::path path = app_storage() / "old.jpg";
    write(path, photo(1));
    order(path, std::chrono::seconds(-1));
    {
        // Finding the due order reads pending_deletions and still works; the refused column is
        // first needed by the in-use check.
        vantro_test::db::RefusedStatements refused(
            dao.conn, vantro_test::db::RefusedStatements::read("file_resolutions", "payload_last_known_location"));
        const auto result = run_step();
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(std::holds_alternative<db::DbError>(result.error()));
    }
    EXPECT_TRUE(fs::exists(path));
    // Still -1: the order was neither removed nor postponed by the hour that a failed deletion
    // gets.
    EXPECT_THAT(orders(), ElementsAre(path.string() + "|-1"));
    EXPECT_THAT(warnings(), ElementsAre(StartsWith("Could not tell whether " + path.string() + " is in use")));

    // The refusal ended with the block, so the same order is now carried out without moving the
    // clock.
    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_THAT(orders(), IsEmpty());
}

// The answer false takes two empty look-ups: no due order, then no orphan.
TEST_F(DeleteFile, IsIdleWithNothingDueAndNoOrphans) { EXPECT_EQ(run_step(), StepResult(false)); }

// A download whose policy place was taken by a file of the user went under
// another name; however late it gets, the delete step leaves the user's file.
TEST_F(DeleteFile, AUsersFileAtAPolicyPlaceOutlivesEveryDeletionOrder) {
    // With this policy the download's intended place is photos/Holidays/IMG_1.jpg, exactly where
    // the user's file is written below.
    exec(dao.conn, fmt::format("update config set local_storage_root = '{}', download_policy = '{}'",
                               photos.path().string(),
                               "fn get_download_location() { root_folder + \"/\" + album.name + \"/\" + "
                               "photo.original_file_name }"));
    add_album(1, "Holidays");
    const Bytes original = photo(1);
    const FileId file = add_file(original);
    add_album_file(1, file, "IMG_1.jpg");
    const fs::path place = photos / "Holidays" / "IMG_1.jpg";
    const Bytes users_notes{'m', 'y', ' ', 'n', 'o', 't', 'e', 's'};  // no image: nothing records it
    write(place, users_notes);

    auto written = db::safe_write_file_resolution_content_everywhere::safe_write_file_resolution_content_everywhere(
        dao, file, Resolution::Original, original);
    ASSERT_TRUE(written.has_value());
    const fs::path downloaded(value(dao.conn, "select payload_last_known_location from file_resolutions"));
    // If the writer had used the place itself, the checks at the end would say nothing about a
    // user's file in the way.
    ASSERT_NE(downloaded, place);

    // Two days make any order due that the writer may have queued up to 48 hours ahead.
    clock.advance(std::chrono::hours(48));
    run_until_idle();

    EXPECT_EQ(read(place), users_notes);
    // The download is still owned by its file and must outlive the same runs.
    EXPECT_EQ(read(downloaded), original);
}

}  // namespace
}  // namespace vantro_core::sync::delete_file
