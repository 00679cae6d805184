/*
 * Runs the settings commands through a Dao on a test database and checks both what the page would
 * receive and what is left in the tables. Tests seed rows with plain SQL, sign in user 42 where
 * the case needs one, call a command and compare its answer as text. Where a command must leave
 * the data alone, a snapshot taken before the call is compared with one taken after it. Several
 * tests also drain the fixture's events to show that the command raised none.
 */
#include "app/commands/user_settings.hpp"

#include "core/command/group_command.hpp"
#include "core/download_policy/download_policy.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/sql_faults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace app_lib::commands {
namespace user_settings_test {

using vantro_core::command::GroupCommand;
using vantro_core::db::front_dao::SaveUserSettings;
using vantro_test::db::exec;
using vantro_test::db::local_journal;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::db::value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct UserSettingsCommands : vantro_test::db::DaoFixture, ::testing::Test {
    // The answer's compact JSON, or "error: <text>".
    static std::string shown(const CommandResult& result) {
        // A successful save holds JSON null, which dumps as "null"; that is why the tests expect
        // that word for a command with no value.
        return result ? result->dump() : "error: " + result.error();
    }
};

// The first call comes before sign_in, so it has to take the error path; the second sees the same
// database with a user in it.
TEST_F(UserSettingsCommands, SettingsNeedASignedInUserAndShowTheRootInEffect) {
    EXPECT_EQ(shown(get_user_settings(dao)), "error: user settings need a registered device");

    sign_in(42);
    exec(dao.conn, "update config set email = 'a@b.c', download_policy = 'policy'");
    // The default root is asked for at run time instead of being written out, and the same
    // function is called with no configured folder, which is the state of this config row.
    const std::string default_root = vantro_core::download_policy::root_folder_or_default(std::nullopt);
    // Comparing the whole text fixes the order of the keys as well as their values. The root goes
    // through the JSON library so that it is quoted and escaped just as in the answer.
    EXPECT_EQ(shown(get_user_settings(dao)),
              fmt::format(R"({{"email":"a@b.c","userId":42,"globalNickname":null,"localStorageRoot":{},)"
                          R"("downloadPolicy":"policy","encryptionConfigured":false}})",
                          nlohmann::json(default_root).dump()));
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(UserSettingsCommands, TheDefaultRootSentBackStaysUnconfigured) {
    sign_in(42);
    const auto loaded = get_user_settings(dao);
    // Stops the test here on an error, since the lines below read the value of the result and that
    // is only valid when it has one.
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The page sends back the whole object it loaded, edited or not.
    const SaveUserSettings unchanged{std::nullopt, (*loaded)["localStorageRoot"].get<std::string>(),
                                     (*loaded)["downloadPolicy"].get<std::string>()};
    // The loaded root is the default one, because none is configured. Saving it must leave the
    // column NULL; storing it would turn a default into a fixed choice merely because the page
    // sent its form back.
    EXPECT_EQ(shown(save_user_settings(dao, unchanged)), "null");
    EXPECT_EQ(value(dao.conn, "select local_storage_root from config"), "NULL");

    // A root that differs from the default is stored as given, and the next load answers it in
    // place of the default. The two absent fields ask for no change.
    EXPECT_EQ(shown(save_user_settings(dao, {std::nullopt, "/media/photos", std::nullopt})), "null");
    EXPECT_EQ(value(dao.conn, "select local_storage_root from config"), "/media/photos");
    const auto reloaded = get_user_settings(dao);
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ((*reloaded)["localStorageRoot"], "/media/photos");
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(UserSettingsCommands, ANewNicknameReachesEveryAlbumThatStillUsesTheOldOne) {
    sign_in(42);
    // Each album stands for one case of user 42's member row: album 1 has none, 2 has a NULL
    // nickname, 0 and 3 hold the old global name, and 4 holds a name of its own. User 7 also
    // carries 'First', in album 1, to show that rows are matched by user and not by name alone.
    exec(dao.conn, R"sql(
        update config set global_nickname = 'First';
        insert into albums (id, caption, last_opened, sync_cursor, mode) values
            (1, 'no row', 0, 0, 'filesystem'), (2, 'null', 0, 0, 'filesystem'), (3, 'old', 0, 0, 'archived'),
            (4, 'own', 0, 0, 'filesystem');
        insert into members (album_id, user_id, nickname) values
            (0, 42, 'First'), (2, 42, NULL), (3, 42, 'First'), (4, 42, 'Third'), (1, 7, 'First');
    )sql");
    EXPECT_EQ(shown(save_user_settings(dao, {"Second", std::nullopt, std::nullopt})), "null");
    EXPECT_EQ(value(dao.conn, "select global_nickname from config"), "Second");
    // These four albums follow the global name. Album 3 is archived and still takes part, and
    // album 1 gains a member row it did not have.
    for (vantro_core::AlbumId album : {0, 1, 2, 3}) {
        SCOPED_TRACE(album);
        // ElementsAre with one item demands exactly one journal entry per album, so a duplicate
        // command would fail as well as a missing one.
        EXPECT_THAT(local_journal(dao.conn, album), ElementsAre(GroupCommand{GroupCommand::SetNickname{42, "Second"}}));
        EXPECT_EQ(value(dao.conn, fmt::format("select nickname from members where album_id = {} and user_id = 42",
                                              album)),
                  "Second");
    }
    // A nickname chosen for one album differs from the old global name, so it neither changes nor
    // gets a journal entry.
    EXPECT_THAT(local_journal(dao.conn, 4), IsEmpty());
    EXPECT_EQ(value(dao.conn, "select nickname from members where album_id = 4"), "Third");
    EXPECT_EQ(value(dao.conn, "select nickname from members where user_id = 7"), "First");

    // The same name again changes nothing and adds no entry.
    const auto before = snapshot(dao.conn);
    EXPECT_EQ(shown(save_user_settings(dao, {"Second", std::nullopt, std::nullopt})), "null");
    // Equal snapshots show that the repeated save is idempotent: a second SetNickname entry in
    // some album would make them differ.
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(UserSettingsCommands, BlankValuesChangeNothingAndBlanksAroundANameStay) {
    sign_in(42);
    exec(dao.conn, "update config set global_nickname = 'Kept', download_policy = 'kept policy'");
    const auto before = snapshot(dao.conn);
    // The blanks cover the empty string, a space, a tab with a newline, and the ideographic space
    // U+3000, so a check for ASCII blanks alone would not pass. Nickname and policy are both given
    // each blank, and the values seeded above must survive.
    for (const char* blank : {"", " ", "\t\n", "\u3000 "}) {
        SCOPED_TRACE(blank);
        EXPECT_EQ(shown(save_user_settings(dao, {blank, std::nullopt, blank})), "null");
    }
    EXPECT_EQ(snapshot(dao.conn), before);

    // Only a value made up entirely of blanks counts as absent. This one has letters in it, so it
    // is stored with its outer spaces and not trimmed.
    EXPECT_EQ(shown(save_user_settings(dao, {" Spaced ", std::nullopt, std::nullopt})), "null");
    EXPECT_EQ(value(dao.conn, "select global_nickname, download_policy from config"), " Spaced |kept policy");
}

TEST_F(UserSettingsCommands, ANicknameWhileSignedOutSavesNothing) {
    const auto before = snapshot(dao.conn);
    // The root and the policy sent along could be stored without a user, but one refused field
    // rejects the whole save, which the snapshot below confirms.
    EXPECT_EQ(shown(save_user_settings(dao, {"Nick", "/elsewhere", "policy"})),
              "error: changing the default nickname requires a signed-in user");
    EXPECT_EQ(snapshot(dao.conn), before);
}

TEST_F(UserSettingsCommands, SyncCountsAreWrittenInThePagesOrder) {
    exec(dao.conn, R"sql(
        insert into albums (id, caption, last_opened, sync_cursor, mode) values (1, 'a', 0, 0, 'filesystem');
        insert into pending_files (album_id, path) values (1, '/p/1.jpg'), (1, '/p/2.jpg');
    )sql");
    // The two rows seeded in pending_files give pendingFiles 2. Comparing text and not parsed JSON
    // is what pins the order of the counters.
    EXPECT_EQ(shown(get_sync_counts(dao)),
              R"({"plannedForUpload":0,"plannedForDownload":0,"waitingForPeer":0,"pendingFiles":2})");
}

TEST_F(UserSettingsCommands, BestResolutionFollowsTheOriginalNamesExtension) {
    exec(dao.conn, "insert into albums (id, caption, last_opened, sync_cursor, mode) values (1, 'a', 0, 0, 'archived')");
    struct Case {
        const char* name;
        const char* resolution;
    };
    // The last extension decides, whatever its letter case: "archive.tar.jpg" counts as jpg and
    // "c.Png" as png. TIFF, HEIC and DNG names get "full", and so do names with no usable
    // extension: no dot, only a leading dot, or nothing after the dot.
    const Case cases[] = {
        {"IMG_1.JPG", "original"}, {"b.jpeg", "original"}, {"c.Png", "original"}, {"d.webp", "original"},
        {"e.gif", "original"},     {"f.bmp", "original"},  {"scan.tif", "full"},  {"g.tiff", "full"},
        {"h.HEIC", "full"},        {"raw.dng", "full"},    {"README", "full"},    {"archive.tar.jpg", "original"},
        {".hidden", "full"},       {"dot.", "full"},
    };
    std::vector<std::string> expected;
    int id = 0;
    for (const auto& c : cases) {
        ++id;
        // An empty piece_counts object gives no count for either resolution; the expected rows
        // show that a single piece, index 0, is then requested.
        exec(dao.conn,
             fmt::format("insert into files (id, key, web_content_fingerprint, piece_counts) values "
                         "({0}, zeroblob(32), randomblob(16), '{{}}');"
                         "insert into album_files (file_id, album_id, meta) values ({0}, 1, "
                         "json_object('original_file_name', '{1}', 'capture_time', null, 'location', null));",
                         id, c.name));
        // The columns follow the select below: file, resolution, piece index, last request time,
        // request count and payload. A new request therefore starts with zero time, zero count and
        // no payload.
        expected.push_back(fmt::format("{}|{}|0|0|0|NULL", id, c.resolution));
    }
    // A file in no album gets nothing; a file with two pieces gets both.
    exec(dao.conn, "insert into files (id, key, web_content_fingerprint, piece_counts) values "
                   "(100, zeroblob(32), randomblob(16), '{}'); "
                   "update files set piece_counts = '{\"original\":2}' where id = 1");
    // File 1 now has two original pieces, and its second row sorts directly after its first, hence
    // position 1. File 100 is left out of the expected rows because it belongs to no album.
    expected.insert(expected.begin() + 1, "1|original|1|0|0|NULL");

    EXPECT_EQ(shown(schedule_download_best_resolution_for_all_files(dao)), "null");
    EXPECT_EQ(rows(dao.conn, "select file_id, resolution, piece_index, last_request_time, request_count, payload "
                             "from file_pieces order by file_id, piece_index"),
              expected);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(UserSettingsCommands, PiecesAlreadyPresentKeepTheirPayload) {
    // Piece 0 is already stored, while piece 1 is still awaited, with a request time of 5 and 3
    // requests made. Both must stay as they are, so scheduling may add missing rows but not reset
    // existing ones.
    exec(dao.conn, R"sql(
        insert into albums (id, caption, last_opened, sync_cursor, mode) values (1, 'a', 0, 0, 'filesystem');
        insert into files (id, key, web_content_fingerprint, piece_counts) values
            (1, zeroblob(32), randomblob(16), '{"original":2}');
        insert into album_files (file_id, album_id, meta) values
            (1, 1, '{"original_file_name":"a.jpg","capture_time":null,"location":null}');
        insert into file_pieces (file_id, resolution, piece_index, payload) values (1, 'original', 0, x'01');
        insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count) values
            (1, 'original', 1, 5, 3);
    )sql");
    const auto before = snapshot(dao.conn);
    EXPECT_EQ(shown(schedule_download_best_resolution_for_all_files(dao)), "null");
    EXPECT_EQ(snapshot(dao.conn), before);
}

// Each command answers the text of a statement the database refused, and
// keeps nothing of it.
TEST_F(UserSettingsCommands, ARefusedStatementIsAnsweredWithItsText) {
    using vantro_test::db::RefusedStatements;
    sign_in(42);
    exec(dao.conn, "insert into albums (id, caption, last_opened, sync_cursor, mode) values (1, 'a', 0, 0, 'filesystem')");
    // Pairs a command with the statement refused while it runs. The call is kept as a function so
    // that it runs later, once the refusal is in force.
    struct Case {
        const char* name;
        RefusedStatements::Rule rule;
        std::function<CommandResult()> run;
    };
    // The save is refused at its journal insert, which the new nickname causes in album 1; the
    // root and the policy of the same save must not remain either. Scheduling is refused only at
    // COMMIT, when its statements have already run.
    const Case cases[] = {
        {"get_user_settings", RefusedStatements::read("config"), [&] { return get_user_settings(dao); }},
        {"save_user_settings", RefusedStatements::insert("journal_entries"),
         [&] { return save_user_settings(dao, {"Nick", "/elsewhere", "policy"}); }},
        {"get_sync_counts", RefusedStatements::read("pending_files"), [&] { return get_sync_counts(dao); }},
        {"schedule_download_best_resolution_for_all_files", RefusedStatements::transaction("COMMIT"),
         [&] { return schedule_download_best_resolution_for_all_files(dao); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(dao.conn);
        CommandResult answer;
        {
            // The inner scope ends the refusal before the second snapshot, which has to read the
            // database freely, including tables that some of the rules block.
            RefusedStatements refusal(dao.conn, c.rule);
            answer = c.run();
        }
        ASSERT_FALSE(answer.has_value());
        // Only the start of the message is compared, because the text after it is not the same
        // concern for each refused statement.
        EXPECT_THAT(answer.error(), ::testing::StartsWith("sqlite error 23 (extended 23): "));
        EXPECT_EQ(snapshot(dao.conn), before);
    }
}

}  // namespace user_settings_test
}  // namespace app_lib::commands
