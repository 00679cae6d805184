/*
 * Runs the import commands against a real temporary folder tree and a test database, then compares
 * the JSON answer, progress messages, rows and events. The fixture builds the same tree and two
 * albums for each test, so the expected counts all follow from it. Besides the normal run, the
 * tests cover a repeated import, a missing folder and a database that refuses one kind of
 * statement at a time.
 */
#include "app/commands/import.hpp"

#include "core/json/write.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/sql_faults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace app_lib::commands {
namespace import_command_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantro_test::db::exec;
using vantro_test::db::RefusedStatements;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::RecordingChannel;

// Folds both outcomes into one string, so a single comparison checks the value or the error; the
// prefix keeps a failure from passing as an answer.
std::string answer_text(const CommandResult& result) {
    return result ? vantro_core::json::to_text(*result) : "error: " + result.error();
}

void put(const fs::path& path, const vantro_test::Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A worksite tree: North (two photos, one visit), South (a photo and a file
// that is no JPEG inside, whose date cannot be written), a stray photo.
// The database has an archived album "North" and a listed album "South".
struct ImportFolder : vantro_test::db::DaoFixture, ::testing::Test {
    // Members initialise in declaration order: the temporary directory must come first, because
    // root is built from it and the photo paths from root.
    vantro_test::TempDir photos;
    fs::path root = photos / "root";
    fs::path north_a = root / "2024/A/North/2024-03-15/a.jpg";
    fs::path north_b = root / "2024/A/North/2024-03-15/b.jpg";
    fs::path south_broken = root / "2024/B/South/16.03.2024/broken.jpg";
    fs::path south_c = root / "2024/B/South/16.03.2024/c.jpg";
    RecordingChannel channel;
    vantro_test::LogCapture log;

    void SetUp() override {
        const auto photo = vantro_test::jpeg_file(vantro_test::quadrant_image(32, 24));
        put(north_a, photo);
        put(north_b, photo);
        // A single byte is enough to be listed by its file name yet fail when the import tries to
        // write a date into it.
        put(south_broken, {'x'});
        put(south_c, photo);
        put(root / "stray.jpg", photo);
        // Not a photo, so it must appear in no count: not in North's files, nor as unmatched.
        put(root / "2024/A/North/2024-03-15/notes.txt", {'x'});
        // The ids are fixed because later expectations use them: 2 is the reused South, and any id
        // outside 0, 1 and 2 belongs to an album an import created.
        exec(dao.conn,
             "insert into albums (id, caption, last_opened, sync_cursor, mode) values "
             "(1, 'North', 0, 0, 'archived'), (2, 'South', 0, 0, 'filesystem')");
    }
};

TEST_F(ImportFolder, TheScanSumsUpWorksitesAndChangesNothing) {
    const auto before = snapshot(dao.conn);
    // North counts a.jpg and b.jpg; South counts c.jpg and also broken.jpg, since the scan does
    // not report whether a date could be written. The one unmatched file is stray.jpg, which lies
    // outside any worksite folder.
    EXPECT_EQ(answer_text(scan_import_folder(root.string())),
              R"({"worksites":[{"name":"North","visits":1,"files":2},{"name":"South","visits":1,"files":2}],)"
              R"("unmatched":1})");
    EXPECT_EQ(snapshot(dao.conn), before);

    // An existing but empty folder is a success with zero counts; only the missing one is an
    // error.
    vantro_test::TempDir empty;
    EXPECT_EQ(answer_text(scan_import_folder(empty.path().string())), R"({"worksites":[],"unmatched":0})");
    EXPECT_EQ(answer_text(scan_import_folder((empty / "missing").string())),
              "error: " + (empty / "missing").string() + ": No such file or directory");
}

TEST_F(ImportFolder, ImportsIntoANewAlbumBesideTheArchivedOneAndReportsEveryPhoto) {
    const auto answer = import_existing_folder(dao, root.string(), 3, channel);
    std::string failed;
    // The path is written as a JSON string, quotes and escapes included, so it can be pasted into
    // the expected answer.
    vantro_core::json::append_string(failed, south_broken.string());
    // Of the four photos in visit folders, three are dated and queued and broken.jpg fails. The
    // stray photo is neither queued nor reported as progress, hence four messages and not five.
    EXPECT_EQ(answer_text(answer),
              R"({"albumsCreated":1,"filesQueued":3,"datesWritten":3,"failed":[)" + failed + R"(],"unmatched":1})");
    EXPECT_THAT(channel.messages(), ElementsAre("1", "2", "3", "4"))
        << "the last message is filesQueued plus the failed photos";

    // The archived North is not reused; the listed South is.
    const auto created = rows(dao.conn, "select id from albums where caption = 'North' and mode = 'filesystem'");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_NE(created[0], "1");
    EXPECT_THAT(rows(dao.conn, "select album_id, path from pending_files order by id"),
                ElementsAre(created[0] + "|" + north_a.string(), created[0] + "|" + north_b.string(),
                            "2|" + south_c.string()));
    // The first column is the result of a null test: 1 means the new row has no organisation_id,
    // although the import was called with 3.
    EXPECT_THAT(rows(dao.conn, "select organisation_id is null, is_encrypted from albums where id = " + created[0]),
                ElementsAre("1|0"));
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));

    // Again: the album created the first time is reused, the photos queued again.
    RecordingChannel again;
    // A fresh channel is needed because the first already holds four messages. No dates are
    // written this time, as the first run left them in the files; broken.jpg fails again and still
    // counts as handled.
    EXPECT_EQ(answer_text(import_existing_folder(dao, root.string(), 3, again)),
              R"({"albumsCreated":0,"filesQueued":3,"datesWritten":0,"failed":[)" + failed + R"(],"unmatched":1})");
    EXPECT_THAT(again.messages(), ElementsAre("1", "2", "3", "4"));
}

TEST_F(ImportFolder, AFolderThatCannotBeReadAnswersItsTextAndChangesNothing) {
    const auto before = snapshot(dao.conn);
    EXPECT_EQ(answer_text(import_existing_folder(dao, (root / "missing").string(), 3, channel)),
              "error: " + (root / "missing").string() + ": No such file or directory");
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(channel.messages(), IsEmpty());
}

TEST_F(ImportFolder, ADatabaseFailureEndsTheImportWithItsText) {
    // Each rule refuses a later step than the one before: opening the transaction, inserting the
    // album, committing it, then queueing the first photo.
    const std::vector<std::pair<std::string, RefusedStatements::Rule>> cases{
        {"begin", RefusedStatements::transaction("BEGIN")},
        {"album", RefusedStatements::insert("albums")},
        {"commit", RefusedStatements::transaction("COMMIT")},
        {"queue", RefusedStatements::insert("pending_files")},
    };
    for (const auto& [name, rule] : cases) {
        SCOPED_TRACE(name);
        // Lives for one iteration, so each run meets a single refusal and the queries after the
        // loop run without one.
        RefusedStatements refused(dao.conn, rule);
        const auto answer = import_existing_folder(dao, root.string(), 3, channel);
        ASSERT_FALSE(answer.has_value());
        // 23 is SQLite's SQLITE_AUTH result code, given when a statement is not authorised.
        EXPECT_THAT(answer.error(), StartsWith("sqlite error 23 "));
    }
    EXPECT_THAT(rows(dao.conn, "select count(*) from pending_files"), ElementsAre("0"));
    EXPECT_THAT(channel.messages(), IsEmpty()) << "no photo was handled";
    // Only the last case got as far as creating the album, which stays whole.
    EXPECT_THAT(rows(dao.conn, "select count(*) from albums where caption = 'North' and mode = 'filesystem'"),
                ElementsAre("1"));
    // All four runs share one database, so these are totals. Two entries belong to the single
    // album that was created; more would mean a failed attempt had left journal entries behind.
    EXPECT_THAT(rows(dao.conn, "select count(*) from journal_entries where album_id not in (0, 1, 2)"),
                ElementsAre("2"));
}

}  // namespace import_command_test
}  // namespace app_lib::commands
