/*
 * Calls the archive, save and open-folder commands directly on a Dao, without the dispatcher, and
 * checks the answer, the rows and journal entries left behind and the events raised. Each test
 * starts from the two albums of SetUp and first brings the master album online or signs a user in
 * where a command needs it. Calls that must change nothing are mostly framed by two snapshots that
 * have to be equal. Taking the events empties their record, so a take between two steps keeps
 * their events apart. The folder search is also tested alone, on invented paths.
 */
#include "app/commands/album_settings.hpp"

#include "core/command/group_command.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/recording_app_handle.hpp"
#include "tests/support/sql_faults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace app_lib::commands {
namespace album_settings_test {

namespace fs = std::filesystem;
using vantro_core::AlbumId;
using vantro_core::command::GroupCommand;
using vantro_core::db::front_dao::AlbumFileLocations;
using vantro_core::db::front_dao::SaveAlbumSettings;
using vantro_test::db::exec;
using vantro_test::db::local_journal;
using vantro_test::db::snapshot;
using vantro_test::db::value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;


// Album 1 ("Trip", online as group 500) holds photo file 1 (album file 1);
// album 2 ("Other") holds photo file 2.
struct AlbumSettingsCommands : vantro_test::db::DaoFixture, ::testing::Test {
    // Album 1 has a web_id and counts as online; album 2 has none and is local. The master album,
    // id 0, is not inserted here because the fixture's database already has its row, which tests
    // only update.
    void SetUp() override {
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, sync_cursor, mode, web_id, secret) values
                (1, 'Trip', 0, 0, 'filesystem', 500, zeroblob(32)),
                (2, 'Other', 0, 0, 'filesystem', NULL, zeroblob(32));
            insert into files (id, key, web_content_fingerprint, piece_counts) values
                (1, zeroblob(32), randomblob(16), '{}'), (2, zeroblob(32), randomblob(16), '{}');
            insert into album_files (id, file_id, album_id, meta) values
                (1, 1, 1, '{"original_file_name":"a.jpg","capture_time":null,"location":null}'),
                (2, 2, 2, '{"original_file_name":"b.jpg","capture_time":null,"location":null}');
        )sql");
    }

    // Folds both outcomes into one string, so a single comparison checks success and text
    // together. A command that answers nullptr shows as "null", and the prefix keeps an error from
    // looking like an answer.
    static std::string shown(const CommandResult& result) {
        return result ? result->dump() : "error: " + result.error();
    }
};

// ---- Archiving ----------------------------------------------------------------

TEST_F(AlbumSettingsCommands, TheMasterAlbumIsNeverArchived) {
    const auto before = snapshot(dao.conn);
    // Restoring is refused in the same words as archiving, so the direction plays no part for
    // album 0.
    for (bool archived : {true, false}) {
        EXPECT_EQ(shown(set_album_archived(dao, 0, archived)), "error: The master album cannot be archived");
    }
    EXPECT_EQ(shown(set_album_archived(dao, 99, true)), "error: Album no longer exists");
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

// Archiving an online album is recorded in the master album's journal, so it has to wait until the
// master album has a web_id.
TEST_F(AlbumSettingsCommands, AnOnlineAlbumWaitsForTheMasterAlbumToBeOnline) {
    const auto before = snapshot(dao.conn);
    EXPECT_EQ(shown(set_album_archived(dao, 1, true)), "error: Account archive settings are not ready yet");
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());

    // A local album needs no master album online and writes no entry.
    EXPECT_EQ(shown(set_album_archived(dao, 2, true)), "null");
    EXPECT_EQ(value(dao.conn, "select mode from albums where id = 2"), "archived");
    // Counts the entries of all albums, so an entry written to the wrong journal would show as
    // well.
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries"), "0");
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));

    // This alone lifts the refusal; the next call repeats the one that failed at the top.
    exec(dao.conn, "update albums set web_id = 1 where id = 0");
    EXPECT_EQ(shown(set_album_archived(dao, 1, true)), "null");
    // The entry lies in album 0's journal, not in album 1's, and names the album by its web_id 500
    // instead of its local id 1.
    EXPECT_THAT(local_journal(dao.conn, 0), ElementsAre(GroupCommand{GroupCommand::SetAlbumArchived{500, true}}));
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));
}

TEST_F(AlbumSettingsCommands, ArchivingAnArchivedAlbumOrRestoringAnActiveOneDoesNothing) {
    // The master album is online from the start, so a call that wrongly saw a change could write
    // its entry and would be noticed.
    exec(dao.conn, "update albums set web_id = 1 where id = 0; update albums set mode = 'archived' where id = 1");
    const auto before = snapshot(dao.conn);
    EXPECT_EQ(shown(set_album_archived(dao, 1, true)), "null");
    EXPECT_EQ(shown(set_album_archived(dao, 2, false)), "null");
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());

    EXPECT_EQ(shown(set_album_archived(dao, 1, false)), "null");
    // Exactly one entry, from the real change just made: the two calls without effect left none
    // behind.
    EXPECT_THAT(local_journal(dao.conn, 0), ElementsAre(GroupCommand{GroupCommand::SetAlbumArchived{500, false}}));
}

// ---- Album settings -------------------------------------------------------------

TEST_F(AlbumSettingsCommands, ACoverFromAnotherAlbumDropsTheTitleGivenWithIt) {
    const auto before = snapshot(dao.conn);
    // Album file 2 exists but belongs to album 2, and 99 does not exist at all. Both give the same
    // error.
    for (std::int64_t cover : {2, 99}) {
        SCOPED_TRACE(cover);
        // The settings are given in the order title, cover, nickname; an empty optional leaves
        // that setting alone.
        EXPECT_EQ(shown(save_album_settings(dao, 1, {"New title", cover, std::nullopt})),
                  "error: Selected photo is no longer in this album");
    }
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());

    EXPECT_EQ(shown(save_album_settings(dao, 1, {"New title", 1, std::nullopt})), "null");
    // value joins the columns of the row with "|". Choosing a cover sets has_cover_photo along
    // with the id.
    EXPECT_EQ(value(dao.conn, "select caption, cover_album_file_id, has_cover_photo from albums where id = 1"),
              "New title|1|1");
    // One save writes an entry for each setting given, the title before the cover.
    EXPECT_THAT(local_journal(dao.conn, 1), ElementsAre(GroupCommand{GroupCommand::SetTitle{"New title"}},
                                                        GroupCommand{GroupCommand::SetCover{1}}));
    // Two events for two changed settings; the second names the album whose content changed.
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_content_changed(1)"));
}

TEST_F(AlbumSettingsCommands, ANicknameNeedsASignedInUserAndIsStoredTrimmed) {
    const auto before = snapshot(dao.conn);
    // No user is signed in yet, and the nickname is stored under a user id.
    EXPECT_EQ(shown(save_album_settings(dao, 1, {std::nullopt, std::nullopt, "Nick"})),
              "error: setting a nickname requires a signed-in user");
    EXPECT_EQ(snapshot(dao.conn), before);

    sign_in(42);
    EXPECT_EQ(shown(save_album_settings(dao, 1, {std::nullopt, std::nullopt, " \tNick "})), "null");
    // The nickname goes into the member row of user 42 in this album. The journal entry checked
    // next carries the trimmed text too.
    EXPECT_EQ(value(dao.conn, "select user_id, nickname from members where album_id = 1"), "42|Nick");
    EXPECT_THAT(local_journal(dao.conn, 1), ElementsAre(GroupCommand{GroupCommand::SetNickname{42, "Nick"}}));
    // An unknown album has no message of its own here: the database layer's text comes through,
    // unlike "Album no longer exists" when archiving.
    EXPECT_EQ(shown(save_album_settings(dao, 99, {"Title", std::nullopt, std::nullopt})),
              "error: query returned no rows");
}

// ---- Opening the album's folder -------------------------------------------------

TEST_F(AlbumSettingsCommands, TheDeepestFolderHoldingEveryCopyOutsideAppStorage) {
    const fs::path storage = "/data/vantro/app_storage";
    // Fills the thumbnail and the original; the screen and full copies stay empty.
    auto row = [](std::optional<std::string> thumbnail, std::optional<std::string> original) {
        return AlbumFileLocations{0, std::move(thumbnail), std::nullopt, std::nullopt, std::move(original)};
    };
    struct Case {
        const char* name;
        std::vector<AlbumFileLocations> rows;
        std::optional<fs::path> folder;
    };
    // The search starts at the first copy's folder and climbs until it holds all the others. For
    // day1 and day2 it climbs once, to Trip. Trip does not hold Trip2, because whole components
    // are compared, so it climbs to /home/u. From /mnt/a it reaches "/", which holds everything
    // but counts as no folder. "x.jpg" has no parent folder and is passed over, leaving Trip from
    // the other copy.
    const Case cases[] = {
        {"one folder", {row(std::nullopt, "/home/u/Trip/a.jpg"), row(std::nullopt, "/home/u/Trip/b.jpg")},
         "/home/u/Trip"},
        {"two folders of one parent",
         {row(std::nullopt, "/home/u/Trip/day1/a.jpg"), row(std::nullopt, "/home/u/Trip/day2/b.jpg")},
         "/home/u/Trip"},
        {"a folder and one below it",
         {row(std::nullopt, "/home/u/Trip/day1/a.jpg"), row(std::nullopt, "/home/u/Trip/b.jpg")}, "/home/u/Trip"},
        {"names that share a prefix only",
         {row(std::nullopt, "/home/u/Trip/a.jpg"), row(std::nullopt, "/home/u/Trip2/b.jpg")}, "/home/u"},
        {"app storage copies are passed over",
         {row("/data/vantro/app_storage/t1.jpg", "/home/u/Trip/a.jpg"), row("/data/vantro/app_storage/t2.jpg", {})},
         "/home/u/Trip"},
        {"a sibling of app storage counts",
         {row("/data/vantro/app_storage2/t1.jpg", std::nullopt), row(std::nullopt, "/data/vantro/x/a.jpg")},
         "/data/vantro"},
        {"only app storage", {row("/data/vantro/app_storage/t1.jpg", "/data/vantro/app_storage/o1.jpg")}, {}},
        {"no copy at all", {}, {}},
        {"rows without a healthy copy", {row(std::nullopt, std::nullopt)}, {}},
        {"only the root holds them", {row(std::nullopt, "/mnt/a/x.jpg"), row(std::nullopt, "/media/b/y.jpg")}, {}},
        {"a copy in the root folder", {row(std::nullopt, "/x.jpg")}, {}},
        {"a location without a folder", {row(std::nullopt, "x.jpg"), row(std::nullopt, "/home/u/Trip/a.jpg")},
         "/home/u/Trip"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(album_folder(c.rows, storage), c.folder) << c.name;
    }
}

TEST_F(AlbumSettingsCommands, OpenAlbumFolderOpensTheFolderOrSaysThereIsNone) {
    const fs::path storage = dao.app_storage_dir();
    // The text passes through fmt, so {0} is the storage folder and the JSON braces are doubled.
    // Album 1 gets healthy copies under day1 and day2. The copy under /elsewhere is marked
    // file_missing; were it counted, only "/" would hold all three and there would be no folder to
    // open.
    exec(dao.conn, fmt::format(R"sql(
        insert into file_resolutions (file_id, resolution, status, payload_last_known_location, checksum,
                                      last_file_write, size) values
            (1, 'thumbnail', 'healthy', '{0}/t1.jpg', zeroblob(32), 1, 1),
            (1, 'original', 'healthy', '/home/u/Pictures/Trip/day1/a.jpg', zeroblob(32), 1, 1),
            (1, 'full', 'file_missing', '/elsewhere/a.jpg', zeroblob(32), 1, 1),
            (2, 'thumbnail', 'healthy', '{0}/t2.jpg', zeroblob(32), 1, 1);
        insert into files (id, key, web_content_fingerprint, piece_counts) values
            (3, zeroblob(32), randomblob(16), '{{}}');
        insert into album_files (id, file_id, album_id, meta) values
            (3, 3, 1, '{{"original_file_name":"c.jpg","capture_time":null,"location":null}}');
        insert into file_resolutions (file_id, resolution, status, payload_last_known_location, checksum,
                                      last_file_write, size) values
            (3, 'screen', 'healthy', '/home/u/Pictures/Trip/day2/c.jpg', zeroblob(32), 1, 1);
        insert into albums (id, caption, last_opened, sync_cursor, mode) values (3, 'Empty', 0, 0, 'filesystem');
    )sql",
                               storage.string()));
    vantro_test::RecordingAppHandle app;
    EXPECT_EQ(shown(open_album_folder(dao, app, 1)), "null");
    // The healthy copies lie in day1 and day2, so their common parent is opened, once.
    EXPECT_THAT(app.opened(), ElementsAre(fs::path("/home/u/Pictures/Trip")));

    for (AlbumId album : {2, 3, 99}) {  // only app storage, empty, unknown
        SCOPED_TRACE(album);
        EXPECT_EQ(shown(open_album_folder(dao, app, album)), "error: This album has no folder to open");
    }
    // Still the one from album 1: without a folder the command returns before it reaches the
    // opener.
    EXPECT_EQ(app.opened().size(), 1u);

    // From here the opener fails, and its text must come through unchanged.
    app.answer_open_with(std::unexpected("no file manager"));
    EXPECT_EQ(shown(open_album_folder(dao, app, 1)), "error: no file manager");
    EXPECT_THAT(events->take(), IsEmpty());
}

// ---- Refused statements ---------------------------------------------------------

TEST_F(AlbumSettingsCommands, AChangeAndItsEntryStandOrFallTogether) {
    using vantro_test::db::RefusedStatements;
    // The master album online and a user signed in are what let the commands get as far as the
    // refused statement. Without them they would stop earlier with their own messages, and the
    // check of the error text would fail.
    exec(dao.conn, "update albums set web_id = 1 where id = 0");
    sign_in(42);
    vantro_test::RecordingAppHandle app;
    struct Case {
        const char* name;
        RefusedStatements::Rule rule;
        std::function<CommandResult()> run;
    };
    // The settings cases give title, cover and nickname in one call, so refusing the member row
    // must also undo the new title. The archive cases fail once at the journal entry and once at
    // the commit, after the album's mode may already have been written.
    const Case cases[] = {
        {"archive without its master entry", RefusedStatements::insert("journal_entries"),
         [&] { return set_album_archived(dao, 1, true); }},
        {"archive not committed", RefusedStatements::transaction("COMMIT"),
         [&] { return set_album_archived(dao, 1, true); }},
        {"settings without their entries", RefusedStatements::insert("journal_entries"),
         [&] { return save_album_settings(dao, 1, {"Renamed", 1, "Me"}); }},
        {"settings without the member nickname", RefusedStatements::insert("members"),
         [&] { return save_album_settings(dao, 1, {"Renamed", 1, "Me"}); }},
        {"folder of unreadable locations", RefusedStatements::read("file_resolutions"),
         [&] { return open_album_folder(dao, app, 1); }},
    };
    // All cases share one database. That works because each must leave it as it found it, which
    // the snapshots confirm before the next begins.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(dao.conn);
        // Declared outside the block so that it outlives the refusal, which must end before the
        // database is read for the second snapshot.
        CommandResult answer;
        {
            RefusedStatements refusal(dao.conn, c.rule);
            answer = c.run();
        }
        // Ends the test at once on a success, since reading error() of a result that holds a value
        // is undefined.
        ASSERT_FALSE(answer.has_value());
        EXPECT_THAT(answer.error(), ::testing::StartsWith("sqlite error 23 (extended 23): "));
        EXPECT_EQ(snapshot(dao.conn), before);
        EXPECT_THAT(events->take(), IsEmpty());
    }
    // The locations could not be read, so nothing was handed to the opener.
    EXPECT_THAT(app.opened(), IsEmpty());
}

}  // namespace album_settings_test
}  // namespace app_lib::commands
