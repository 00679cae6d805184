/*
 * Runs the file queries against a database that SetUp fills with one file, its copies and its
 * pieces, then compares whole tables as text rows. Functions that want a locked connection are
 * called inside a short block, so that the lock is gone before the helpers, which take the shared
 * connection, read the result. Tests that loop over cases wrap a case in a savepoint and roll it
 * back, which gives the next case the same starting rows. The copy tests also redirect an
 * environment variable and must put it back.
 */
#include "core/db/queries/files.hpp"

#include "core/db/schema/json_columns.hpp"
#include "core/download_policy/default_script.hpp"
#include "core/file/app_storage.hpp"
#include "core/file/fingerprint.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vantro_core::db::common {
namespace {

using vantro_test::key_of;
using vantro_test::db::exec;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::db::value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Albums 1 (filesystem) and 2 (archived) beside the master album 0; file 1
// with a thumbnail, a screen and an original copy and two pieces.
struct FileFunctions : vantro_test::db::DaoFixture, ::testing::Test {
    // Lets a test assert that a call succeeded without logging anything, as the scheduling test
    // does.
    vantro_test::LogCapture log;

    // The rows leave gaps on purpose for the tests to fill. Resolution full has a piece count of 3
    // but just piece 0 stored, so scheduling has 1 and 2 to add. Original has a copy but no piece
    // count, which leads to the fallback of one piece. The fixed ids 10 to 12 let tests name a
    // copy directly.
    void SetUp() override {
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, sync_cursor, mode) values
              (1, 'Holidays', 0, 0, 'filesystem'), (2, 'Old', 0, 0, 'archived');
            insert into files (id, key, web_content_fingerprint, piece_counts) values
              (1, zeroblob(32), x'01000000000000000000000000000000', '{"full":3,"thumbnail":1}');
            insert into file_resolutions (id, file_id, resolution, payload_last_known_location, checksum, status,
                                          last_file_write, size) values
              (10, 1, 'thumbnail', '/s/t.jpg', zeroblob(32), 'healthy', 1, 1),
              (11, 1, 'screen', '/s/s.jpg', zeroblob(32), 'healthy', 1, 1),
              (12, 1, 'original', '/p/o.jpg', zeroblob(32), 'healthy', 1, 1);
            insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count) values
              (1, 'full', 0, 0, 0), (1, 'thumbnail', 0, 0, 0);
        )sql");
    }

    // Takes one album id per character: "12" writes album file 100 in album 1 and album file 101
    // in album 2, and an empty string writes nothing. The character goes into the SQL as it is, so
    // an album id above 9 cannot be expressed. The doubled braces are fmt's escape for the literal
    // braces of the JSON.
    void hold_in(std::string_view album_ids) {
        int id = 100;
        for (char album : album_ids) {
            exec(dao.conn, fmt::format("insert into album_files (id, file_id, album_id, meta) values ({}, 1, {}, "
                                       "'{{\"original_file_name\":\"a.jpg\"}}')",
                                       id++, album));
        }
    }

    // Gives a row as its columns joined with "|", NULL spelled out, so "1|full|1|0|0|NULL" is
    // piece 1 of full, not yet requested and without payload. The resolution sorts as text, hence
    // full, original, thumbnail in the expected lists.
    std::vector<std::string> pieces() {
        return rows(dao.conn, "select file_id, resolution, piece_index, last_request_time, request_count, payload "
                              "from file_pieces order by file_id, resolution, piece_index");
    }
};

TEST_F(FileFunctions, InsertFileKeepsTheFirstRowOfAContent) {
    auto locked = dao.conn.lock();
    command::PieceCounts counts;
    counts.counts[Resolution::Original] = 4;
    const FileId first = insert_file(*locked, key_of(7), Timestamp{100, 0}, counts);
    // Passes no capture time and no counts, unlike the first call, so the row read back below
    // would show it if the second call had overwritten anything.
    const FileId again = insert_file(*locked, key_of(7), std::nullopt, command::PieceCounts{});
    const FileId other = insert_file(*locked, key_of(8), std::nullopt, command::PieceCounts{});
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    // Reads through the connection that is already locked, since the lock is held to the end of
    // this test.
    auto row = vantro_test::read_ok(FileRow::select_by_id(*locked, first));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->key, key_of(7));
    EXPECT_EQ(row->web_content_fingerprint, file::web_content_fingerprint(key_of(7).bytes));
    EXPECT_EQ(row->capture_time, (Timestamp{100, 0}));
    EXPECT_EQ(row->piece_counts, counts);
    EXPECT_TRUE(row->pending_report_held);
}

TEST_F(FileFunctions, PruneFileFollowsTheAlbumsThatStillHoldIt) {
    struct Case {
        const char* holders;  // album ids holding file 1
        bool file_stays;
        std::vector<std::string> copies;  // id|file_id
        std::size_t pieces;
    };
    // Album 1 is the filesystem album, 2 the archived one and 0 the master album. "12" shows that
    // one filesystem album outweighs an archived one, and "20" that the master album changes
    // nothing beside an archived one. With "0" or no holder even thumbnail copy 10 loses its file,
    // because the files row itself goes.
    const Case cases[] = {
        {"12", true, {"10|1", "11|1", "12|1"}, 2},
        {"1", true, {"10|1", "11|1", "12|1"}, 2},
        {"2", true, {"10|1", "11|NULL", "12|NULL"}, 0},
        {"20", true, {"10|1", "11|NULL", "12|NULL"}, 0},
        {"0", false, {"10|NULL", "11|NULL", "12|NULL"}, 0},
        {"", false, {"10|NULL", "11|NULL", "12|NULL"}, 0},
    };
    for (const auto& c : cases) {
        // Pruning deletes rows that the next case needs, so the album files and the pruning both
        // happen inside a savepoint.
        exec(dao.conn, "savepoint prune");
        hold_in(c.holders);
        {
            // The block ends the lock before the checks below query through the shared connection.
            auto locked = dao.conn.lock();
            prune_file(*locked, FileId{1});
        }
        EXPECT_EQ(value(dao.conn, "select count(*) from files"), c.file_stays ? "1" : "0") << c.holders;
        EXPECT_EQ(rows(dao.conn, "select id, file_id from file_resolutions order by id"), c.copies) << c.holders;
        EXPECT_EQ(pieces().size(), c.pieces) << c.holders;
        // While the file stays, its album files number as many as the characters of holders, for
        // instance 2 for "20". Once the files row is deleted they go with it, which leaves 0.
        EXPECT_EQ(value(dao.conn, "select count(*) from album_files"),
                  std::to_string(c.file_stays ? std::string_view(c.holders).size() : 0))
            << c.holders;
        // Rolling back to a savepoint undoes the changes but leaves the savepoint open, so it must
        // also be released before the next turn opens one of the same name.
        exec(dao.conn, "rollback to prune; release prune");
    }
}

// The app storage folder of these tests lies in the test's own folder.
struct OrphaningReplacedCopies : FileFunctions {
    // The null check is needed because a std::string cannot be built from a null pointer. As
    // member initializers, this and the flag below read the environment before SetUp changes it.
    std::string saved_data_home = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    // Tells an unset variable from one set to an empty text, which saved_data_home alone cannot
    // do.
    bool had_data_home = std::getenv("XDG_DATA_HOME") != nullptr;
    std::string storage;

    // The order matters: the base SetUp inserts the copies that are deleted at the end, and the
    // variable must point into the test folder before app_storage_dir is asked for its path. The
    // pieces of the base fixture stay, and one test relies on them.
    void SetUp() override {
        FileFunctions::SetUp();
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        storage = file::app_storage_dir().string();
        exec(dao.conn, "delete from file_resolutions");
    }
    // The environment belongs to the whole process, so a value left behind would reach tests that
    // run later in it.
    void TearDown() override {
        if (had_data_home) {
            setenv("XDG_DATA_HOME", saved_data_home.c_str(), 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
    }

    // Adds a copy of file 1 as a database row and writes no file. The location text and the status
    // are what the orphaning rule looks at, so made-up paths are enough.
    void copy(int id, std::string_view resolution, const std::string& location, std::string_view status) {
        exec(dao.conn, fmt::format("insert into file_resolutions (id, file_id, resolution, payload_last_known_location, "
                                   "checksum, status, last_file_write, size) values ({}, 1, '{}', '{}', zeroblob(32), "
                                   "'{}', 1, 1)",
                                   id, resolution, location, status));
    }

    // Runs the call under the lock and returns the owner of each copy afterwards: "2|NULL" is an
    // orphaned copy 2, "1|1" a copy that still belongs to file 1.
    std::vector<std::string> orphan(Resolution resolution) {
        {
            auto locked = dao.conn.lock();
            EXPECT_TRUE(orphan_replaced_resolutions(*locked, FileId{1}, resolution));
        }
        return rows(dao.conn, "select id, file_id from file_resolutions order by id");
    }
};

TEST_F(OrphaningReplacedCopies, AStorageCopyStaysWhileNoCopyOutsideExists) {
    copy(1, "full", storage + "/a.jpg", "healthy");
    copy(2, "full", storage + "/b.jpg", "bad_checksum");
    // Unhealthy and outside the storage folder, yet it keeps its file, because the call is about
    // full and this is a screen copy.
    copy(3, "screen", "/elsewhere/s.jpg", "file_missing");
    EXPECT_THAT(orphan(Resolution::Full), ElementsAre("1|1", "2|NULL", "3|1"));
    // The pieces of that resolution go; others stay.
    EXPECT_THAT(pieces(), ElementsAre("1|thumbnail|0|0|0|NULL"));
}

TEST_F(OrphaningReplacedCopies, ACopyOutsideReleasesTheCopiesInStorage) {
    copy(1, "full", storage + "/a.jpg", "healthy");
    copy(2, "full", dir.path().string() + "/Pictures/a.jpg", "healthy");
    // A sibling folder whose name only begins like the storage folder is outside it.
    copy(3, "full", storage + "2/c.jpg", "healthy");
    // Lies in the storage folder like copy 1 but has another resolution, so the healthy full copy
    // outside does not release it.
    copy(4, "original", storage + "/o.jpg", "healthy");
    EXPECT_THAT(orphan(Resolution::Full), ElementsAre("1|NULL", "2|1", "3|1", "4|1"));
}

TEST_F(FileFunctions, SchedulingWritesTheMissingPiecesOnce) {
    // Gives piece 0 values that scheduling would not write itself, so an overwrite with zeros
    // would be visible in the final list.
    exec(dao.conn, "update file_pieces set payload = x'aa', last_request_time = null, request_count = null "
                   "where resolution = 'full'");
    {
        auto locked = dao.conn.lock();
        EXPECT_TRUE(schedule_resolution_pieces(*locked, FileId{1}, Resolution::Full));
        // The repeat must add nothing: the count of 3 asks for indexes 0 to 2, piece 0 was there
        // before, and the first call added 1 and 2.
        EXPECT_TRUE(schedule_resolution_pieces(*locked, FileId{1}, Resolution::Full));
        EXPECT_TRUE(schedule_resolution_pieces(*locked, FileId{1}, Resolution::Original));  // no count: one piece
        EXPECT_TRUE(schedule_resolution_pieces(*locked, FileId{99}, Resolution::Full));    // no such file
    }
    EXPECT_THAT(pieces(), ElementsAre("1|full|0|NULL|NULL|x'aa'", "1|full|1|0|0|NULL", "1|full|2|0|0|NULL",
                                      "1|original|0|0|0|NULL", "1|thumbnail|0|0|0|NULL"));
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(FileFunctions, BestResolutionFollowsTheOriginalFileName) {
    struct Case {
        const char* name;
        const char* resolution;
    };
    // The upper-case names show that the letter case of an extension does not matter. ".jpg"
    // counts as a name without extension, since its one dot is the leading one, and so gets full.
    const Case cases[] = {
        {"IMG_1.HEIC", "full"},  {"photo.jpeg", "original"}, {"x.PNG", "original"}, {"a.gif", "original"},
        {"a.webp", "original"},  {"a.bmp", "original"},      {"raw.dng", "full"},   {"scan.tiff", "full"},
        {"a.avif", "full"},      {"notes.txt", "full"},      {"noextension", "full"}, {".jpg", "full"},
    };
    // Removes the fixture's pieces, so that whatever a case finds afterwards was scheduled by that
    // case.
    exec(dao.conn, "delete from file_pieces");
    for (const auto& c : cases) {
        exec(dao.conn, "savepoint best");
        command::FileMeta meta{c.name, std::nullopt, std::nullopt};
        exec(dao.conn, fmt::format("insert into album_files (file_id, album_id, meta) values (1, 1, '{}')",
                                   meta.to_json_text()));
        {
            auto locked = dao.conn.lock();
            EXPECT_TRUE(schedule_best_resolution_download(*locked, FileId{1}));
        }
        // The distinct list is a single word when the scheduled pieces share one resolution;
        // pieces of two resolutions would give two words joined by a comma and fail the
        // comparison.
        EXPECT_EQ(value(dao.conn, "select group_concat(distinct resolution) from file_pieces"), c.resolution)
            << c.name;
        exec(dao.conn, "rollback to best; release best");
    }
    // A file in no album is left alone.
    {
        // The last rollback removed the album file of the loop, so file 1 is in no album again.
        auto locked = dao.conn.lock();
        EXPECT_TRUE(schedule_best_resolution_download(*locked, FileId{1}));
    }
    EXPECT_THAT(pieces(), IsEmpty());
}

TEST_F(FileFunctions, SelfLockingWritesAndReads) {
    delete_resolution_pieces(dao.conn, FileId{1}, Resolution::Full);
    EXPECT_THAT(pieces(), ElementsAre("1|thumbnail|0|0|0|NULL"));

    set_file_resolution_status(dao.conn, 12, FileResolutionStatus::BadChecksum);
    EXPECT_EQ(value(dao.conn, "select status from file_resolutions where id = 12"), "bad_checksum");

    // Copy 11 gets a random checksum so that the lookups by location can be told apart. The added
    // row has no file, which makes its location one that just an orphan uses.
    exec(dao.conn, "update file_resolutions set checksum = randomblob(32) where id = 11; "
                   "insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status, "
                   "last_file_write, size) values (null, 'full', '/orphan.jpg', zeroblob(32), 'healthy', 1, 1)");
    EXPECT_EQ(vantro_test::read_ok(checksum_at_location(dao.conn, "/s/t.jpg")), Checksum{});
    EXPECT_NE(vantro_test::read_ok(checksum_at_location(dao.conn, "/s/s.jpg")), Checksum{});
    EXPECT_EQ(vantro_test::read_ok(checksum_at_location(dao.conn, "/orphan.jpg")), std::nullopt);
    EXPECT_EQ(vantro_test::read_ok(checksum_at_location(dao.conn, "/nowhere.jpg")), std::nullopt);

    // Naming the first byte leaves the remaining ones zero, which is the fingerprint the fixture
    // stores for file 1.
    auto found = vantro_test::read_ok(file_id_and_key(dao.conn, WebContentFingerprint{{1}}));
    EXPECT_EQ(found, (std::pair{FileId{1}, Checksum{}}));
    EXPECT_EQ(vantro_test::read_ok(file_id_and_key(dao.conn, WebContentFingerprint{})), std::nullopt);
    EXPECT_EQ(events->events(), std::vector<std::string>{});
}

TEST_F(FileFunctions, PolicyAlbumInputsNameTheAuthor) {
    // Album file 1 has a time but no author, album file 2 an author but no time, so both optional
    // inputs are seen present and absent. The column holds milliseconds: 1000 reads back as
    // Timestamp{1, 0}.
    exec(dao.conn, R"sql(
        insert into album_files (id, file_id, album_id, meta, author_id, added_time) values
          (1, 1, 1, '{"original_file_name":"a.jpg"}', null, 1000),
          (2, 1, 2, '{"original_file_name":"a.jpg"}', 7, null);
        insert into members (album_id, user_id, nickname) values (2, 7, 'Ann');
    )sql");
    EXPECT_EQ(vantro_test::read_ok(policy_album_inputs(dao.conn, 1)),
              (PolicyAlbumInputs{"Holidays", std::nullopt, Timestamp{1, 0}}));
    EXPECT_EQ(vantro_test::read_ok(policy_album_inputs(dao.conn, 2)), (PolicyAlbumInputs{"Old", "Ann", std::nullopt}));
    // The two album files now part ways: the one without author takes the user's own "Me", while
    // author 7 without a nickname gives none and does not fall back on "Me".
    exec(dao.conn, "update config set global_nickname = 'Me'; update members set nickname = null");
    EXPECT_EQ(vantro_test::read_ok(policy_album_inputs(dao.conn, 1)).author_nickname, "Me");
    EXPECT_EQ(vantro_test::read_ok(policy_album_inputs(dao.conn, 2)).author_nickname, std::nullopt);
    // A missing member row must give the same answer as a row with a NULL nickname.
    exec(dao.conn, "delete from members");
    EXPECT_EQ(vantro_test::read_ok(policy_album_inputs(dao.conn, 2)).author_nickname, std::nullopt);
}

TEST_F(FileFunctions, DownloadPolicyTakesTheConfiguredRoot) {
    std::filesystem::create_directories(dir / "photos");
    exec(dao.conn, fmt::format("update config set local_storage_root = '{}'", (dir / "photos").string()));
    auto policy = vantro_test::read_ok(get_download_policy_and_root(dao.conn));
    EXPECT_EQ(policy.script(), download_policy::default_script);
    // The date and time parts are single digits in places, 7 for the month, 5 and 9 for minute and
    // second, so the expected path also checks the padding to 07, 05 and 09. Author and file name
    // are given but do not appear in it.
    const download_policy::PolicySample sample{"Holidays", "Ann", "IMG_1", "jpg", {2024, 7, 14, 18, 5, 9, 0}};
    auto path = policy.evaluate(sample);
    // The answer has two layers: an error when evaluation fails, and inside a success possibly no
    // path. Both are checked before the double dereference.
    ASSERT_TRUE(path.has_value()) << path.error();
    ASSERT_TRUE(path->has_value());
    EXPECT_EQ(**path, dir / "photos/2024/Holidays/2024-07-14 18h05m09.jpg");
}

using FileFunctionsDeathTest = FileFunctions;

// EXPECT_DEATH runs its statement in a child process, so the lock taken in it is not held by the
// test itself, and the second check starts from a working connection.
TEST_F(FileFunctionsDeathTest, UnreadableStateStopsTheProgram) {
    exec(dao.conn, "insert into album_files (file_id, album_id, meta) values (1, 1, 'not json')");
    EXPECT_DEATH(
        {
            auto locked = dao.conn.lock();
            EXPECT_TRUE(schedule_best_resolution_download(*locked, FileId{1}));
        },
        "select album_files meta failed");
    // No album file has id 404, so the program stops inside the query and read_ok never gets a
    // result.
    EXPECT_DEATH(vantro_test::read_ok(policy_album_inputs(dao.conn, 404)), "select policy_album_inputs failed");
}

}  // namespace
}  // namespace vantro_core::db::common
