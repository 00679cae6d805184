/*
 * Calls add_photos and delete_for_everyone directly, without the dispatcher, on a real database
 * and files in temporary folders. The first fixture checks what a list of paths leaves in
 * pending_files, the second what a deletion does to the rows, the events and the trash, which a
 * recording app handle takes in place of the system. Answers are compared as text. Failures are
 * forced by refusing one chosen SQL statement at a time, and database snapshots from before and
 * after show that nothing was changed.
 */
#include "app/commands/photos.hpp"

#include "core/json/write.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/stored_copy_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>

namespace app_lib::commands {
namespace photos_command_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;
using vantro_test::Bytes;
using vantro_test::db::RefusedStatements;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::db::value;

constexpr std::string_view target = "app_lib::base_commands";


// Puts both outcomes into one string, so a single comparison covers the kind of result and its
// text; the prefix keeps an error from passing as an answer.
std::string text_of(const CommandResult& result) {
    return result ? vantro_core::json::to_text(*result) : "error: " + result.error();
}

// Album 1 "Trip" in a real database; photos go into a temporary folder.
struct AddPhotos : vantro_test::db::DaoFixture, ::testing::Test {
    vantro_test::TempDir photos;
    vantro_test::LogCapture log;

    void SetUp() override {
        vantro_test::db::exec(dao.conn, "insert into albums (id, caption, last_opened, sync_cursor, mode) "
                                        "values (1, 'Trip', 0, 0, 'filesystem')");
    }

    // The content is a single letter, which is enough because the collecting step accepts these
    // files as photos by name.
    fs::path put(const fs::path& relative) {
        const fs::path path = photos / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return path;
    }
    // Each row reads as album id, a space and the path, for example "1 /tmp/x/a.JPG", so the tests
    // see both columns at once.
    std::vector<std::string> queued() const {
        return rows(dao.conn, "select album_id || ' ' || path from pending_files order by id");
    }
};

// The folder holds two photos that count, one of them with an upper-case extension and one nested,
// and three entries a walk must pass over. Two more files lie beside the folder, to be given by
// their own paths.
TEST_F(AddPhotos, FoldersAreWalkedWithoutDotEntriesAndFilesGivenDirectlyAreJudgedAlone) {
    const fs::path folder = photos / "holiday";
    const fs::path upper = put("holiday/a.JPG");
    const fs::path nested = put("holiday/day 2/b.heic");
    put("holiday/notes.txt");
    put("holiday/.thumbs/c.jpg");
    put("holiday/day 2/.d.png");
    const fs::path hidden_given = put(".hidden.jpg");
    const fs::path text_given = put("notes.txt");

    struct Case {
        std::string name;
        std::vector<std::string> paths;
        std::string answer;
        std::vector<std::string> queued;
    };
    // Inside a folder, other files and dot entries are passed over without being counted as
    // rejected. Given directly, a dot file is accepted and a text file is rejected. A path with
    // nothing there counts as neither, and the same photo given twice is queued twice.
    const std::vector<Case> cases{
        {"nothing", {}, R"({"added":0,"rejected":0})", {}},
        {"a folder", {folder.string()}, R"({"added":2,"rejected":0})",
         {"1 " + upper.string(), "1 " + nested.string()}},
        {"a dot file given directly", {hidden_given.string()}, R"({"added":1,"rejected":0})",
         {"1 " + hidden_given.string()}},
        {"a file that is no photo", {text_given.string()}, R"({"added":0,"rejected":1})", {}},
        {"a path with nothing there", {(photos / "gone.jpg").string()}, R"({"added":0,"rejected":0})", {}},
        {"the same photo twice", {upper.string(), upper.string()}, R"({"added":2,"rejected":0})",
         {"1 " + upper.string(), "1 " + upper.string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so the rows of the previous one have to go first.
        vantro_test::db::exec(dao.conn, "delete from pending_files");
        log.clear();
        EXPECT_EQ(text_of(add_photos(dao, 1, c.paths)), c.answer);
        // Compared without order, since a directory walk promises none.
        EXPECT_THAT(queued(), UnorderedElementsAreArray(c.queued));
        EXPECT_EQ(log.messages(target).front(), "Add photos to album ID: 1");
    }
    EXPECT_THAT(events->events(), IsEmpty()) << "queueing raises nothing; the sync engine announces the photos";
}

TEST_F(AddPhotos, TheWarningsNameWhatWasSkipped) {
    const fs::path text_given = put("notes.txt");
    const fs::path missing = photos / "gone";
    // Only the text file counts as rejected; the missing path shows up in the log alone.
    EXPECT_EQ(text_of(add_photos(dao, 1, {text_given.string(), missing.string()})), R"({"added":0,"rejected":1})");
    const auto messages = log.messages(target);
    // The first line is the announcement of the command, so the warnings start at index 1.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], "Skipping: not an image file: " + text_given.string());
    // The system's own text follows the path and is left open.
    EXPECT_THAT(messages[2], StartsWith("Skipping: " + missing.string() + ": "));
}

// The text file would leave a "Skipping" line if it were looked at, so the lone announcement in
// the log proves that the album check came first.
TEST_F(AddPhotos, AnUnknownAlbumIsRefusedBeforeAnyPathIsRead) {
    put("notes.txt");
    const auto before = snapshot(dao.conn);
    EXPECT_EQ(text_of(add_photos(dao, 404, {(photos / "notes.txt").string(), photos.path().string()})),
              "error: No such album");
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(log.messages(target), ElementsAre("Add photos to album ID: 404")) << "no path was judged";
}

TEST_F(AddPhotos, ADatabaseFailureQueuesNothingAndAnswersItsText) {
    const std::vector<std::string> given{put("a.jpg").string(), put("b.jpg").string()};
    const auto before = snapshot(dao.conn);
    // The first refusal strikes the album look-up before the paths are collected, the others the
    // transaction that stores the files. Refusing the commit matters most: both rows are in by
    // then and have to be rolled back.
    const std::vector<std::pair<std::string, RefusedStatements::Rule>> cases{
        {"album look-up", RefusedStatements::read("albums")},
        {"begin", RefusedStatements::transaction("BEGIN")},
        {"insert", RefusedStatements::insert("pending_files")},
        {"commit", RefusedStatements::transaction("COMMIT")},
    };
    for (const auto& [name, rule] : cases) {
        SCOPED_TRACE(name);
        // Lives for one pass of the loop, so the statement is allowed again before the next case
        // and before the final snapshot.
        RefusedStatements refused(dao.conn, rule);
        const auto answer = add_photos(dao, 1, given);
        ASSERT_FALSE(answer.has_value());
        // The database's text is passed on with nothing before it, whereas a failed deletion puts
        // its own sentence in front.
        EXPECT_THAT(answer.error(), StartsWith("sqlite error 23 "));
    }
    EXPECT_EQ(snapshot(dao.conn), before);
}

// The second number is the largest unsigned 64-bit value, which would come out changed if it
// passed through a signed or floating-point type.
TEST(AddPhotosResultForm, IsCompactWithKeysInOrder) {
    EXPECT_EQ(vantro_core::json::to_text(AddPhotosResult{3, 18446744073709551615u}.to_json()),
              R"({"added":3,"rejected":18446744073709551615})");
}

// Albums 1 "A" and 2 "B" holding another member's photo; the policy places a
// photo at <root>/<album>/<name>, so deleting it from A releases A's copies.
struct DeleteForEveryone : vantro_test::db::StoredCopyFixture, ::testing::Test {
    vantro_test::RecordingAppHandle app;
    vantro_test::LogCapture log;
    vantro_core::FileId file;
    fs::path original_copy = photos / "A" / "IMG_1.png";
    fs::path full_copy = photos / "A" / "IMG_1.jpeg";

    void SetUp() override {
        // For album A and IMG_1.png this gives the photo folder, then "A", then the file name,
        // which is where the original copy below is put.
        constexpr std::string_view policy =
            "fn get_download_location() { root_folder + \"/\" + album.name + \"/\" + photo.original_file_name }";
        {
            // The inner block gives the connection back before the helpers below use it.
            auto locked = dao.conn.lock();
            ASSERT_TRUE(locked
                            ->execute("update config set download_policy = ?1, local_storage_root = ?2", policy,
                                      photos.path().string())
                            .has_value());
        }
        add_album(1, "A");
        add_album(2, "B");
        const Bytes original = vantro_test::png_file(vantro_test::quadrant_image(20, 10));
        const Bytes full = vantro_test::jpeg_file(vantro_test::quadrant_image(20, 10));
        file = add_file(original);
        add_album_file(1, file, "IMG_1.png");
        // The same photo is also in album B, so deleting it from A must leave B's entry and the
        // photo itself in place.
        add_album_file(2, file, "IMG_1.png");
        // The full copy is recorded before the original, yet the tests expect the original first
        // in the trash, so the order cannot come from the order of recording.
        write(full_copy, full);
        add_copy(file, "full", full_copy, full);
        write(original_copy, original);
        add_copy(file, "original", original_copy, original);
        // Throws away the events raised by the setup, so each test sees only its own.
        events->take();
    }
    // The albums that still hold the photo, joined by commas: "2" once it is gone from album A.
    std::string held_by() const {
        return value(dao.conn,
                     fmt::format("select group_concat(album_id) from album_files where file_id = {}", file.value));
    }
};

TEST_F(DeleteForEveryone, TheReleasedFilesGoToTheTrashInOrder) {
    EXPECT_EQ(text_of(delete_for_everyone(dao, app, 1, file.value)), "null");
    EXPECT_EQ(held_by(), "2");
    EXPECT_THAT(app.trashed(), ElementsAre(original_copy, full_copy));
    // The first two events announce the deletion itself; the next two belong to album B.
    EXPECT_THAT(events->take(),
                ElementsAre("album_content_changed(1)", "album_list_changed", "album_content_changed(2)",
                            "album_content_changed(2)"))
        << "both resolutions are placed again for album B";
    EXPECT_THAT(log.messages(target), IsEmpty());
}

TEST_F(DeleteForEveryone, ARefusingTrashLeavesThatFileAndTheLaterOnesAfterTheDeletion) {
    // The flag is false, meaning the file is still there, so the command stops at it instead of
    // going on.
    app.refuse_trash(original_copy, TrashError{false, "Trashing on system internal mounts is not supported"});
    EXPECT_EQ(text_of(delete_for_everyone(dao, app, 1, file.value)),
              "error: " + original_copy.string() +
                  " stays in its folder: Trashing on system internal mounts is not supported");
    EXPECT_EQ(held_by(), "2") << "the deletion was committed before the trash was asked";
    // The handle records what it was asked to trash, including refused requests, so the original
    // is listed here although it still exists.
    EXPECT_THAT(app.trashed(), ElementsAre(original_copy)) << "the later file is not touched";
    EXPECT_TRUE(fs::exists(original_copy));
    EXPECT_TRUE(fs::exists(full_copy));
    EXPECT_THAT(log.messages(target), ElementsAre("Cannot send " + original_copy.string() +
                                                  " to the trash: Trashing on system internal mounts is not supported"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, vantro_core::log::Level::Error);
}

// With the flag set to true the refusal means that the file is missing, so the command logs it and
// goes on to the full copy.
TEST_F(DeleteForEveryone, AFileAlreadyGoneIsDoneAndTheNextOneGoes) {
    app.refuse_trash(original_copy, TrashError{true, "No such file or directory"});
    EXPECT_EQ(text_of(delete_for_everyone(dao, app, 1, file.value)), "null");
    EXPECT_THAT(app.trashed(), ElementsAre(original_copy, full_copy));
    EXPECT_THAT(log.messages(target), ElementsAre(original_copy.string() + " was gone already: nothing to trash"));
}

TEST_F(DeleteForEveryone, APhotoOrAlbumThatIsNotThereChangesNothing) {
    const auto before = snapshot(dao.conn);
    // One past the only photo's id, so it names none. The deletion succeeds with nothing released,
    // the trash loop does not run, and the answer is null.
    EXPECT_EQ(text_of(delete_for_everyone(dao, app, 1, file.value + 1)), "null");
    EXPECT_EQ(text_of(delete_for_everyone(dao, app, 404, file.value)), "null");
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(app.trashed(), IsEmpty());
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(DeleteForEveryone, AFailedDeletionIsAnsweredAndLeavesEverythingAsItWas) {
    const auto before = snapshot(dao.conn);
    // Covers the look-ups, the policy and album name used for placing copies, and the transaction
    // from its start to its commit. None of them may let a file reach the trash, because files are
    // released only by a deletion that succeeded.
    const std::vector<std::pair<std::string, RefusedStatements::Rule>> cases{
        {"photo look-up", RefusedStatements::read("album_files")},
        {"copies look-up", RefusedStatements::read("file_resolutions")},
        {"policy", RefusedStatements::read("config", "download_policy")},
        {"album name", RefusedStatements::read("albums", "caption")},
        {"begin", RefusedStatements::transaction("BEGIN")},
        {"journal entry", RefusedStatements::insert("journal_entries")},
        {"commit", RefusedStatements::transaction("COMMIT")},
    };
    for (const auto& [name, rule] : cases) {
        SCOPED_TRACE(name);
        RefusedStatements refused(dao.conn, rule);
        const auto answer = delete_for_everyone(dao, app, 1, file.value);
        ASSERT_FALSE(answer.has_value());
        EXPECT_THAT(answer.error(), StartsWith("This photo could not be deleted: the database failed: sqlite error 23 "));
    }
    // One comparison after the loop covers all the cases, since a change left by any of them would
    // still be there.
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(app.trashed(), IsEmpty());
    EXPECT_THAT(events->take(), IsEmpty());
}

}  // namespace photos_command_test
}  // namespace app_lib::commands
