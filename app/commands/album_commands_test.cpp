// The album list and album view commands through the dispatcher, over a
// real database.
#include "app/commands/album_content.hpp"
#include "app/commands/album_list.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

namespace album_commands_test {
namespace {

using nlohmann::json;
using vantro_test::db::exec;
using vantro_test::db::RefusedStatements;
using vantro_test::db::snapshot;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::IsEmpty;

// Commands go in by name with JSON arguments. ok gives the answer back as JSON text, so a string
// answer keeps its quotes and a command with nothing to say reads "null"; refused gives the error
// text.
struct AlbumCommands : vantro_test::CommandRig, ::testing::Test {
    // Writes the row by SQL instead of create_album, because the tests need chosen ids and times.
    // The mode is pasted between quotes, so it must not hold one itself.
    void add_album(int id, std::string_view mode, std::int64_t join_time, std::int64_t last_activity) {
        exec(dao.conn, fmt::format("insert into albums (id, caption, last_opened, sync_cursor, mode, join_time, "
                                   "last_activity) values ({0}, 'album {0}', 0, 0, '{1}', {2}, {3})",
                                   id, mode, join_time, last_activity));
    }

    // The ids of list_albums' answer, in order.
    std::vector<std::int64_t> listed(bool archive) {
        // The doubled braces build an object, {"filters": {"archive": false}}. A single pair, as
        // in {"filters", {true}}, builds the array [true] instead.
        auto answer = json::parse(ok("list_albums", {{"filters", {{"archive", archive}}}}));
        std::vector<std::int64_t> ids;
        for (const auto& album : answer) ids.push_back(album["id"].get<std::int64_t>());
        return ids;
    }
};

// Albums 10 and 11 tie on join time 500, and albums 10 and 12 tie on last activity 900, so each
// order has one tie to break.
TEST_F(AlbumCommands, TheListFollowsTheOrderWithTiesByIdInTheSameDirection) {
    add_album(10, "filesystem", 500, 900);
    add_album(11, "filesystem", 500, 100);
    add_album(12, "filesystem", 100, 900);
    // It would stand between 12 and 10 under "oldest" (join time 100, next higher id), so its
    // absence there shows that archived albums are filtered out.
    add_album(13, "archived", 100, 100);

    EXPECT_EQ(ok("get_album_list_order"), R"("newest")");
    // Join time falls, 500 before 100, and within the tie at 500 the higher id comes first: 11,
    // 10, then 12.
    EXPECT_THAT(listed(false), ElementsAre(11, 10, 12));
    EXPECT_EQ(ok("set_album_list_order", {{"order", "oldest"}}), "null");
    EXPECT_EQ(ok("get_album_list_order"), R"("oldest")");
    // Everything turns round, the tie included: 100 before 500, and 10 before 11.
    EXPECT_THAT(listed(false), ElementsAre(12, 10, 11));
    EXPECT_EQ(ok("set_album_list_order", {{"order", "last_activity"}}), "null");
    // The same sequence as under "oldest" for another reason: last activity falls, so 12 and 10
    // (both 900, higher id first) precede 11 (100).
    EXPECT_THAT(listed(false), ElementsAre(12, 10, 11));
    EXPECT_THAT(listed(true), ElementsAre(13));
    // The array shape of the filters.
    EXPECT_EQ(ok("list_albums", {{"filters", {true}}}), ok("list_albums", {{"filters", {{"archive", true}}}}));
}

// Asks for the unarchived albums of a database to which the test added none. The answer must be an
// empty array, not null.
TEST_F(AlbumCommands, NoArchivedAlbumAnswersAnEmptyArray) { EXPECT_EQ(ok("list_albums", {{"filters", {false}}}), "[]"); }

TEST_F(AlbumCommands, SettingTheOrderAlwaysRaisesTheListChangeAndRefusesOtherOrders) {
    // The order starts as "newest", so even this first call stores what is already there.
    EXPECT_EQ(ok("set_album_list_order", {{"order", "newest"}}), "null");  // unchanged
    EXPECT_EQ(ok("set_album_list_order", {{"order", "newest"}}), "null");
    // take also empties the record, so the later take sees only what the refused call raised.
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_list_changed"));

    const auto before = snapshot(dao.conn);
    // Differs from a valid order by its capital letter alone: the match is case-sensitive.
    EXPECT_EQ(refused("set_album_list_order", {{"order", "Newest"}}), "the frontend only offers the CHECKed orders");
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

// An album is encrypted when the config flag is 1 and no organisation is given; the calls below
// vary one of the two conditions at a time.
TEST_F(AlbumCommands, NewAlbumsAreEncryptedOnlyWithoutOrganisation) {
    exec(dao.conn, "update config set has_client_side_encryption_configured = 1");
    // The answer is the new id as JSON text, a bare number, which is why it can serve below as a
    // map key and as part of an SQL statement.
    const std::string plain = ok("create_album", {{"name", " Holidays "}});
    // An organisationId of null counts as none given.
    const std::string null_organisation = ok("create_album", {{"name", ""}, {"organisationId", nullptr}});
    const std::string organised = ok("create_album", {{"name", "Team"}, {"organisationId", 77}});
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_list_changed", "album_list_changed"));

    auto albums = json::parse(ok("list_albums", {{"filters", {false}}}));
    // Stops the test on a wrong count, because by_id[...] below would quietly insert a null entry
    // for a missing album.
    ASSERT_EQ(albums.size(), 3U);
    std::map<std::string, json> by_id;
    // dump() writes the id in the same form in which create_album answered it.
    for (const auto& album : albums) by_id[album["id"].dump()] = album;
    EXPECT_EQ(by_id[plain]["caption"], " Holidays ");
    EXPECT_EQ(by_id[plain]["isEncrypted"], true);
    EXPECT_EQ(by_id[plain]["organisationId"], nullptr);
    EXPECT_EQ(by_id[null_organisation]["caption"], "");
    EXPECT_EQ(by_id[null_organisation]["isEncrypted"], true);
    EXPECT_EQ(by_id[organised]["isEncrypted"], false);
    // Before its journal is pushed.
    EXPECT_EQ(by_id[organised]["organisationId"], 77);

    // Without the flag an album outside any organisation stays unencrypted too.
    exec(dao.conn, "update config set has_client_side_encryption_configured = 0");
    const std::string unconfigured = ok("create_album", {{"name", "Later"}});
    EXPECT_EQ(vantro_test::db::value(dao.conn, "select is_encrypted from albums where id = " + unconfigured), "0");
}

TEST_F(AlbumCommands, AnUnknownAlbumHasNoPhotosAndNoHistory) {
    EXPECT_EQ(ok("get_album_content", {{"albumId", 4242}}), "[]");
    EXPECT_EQ(ok("list_album_events", {{"albumId", 4242}}), "[]");
    EXPECT_EQ(ok("list_album_events", {{"albumId", -1}}), "[]");
    // With no photos there are no paths, and get_album_content then skips the call that hands them
    // out.
    EXPECT_THAT(app.allowed_paths(), IsEmpty());
}

// Album 5 with photo 1 (a healthy original and thumbnail) and photo 2 (only
// a healthy screen copy at `screen_location`).
struct AlbumPhotos : AlbumCommands {
    // screen_location is pasted in as an SQL expression, so the caller brings the quotes; that
    // lets a test pass a cast instead of a literal. The doubled braces are fmt's escape for single
    // ones in the stored JSON.
    void add_photos(std::string_view screen_location) {
        sign_in(12);
        add_album(5, "filesystem", 0, 0);
        exec(dao.conn, fmt::format(R"sql(
            insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values
              (1, zeroblob(32), x'00000000000000000000000000000001', 2000, '{{}}'),
              (2, zeroblob(32), x'00000000000000000000000000000002', 1000, '{{}}');
            insert into album_files (id, file_id, album_id, meta) values
              (1, 1, 5, '{{"original_file_name":"a.jpg"}}'), (2, 2, 5, '{{"original_file_name":"b.jpg"}}');
            insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status,
                                          last_file_write, size) values
              (1, 'original', '/p/1-original.jpg', zeroblob(32), 'healthy', 1, 50),
              (1, 'thumbnail', '/p/1-thumbnail.jpg', zeroblob(32), 'healthy', 1, 5),
              (2, 'screen', {}, zeroblob(32), 'healthy', 1, 20);
        )sql", screen_location));
    }
};

TEST_F(AlbumPhotos, ThePathsOfTheAnswerBecomeReadableByThePage) {
    add_photos("'/p/2-screen.jpg'");
    const auto photos = json::parse(ok("get_album_content", {{"albumId", 5}}));
    ASSERT_EQ(photos.size(), 2U);
    // The original is taken as the path although a thumbnail exists as well; photo 2 has to fall
    // back on its screen copy.
    EXPECT_EQ(photos[0]["path"], "/p/1-original.jpg");
    EXPECT_EQ(photos[1]["thumbnail"], nullptr);
    // Two paths from photo 1 and one from photo 2, in answer order with the path before the
    // thumbnail.
    EXPECT_THAT(app.allowed_paths(),
                ElementsAre("/p/1-original.jpg", "/p/1-thumbnail.jpg", "/p/2-screen.jpg"));
}

TEST_F(AlbumPhotos, APathThatIsNotUtf8IsNeitherAnsweredNorHandedOut) {
    // SQLite does not check the encoding of text, so casting a blob stores the bad byte as it is.
    add_photos("cast(x'2f702f32ff2e6a7067' as text)");  // "/p/2\xff.jpg"
    const auto photos = json::parse(ok("get_album_content", {{"albumId", 5}}));
    // Photo 2 is gone before the command checks its answer for UTF-8; otherwise the whole call
    // would fail and photo 1 would be lost with it.
    ASSERT_EQ(photos.size(), 1U);
    EXPECT_EQ(photos[0]["id"], 1);
    EXPECT_THAT(app.allowed_paths(), ElementsAre("/p/1-original.jpg", "/p/1-thumbnail.jpg"));
}

// A program started afresh: nothing handed out yet, both roots elsewhere. The
// grid's first list must make the covers, the user's own files, readable.
TEST_F(AlbumPhotos, TheCoversOfTheListBecomeReadableByThePageBeforeAnyAlbumIsOpened) {
    vantro_test::TempDir folders;
    const auto own = folders.path() / "Pictures" / "beach.jpg";
    const auto own_thumbnail = folders.path() / "Pictures" / "beach-thumbnail.jpg";
    std::filesystem::create_directories(own.parent_path());
    for (const auto& file : {own, own_thumbnail}) std::ofstream(file) << "jpeg";
    // Neither root contains Pictures, so reading those files can be allowed only by handing out
    // their paths.
    app.set_page_file_roots({.app_storage = folders.path() / "app_storage", .download_root = folders.path() / "dl"});
    add_photos("'/p/2-screen.jpg'");
    // Redirects photo 1 from its /p paths to the files made above and makes it the cover. The
    // cover column holds an album_files id, here 1, which leads to file 1.
    exec(dao.conn, fmt::format("update file_resolutions set payload_last_known_location = '{}' where file_id = 1 and "
                               "resolution = 'original'; update file_resolutions set payload_last_known_location = "
                               "'{}' where file_id = 1 and resolution = 'thumbnail'; update albums set "
                               "cover_album_file_id = 1 where id = 5",
                               own.string(), own_thumbnail.string()));
    // Without this check the same question answered with true below would prove nothing about
    // list_albums.
    ASSERT_FALSE(app.page_file_scope().may_read(own));

    const auto albums = json::parse(ok("list_albums", {{"filters", {false}}}));
    ASSERT_EQ(albums.size(), 1U);
    EXPECT_EQ(albums[0]["cover"], own.string());
    EXPECT_EQ(albums[0]["coverThumbnail"], own_thumbnail.string());
    // The screen copy of photo 2 is absent: listing hands out covers, not the other photos of an
    // album.
    EXPECT_THAT(app.allowed_paths(), ElementsAre(own, own_thumbnail));
    EXPECT_TRUE(app.page_file_scope().may_read(own));
    EXPECT_TRUE(app.page_file_scope().may_read(own_thumbnail));
}

// A database that refuses a statement: the command answers the database's
// text and the database is as it was (no half-written album, no event).
// command_db_faults_test.cpp refuses every statement of every command in
// turn; these are the cases named for this screen.
struct FaultCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* what;
    const char* command;
    json args;
    // A function, so that the rule is made while the test runs and not when the suite is
    // registered.
    std::function<RefusedStatements::Rule()> rule;
};

struct AlbumCommandFaults : AlbumCommands, ::testing::WithParamInterface<FaultCase> {};

TEST_P(AlbumCommandFaults, AnswerTheDatabasesTextAndLeaveNothingHalfWritten) {
    const auto& c = GetParam();
    add_album(5, "filesystem", 0, 0);
    // With a nickname and user 12 in the config, creating an album also inserts into members,
    // which one of the cases refuses.
    exec(dao.conn, R"sql(
        insert into journal_entries (album_id, content, status) values (5, null, 'leeched');
        update config set global_nickname = 'Me', user_id = 12, is_device_registered = 1;
    )sql");
    const auto before = snapshot(dao.conn);
    // Drops whatever the setup raised, so that the check for no events covers the refused call
    // alone.
    events->take();
    {
        // Lives only in this block: the snapshot and the repeated call after it need a database
        // that refuses nothing.
        RefusedStatements refused_statement(dao.conn, c.rule());
        // Only the prefix is compared; the rest of the text is left open.
        EXPECT_THAT(refused(c.command, c.args), StartsWith("sqlite error 23 (extended 23): "));
    }
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
    // The same call succeeds once the database serves again.
    EXPECT_EQ(call(c.command, c.args).kind, vantro_test::RecordingResponder::Kind::Json);
}

// The create_album cases refuse its transaction at the start, at each of three inserts and at the
// commit. The journal case passes an organisation so that there is an entry to refuse. The
// list_albums case refuses the read of the stored order, on which the listing depends.
INSTANTIATE_TEST_SUITE_P(
    Commands, AlbumCommandFaults,
    ::testing::Values(
        FaultCase{"create_album_begin", "create_album", {{"name", "A"}},
                  [] { return RefusedStatements::transaction("BEGIN"); }},
        FaultCase{"create_album_insert", "create_album", {{"name", "A"}},
                  [] { return RefusedStatements::insert("albums"); }},
        FaultCase{"create_album_journal", "create_album", {{"name", "A"}, {"organisationId", 3}},
                  [] { return RefusedStatements::insert("journal_entries"); }},
        FaultCase{"create_album_nickname", "create_album", {{"name", "A"}},
                  [] { return RefusedStatements::insert("members"); }},
        FaultCase{"create_album_commit", "create_album", {{"name", "A"}},
                  [] { return RefusedStatements::transaction("COMMIT"); }},
        FaultCase{"set_album_list_order_update", "set_album_list_order", {{"order", "oldest"}},
                  [] { return RefusedStatements::update("config", "album_list_order"); }},
        FaultCase{"get_album_list_order_read", "get_album_list_order", json::object(),
                  [] { return RefusedStatements::read("config", "album_list_order"); }},
        FaultCase{"list_albums_order", "list_albums", {{"filters", {false}}},
                  [] { return RefusedStatements::read("config", "album_list_order"); }}),
    [](const auto& test_case) { return std::string(test_case.param.what); });

}  // namespace
}  // namespace album_commands_test
