// The database operations through which the journal replay applies entries.
#include "core/sync/read_journal/dao.hpp"

#include "core/db/sqlite/sql_value.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>

namespace vantro_core::sync::read_journal {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vantro_test::fingerprint_ending;
using vantro_test::LogCapture;
using vantro_test::secret_of;
using vantro_test::db::exec;
using vantro_test::db::RefusedStatements;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::db::value;

// Wraps a command in the log entry that store_entry_content takes. The tests compare millis with
// last_activity in albums, so the chosen times matter; the author is 9 unless a test passes
// another, and it may be empty.
command::GroupCommandLog log_of(command::GroupCommand command, std::int64_t millis,
                                std::optional<std::int64_t> author = 9) {
    return command::GroupCommandLog{Timestamp::from_millis(millis), std::move(command), author};
}

// Albums 1 and 2 online in the filesystem, 3 online and archived. Files 1 to 3
// with fingerprints ending in their id. Album files: 11 (file 1 in album 1),
// 12 (file 2 in album 1), 22 (file 2 in album 2), 31 (file 3 in album 3).
// Placeholders: indexes 0 to 2 of album 1.
struct ReplayDao : vantro_test::db::DaoFixture, ::testing::Test {
    // Gives each test the same rows. Parents go in before the rows that name them: albums and
    // files first, then album_files, resolutions, pieces and journal entries.
    void SetUp() override {
        // Some values are there for single tests: last_activity 5000 of album 1 is the mark that
        // stored entries are compared with, the count of 3 for the original of file 1 gives pieces
        // 0 to 2, and file 3 has two stored copies so that pruning can treat them differently.
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, last_activity) values
              (1, 'one', 0, 100, 0, 'filesystem', 5000),
              (2, 'two', 0, 200, 0, 'filesystem', 0),
              (3, 'three', 0, 300, 0, 'archived', 0);
            insert into files (id, key, web_content_fingerprint, piece_counts) values
              (1, x'0101010101010101010101010101010101010101010101010101010101010101',
                  x'00000000000000000000000000000001', '{"thumbnail":1,"original":3}'),
              (2, x'0202020202020202020202020202020202020202020202020202020202020202',
                  x'00000000000000000000000000000002', '{}'),
              (3, x'0303030303030303030303030303030303030303030303030303030303030303',
                  x'00000000000000000000000000000003', '{}');
            insert into album_files (id, file_id, album_id, meta) values
              (11, 1, 1, '{"original_file_name":"a.jpg"}'),
              (12, 2, 1, '{"original_file_name":"b.jpg"}'),
              (22, 2, 2, '{"original_file_name":"b.jpg"}'),
              (31, 3, 3, '{"original_file_name":"c.jpg"}');
            insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status,
                                          last_file_write, size) values
              (3, 'thumbnail', '/t/c.jpg', x'0303030303030303030303030303030303030303030303030303030303030303',
               'healthy', 1, 10),
              (3, 'original', '/o/c.jpg', x'0303030303030303030303030303030303030303030303030303030303030303',
               'healthy', 1, 20);
            insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count) values
              (3, 'original', 0, 0, 0);
            insert into journal_entries (album_id, journal_index, status) values
              (1, 0, 'leeched'), (1, 1, 'leeched'), (1, 2, 'leeched');
        )sql");
        // Empties the event list, so that the exact lists the tests expect hold only events of
        // their own calls.
        events->take();
    }

    // Status and content of one entry of album 1 as a single text. The ifnull is needed because
    // joining a null with || gives null in SQL, which would lose the status of every placeholder.
    std::string entry(int index) {
        return value(dao.conn, fmt::format("select status || '|' || ifnull(content, 'NULL') from journal_entries where "
                                           "album_id = 1 and journal_index = {}",
                                           index));
    }
};

// A status change is an update that checks how many rows it touched: one row is the normal case
// and logs nothing.
TEST_F(ReplayDao, SetEntryStatusCountsTheChangedRow) {
    LogCapture logs;
    EXPECT_TRUE(dao::set_entry_status(dao, 1, 1, JournalEntryStatus::DecryptFailed));
    EXPECT_EQ(entry(1), "decrypt_failed|NULL");
    EXPECT_THAT(logs.messages("vantro_core::sink_log"), IsEmpty());

    // Album 1 has only the indexes 0 to 2, so the update for index 7 changes 0 rows. The call
    // still succeeds; the 0 in the log line is the only sign of the miss.
    EXPECT_TRUE(dao::set_entry_status(dao, 1, 7, JournalEntryStatus::DecryptFailed));
    EXPECT_THAT(logs.messages("vantro_core::sink_log"), ElementsAre("Ignoring an unexpected value 0"));
    EXPECT_THAT(events->take(), IsEmpty());
}

// Storing content also ends the placeholder: the status goes from leeched to executed together
// with the JSON text. Whether last_activity moves depends on the kind of command and on its time.
TEST_F(ReplayDao, StoreEntryContentWritesTheLogAndRaisesTheListEvent) {
    const auto title = log_of(command::GroupCommand{command::GroupCommand::SetTitle{"x"}}, 9000);
    ASSERT_TRUE(dao::store_entry_content(dao, 1, 0, title));
    EXPECT_EQ(entry(0), "executed|" + title.to_json_text());
    // The title's time, 9000, is later than the stored 5000, so the unchanged value shows that the
    // kind of command, not its time, keeps it from counting as activity.
    EXPECT_EQ(value(dao.conn, "select last_activity from albums where id = 1"), "5000");
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));

    // A photo entry moves the activity forward, never back.
    ASSERT_TRUE(dao::store_entry_content(dao, 1, 1,
                                         log_of(command::GroupCommand{command::GroupCommand::SetFileLocal{11}}, 8000)));
    // The photo entry's 8000 is later than 5000 and replaces it.
    EXPECT_EQ(value(dao.conn, "select last_activity from albums where id = 1"), "8000");
    // At 6000 this entry is older than the 8000 now stored, so the later time stays. Entries read
    // late must not make an album look less recent.
    ASSERT_TRUE(dao::store_entry_content(
        dao, 1, 2, log_of(command::GroupCommand{command::GroupCommand::EditFile{fingerprint_ending(1), 11}}, 6000)));
    EXPECT_EQ(value(dao.conn, "select last_activity from albums where id = 1"), "8000");
    // One list event per store, also for the second one, which left last_activity as it was.
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_list_changed"));
}

// The store updates an existing row and does not insert one: index 9 has no placeholder in album
// 1, so the content goes nowhere, the call succeeds and the log line reports 0 changed rows.
TEST_F(ReplayDao, StoreEntryContentOfAnIndexWithoutRowStoresNothing) {
    LogCapture logs;
    const auto before = snapshot(dao.conn);
    ASSERT_TRUE(
        dao::store_entry_content(dao, 1, 9, log_of(command::GroupCommand{command::GroupCommand::SetTitle{"x"}}, 1)));
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(logs.messages("vantro_core::sink_log"), ElementsAre("Ignoring an unexpected value 0"));
}

// A transaction that cannot begin, read, prune or commit leaves everything as
// it was, raises nothing, is logged under the module's target and reaches the
// caller: the program goes on.
TEST_F(ReplayDao, RefusedTransactionStepsChangeNothingAndReachTheCaller) {
    using GC = command::GroupCommand;
    // Each lambda reduces an operation to whether it returned a value, so that all four fit one
    // table. This one stores a photo entry later than 5000 on purpose: a title would not reach the
    // update of last_activity that the bump case refuses.
    const std::function<bool()> store = [&] {
        return dao::store_entry_content(dao, 1, 0, log_of(GC{GC::SetFileLocal{11}}, 9000)).has_value();
    };
    // File 1 is in album 1 only, and removing its album file leads on to the pruning, whose read
    // of the album modes is refused in one case.
    const std::function<bool()> remove = [&] { return dao::apply_delete(dao, 11).has_value(); };
    // One kind to insert, and one old row to delete that is added before the loop, so that the
    // refusals of both statements have something to stop.
    const std::function<bool()> forbid = [&] {
        const std::vector<CommandKind> kinds{CommandKind::SetTitle};
        return dao::set_forbidden_commands(dao, 1, kinds).has_value();
    };
    // No piece of this original is scheduled yet, so the call has rows to insert and reaches the
    // refused insert.
    const std::function<bool()> schedule = [&] {
        return dao::schedule_album_file_pieces(dao, 11, Resolution::Original).has_value();
    };
    // One refusal and the operation it must stop. The pointer refers to one of the std::function
    // locals above, which are declared before the table and therefore outlive it.
    struct Case {
        std::string name;
        RefusedStatements::Rule rule;
        const std::function<bool()>* run;
    };
    const auto begin = RefusedStatements::transaction("BEGIN");
    const auto commit = RefusedStatements::transaction("COMMIT");
    // Rules for reads name a table and a column. This one serves both operations that start from
    // an album file, apply_delete and the scheduling of pieces.
    const auto select_album_file = RefusedStatements::read("album_files", "meta");
    const auto prune = RefusedStatements::read("albums", "mode");
    const std::vector<Case> cases{
        {"begin store_entry_content", begin, &store},
        {"commit store_entry_content", commit, &store},
        {"begin apply_delete", begin, &remove},
        {"select apply_delete", select_album_file, &remove},
        {"prune apply_delete", prune, &remove},
        {"commit apply_delete", commit, &remove},
        {"begin set_forbidden_commands", begin, &forbid},
        {"commit set_forbidden_commands", commit, &forbid},
        // Refused in the middle: nothing may be committed as if it had been
        // written (the album's restriction lifted, an entry stored without its
        // activity, a photo gone without its pruning).
        {"delete set_forbidden_commands", RefusedStatements::remove("album_forbidden_commands"), &forbid},
        {"insert set_forbidden_commands", RefusedStatements::insert("album_forbidden_commands"), &forbid},
        {"update store_entry_content", RefusedStatements::update("journal_entries"), &store},
        {"bump store_entry_content", RefusedStatements::update("albums", "last_activity"), &store},
        {"delete apply_delete", RefusedStatements::remove("album_files"), &remove},
        {"insert schedule", RefusedStatements::insert("file_pieces"), &schedule},
        {"begin schedule", begin, &schedule},
        {"select schedule", select_album_file, &schedule},
        {"commit schedule", commit, &schedule},
    };
    // A restriction that a refused replacement must leave in place.
    exec(dao.conn, "insert into album_forbidden_commands (album_id, command_kind) values (1, 'Delete')");
    // The cases do not depend on their order: as long as each leaves the database unchanged, the
    // next one starts from the same rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(dao.conn);
        LogCapture logs;
        // Starts as true so that the check below can only pass if the call itself reported a
        // failure.
        bool succeeded = true;
        {
            // The inner scope ends the refusal before the second snapshot is taken. A read rule
            // still in force could refuse the snapshot's own reads.
            RefusedStatements refused(dao.conn, c.rule);
            succeeded = (*c.run)();
        }
        EXPECT_FALSE(succeeded);
        EXPECT_EQ(snapshot(dao.conn), before);
        EXPECT_THAT(events->take(), IsEmpty());
        // Code 23 is SQLITE_AUTH, which SQLite returns for a statement its authorizer denies, so
        // the failure comes from the rule and not from something else. The single matcher also
        // requires exactly one line per failed call.
        EXPECT_THAT(logs.messages(dao::log_target),
                    ElementsAre(::testing::AllOf(HasSubstr("Ignored error: "), HasSubstr("sqlite error 23"))));
    }
    // Without the refusals the same calls go through.
    EXPECT_TRUE(store());
    EXPECT_TRUE(schedule());
    EXPECT_TRUE(forbid());
    // Must come last: it removes album file 11, and scheduling pieces for an album file that is
    // gone succeeds without doing anything, so the check of schedule would no longer prove much.
    EXPECT_TRUE(remove());
}

// Adding a member who is already there succeeds and leaves the row alone. A plain replace would
// lose the nickname Ann; the new member 6 starts without one.
TEST_F(ReplayDao, AddMemberKeepsAnExistingMember) {
    exec(dao.conn, "insert into members (album_id, user_id, nickname) values (1, 5, 'Ann')");
    EXPECT_TRUE(dao::add_member(dao, 1, 5));
    EXPECT_TRUE(dao::add_member(dao, 1, 6));
    EXPECT_THAT(
        rows(dao.conn, "select user_id, ifnull(nickname, 'NULL') from members where album_id = 1 order by user_id"),
        ElementsAre("5|Ann", "6|NULL"));
    EXPECT_THAT(events->take(), IsEmpty());
}

// Nobody signed in is a successful read of an empty optional, not an error, so callers have to
// tell the two apart.
TEST_F(ReplayDao, SignedInUserId) {
    EXPECT_EQ(vantro_test::read_ok(dao::signed_in_user_id(dao)), std::nullopt);
    sign_in(42);
    EXPECT_EQ(vantro_test::read_ok(dao::signed_in_user_id(dao)), 42);
}

// File 2 is in two albums, so its fingerprint alone does not name one album file: the album
// decides between 12 and 22.
TEST_F(ReplayDao, AlbumFileByFingerprintOnlyInThatAlbum) {
    EXPECT_EQ(dao::album_file_id_by_fingerprint(dao, fingerprint_ending(2), 1), 12);
    EXPECT_EQ(dao::album_file_id_by_fingerprint(dao, fingerprint_ending(2), 2), 22);
    // File 3 exists, but only in album 3. The caller gets the same no_row error as for fingerprint
    // 9, which belongs to no file at all.
    EXPECT_EQ(dao::album_file_id_by_fingerprint(dao, fingerprint_ending(3), 1), std::unexpected(db::DbError::no_row()));
    EXPECT_EQ(dao::album_file_id_by_fingerprint(dao, fingerprint_ending(9), 1), std::unexpected(db::DbError::no_row()));
}

// Both events are raised whether or not the update matched a row: album 77 does not exist, yet the
// call succeeds and names it in its content event.
TEST_F(ReplayDao, SetCaptionRaisesBothEventsEvenForAMissingAlbum) {
    EXPECT_TRUE(dao::set_caption(dao, 1, "Holidays"));
    EXPECT_EQ(value(dao.conn, "select caption from albums where id = 1"), "Holidays");
    EXPECT_TRUE(dao::set_caption(dao, 77, "Nowhere"));
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_content_changed(1)", "album_list_changed",
                                            "album_content_changed(77)"));
}

// Both setters get only an album file id and find the album through its row: 12 leads to album 1,
// 22 to album 2. Setting a cover also turns on has_cover_photo.
TEST_F(ReplayDao, SetCoverAndDescriptionOfAKnownAlbumFile) {
    EXPECT_TRUE(dao::set_cover(dao, 12));
    EXPECT_EQ(value(dao.conn, "select cover_album_file_id, has_cover_photo from albums where id = 1"), "12|1");
    EXPECT_TRUE(dao::set_description(dao, 22, "Beach"));
    EXPECT_EQ(value(dao.conn, "select description from album_files where id = 22"), "Beach");
    // An empty optional clears the description; it does not mean that Beach is kept.
    EXPECT_TRUE(dao::set_description(dao, 22, std::nullopt));
    EXPECT_EQ(value(dao.conn, "select description from album_files where id = 22"), "NULL");
    // A cover raises the list event and the content event, a description only the content event,
    // once for setting and once for clearing.
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_content_changed(1)",
                                            "album_content_changed(2)", "album_content_changed(2)"));
}

// Without the album file's row there is no album to update or to name in an event. Unlike
// set_caption, these setters raise nothing then; they log one line each and still report success,
// so a replay can continue.
TEST_F(ReplayDao, SetCoverAndDescriptionOfAMissingAlbumFileAreLoggedWithoutEvent) {
    LogCapture logs;
    const auto before = snapshot(dao.conn);
    EXPECT_TRUE(dao::set_cover(dao, 99));
    EXPECT_TRUE(dao::set_description(dao, 99, "x"));
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
    EXPECT_THAT(logs.messages(dao::log_target),
                ElementsAre(HasSubstr("Ignored error: "), HasSubstr("Ignored error: ")));
}

// Deleting an album file also decides what becomes of the file behind it, by the albums that still
// hold it: a filesystem album keeps it whole, an archived one keeps less, and with no album left
// the file's row is removed.
TEST_F(ReplayDao, ApplyDeletePrunesByTheModesOfTheRemainingAlbums) {
    // File 2 stays: album 2 still shows it.
    ASSERT_TRUE(dao::apply_delete(dao, 12));
    EXPECT_EQ(value(dao.conn, "select count(*) from album_files where id = 12"), "0");
    EXPECT_EQ(value(dao.conn, "select count(*) from files where id = 2"), "1");
    // File 1 was only in album 1: its row goes.
    ASSERT_TRUE(dao::apply_delete(dao, 11));
    EXPECT_EQ(value(dao.conn, "select count(*) from files where id = 1"), "0");
    EXPECT_THAT(events->take(), ElementsAre("album_content_changed(1)", "album_content_changed(1)"));

    // File 3 leaves filesystem album 4 and stays in archived album 3, which
    // keeps its thumbnail only: the other copies are detached, not deleted.
    exec(dao.conn,
         "insert into albums (id, caption, last_opened, sync_cursor, mode) values (4, 'four', 0, 0, 'filesystem');"
         "insert into album_files (id, file_id, album_id, meta) values (43, 3, 4, "
         "'{\"original_file_name\":\"c.jpg\"}')");
    // File 3 is in albums 3 and 4 at this point. Removing 43 leaves only the archived album 3, so
    // the rule for archived albums applies.
    ASSERT_TRUE(dao::apply_delete(dao, 43));
    // A detached copy keeps its row and its path and loses only its file_id, so the location of
    // the original is still known afterwards.
    EXPECT_THAT(rows(dao.conn,
                     "select resolution, ifnull(file_id, 'NULL'), payload_last_known_location from "
                     "file_resolutions order by id"),
                ElementsAre("thumbnail|3|/t/c.jpg", "original|NULL|/o/c.jpg"));
    // The seeded piece 0 of the original is gone too: with the original detached, there is nothing
    // left to fetch for it.
    EXPECT_EQ(value(dao.conn, "select count(*) from file_pieces where file_id = 3"), "0");
}

// Deleting twice is harmless: a missing album file counts as success, with no change and no event.
TEST_F(ReplayDao, ApplyDeleteOfAnAlbumFileAlreadyGoneChangesNothing) {
    const auto before = snapshot(dao.conn);
    EXPECT_TRUE(dao::apply_delete(dao, 99));
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

// Each case runs one setter and then reads its column back. The table is run in order, which
// matters for the last two cases: album 1 has no members at first, so the nickname Cy creates the
// row of user 5, and Di then changes that same row.
TEST_F(ReplayDao, PlainSettersWriteTheirColumnWithoutEvent) {
    struct Case {
        std::function<void()> run;
        std::string query;
        std::string expected;
    };
    const std::vector<Case> cases{
        {[&] { EXPECT_TRUE(dao::set_eco_mode(dao, 1, true)); }, "select eco_mode from albums where id = 1", "1"},
        {[&] { EXPECT_TRUE(dao::set_encrypted(dao, 1, true)); }, "select is_encrypted from albums where id = 1", "1"},
        {[&] { EXPECT_TRUE(dao::set_organisation(dao, 1, 77)); }, "select organisation_id from albums where id = 1", "77"},
        {[&] { EXPECT_TRUE(dao::set_organisation_name(dao, 1, "Acme")); }, "select organisation_name from albums where id = 1",
         "Acme"},
        {[&] { EXPECT_TRUE(dao::set_global_nickname(dao, "Bo")); }, "select global_nickname from config", "Bo"},
        {[&] { EXPECT_TRUE(dao::set_member_nickname(dao, 1, 5, "Cy")); },
         "select nickname from members where album_id = 1 and user_id = 5", "Cy"},
        {[&] { EXPECT_TRUE(dao::set_member_nickname(dao, 1, 5, "Di")); },
         "select nickname from members where album_id = 1 and user_id = 5", "Di"},
    };
    for (const auto& c : cases) {
        c.run();
        EXPECT_EQ(value(dao.conn, c.query), c.expected) << c.query;
    }
    EXPECT_THAT(events->take(), IsEmpty());
}

// The album is found by its web_id, not its id: 100 is album 1 and 300 is album 3. True archives,
// false returns to filesystem. For 999 no album matches, but the call succeeds and the list event
// is raised all the same, hence three events.
TEST_F(ReplayDao, SetAlbumModeByWebId) {
    EXPECT_TRUE(dao::set_album_mode_by_web_id(dao, 100, true));
    EXPECT_EQ(value(dao.conn, "select mode from albums where id = 1"), "archived");
    EXPECT_TRUE(dao::set_album_mode_by_web_id(dao, 300, false));
    EXPECT_EQ(value(dao.conn, "select mode from albums where id = 3"), "filesystem");
    EXPECT_TRUE(dao::set_album_mode_by_web_id(dao, 999, true));
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_list_changed", "album_list_changed"));
}

// An unknown web_id gets a new album row, a known one has its existing row brought back online.
// Either way the caller receives the local id and one list event is raised.
TEST_F(ReplayDao, JoinAlbumRecoveringCreatesOrReactivates) {
    const crypto::AlbumSecret secret = secret_of(7);
    const AlbumId joined = dao::join_album_recovering(dao, 500, secret, Timestamp::from_millis(12345)).value();
    // The secret is 32 bytes of value 7, and hex() writes each as 07, so 64 digits are expected.
    std::string sevens;
    for (int i = 0; i < 32; ++i) sevens += "07";
    // The new row starts with a provisional caption and as not encrypted, even though a secret is
    // stored with it. The given time fills both join_time and last_activity.
    EXPECT_EQ(value(dao.conn, fmt::format("select caption, mode, is_encrypted, has_cover_photo, join_time, "
                                          "last_activity, hex(secret) from albums where id = {}",
                                          joined)),
              "Recovering...|filesystem|0|1|12345|12345|" + sevens);
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));

    // Web_id 300 already belongs to album 3. Its id is returned and its mode goes from archived to
    // filesystem, while the caption stays: the provisional one is for new rows only.
    EXPECT_EQ(dao::join_album_recovering(dao, 300, std::nullopt, Timestamp::from_millis(1)).value(), 3);
    EXPECT_EQ(value(dao.conn, "select caption, mode from albums where id = 3"), "three|filesystem");
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));
}

// The given kinds replace the album's old ones as a set: SetCover disappears, SetTitle is stored
// once although it is passed twice, and the row of album 2 is not touched.
TEST_F(ReplayDao, SetForbiddenCommandsReplacesTheAlbumsKinds) {
    exec(dao.conn,
         "insert into album_forbidden_commands (album_id, command_kind) values (1, 'SetCover'), (2, 'Delete')");
    const std::vector<CommandKind> kinds{CommandKind::SetTitle, CommandKind::SetTitle, CommandKind::Delete};
    ASSERT_TRUE(dao::set_forbidden_commands(dao, 1, kinds));
    EXPECT_THAT(
        rows(dao.conn, "select album_id, command_kind from album_forbidden_commands order by album_id, command_kind"),
        ElementsAre("1|Delete", "1|SetTitle", "2|Delete"));
    // An empty list is valid and lifts all restrictions of album 1.
    ASSERT_TRUE(dao::set_forbidden_commands(dao, 1, {}));
    EXPECT_THAT(rows(dao.conn, "select album_id, command_kind from album_forbidden_commands"), ElementsAre("2|Delete"));
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_list_changed"));
}

// The number of pieces comes from the file's piece_counts: 3 for the original of file 1 gives the
// indexes 0, 1 and 2.
TEST_F(ReplayDao, ScheduleAlbumFilePiecesWantsEveryPieceOnce) {
    // Piece 1 is already there with a payload. Scheduling must add only 0 and 2 and leave this
    // payload in place, and the second call must then add nothing.
    exec(dao.conn,
         "insert into file_pieces (file_id, resolution, piece_index, payload) values (1, 'original', 1, x'00')");
    ASSERT_TRUE(dao::schedule_album_file_pieces(dao, 11, Resolution::Original));
    ASSERT_TRUE(dao::schedule_album_file_pieces(dao, 11, Resolution::Original));
    EXPECT_THAT(rows(dao.conn,
                     "select piece_index, ifnull(payload, 'NULL') from file_pieces where file_id = 1 "
                     "and resolution = 'original' order by piece_index"),
                ElementsAre("0|NULL", "1|x'00'", "2|NULL"));
    const auto before = snapshot(dao.conn);
    // An album file that does not exist is no error here either: nothing is scheduled and the call
    // succeeds.
    EXPECT_TRUE(dao::schedule_album_file_pieces(dao, 99, Resolution::Original));
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

}  // namespace
}  // namespace vantro_core::sync::read_journal
