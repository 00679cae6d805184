/*
 * Runs the DAO's album, member, journal, queue and download scheduling methods against an SQLite
 * database and checks returned values, stored rows and logged warnings. Test data goes straight
 * into dao.conn through exec, mostly by way of the fixture's add_file and copy helpers, and the
 * DAO then works on that same connection. Lists are compared item by item, because their order is
 * part of what is tested. Writes are checked by querying the tables or by comparing snapshots
 * taken before and after the call. Log messages add up within a test, so an expected count depends
 * on the calls made before it.
 */
#include "core/command/group_command.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/schema/json_columns.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/sql_faults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace vantro_core::db::front_dao {
namespace {

using command::GroupCommand;
using command::GroupCommandLog;
using vantro_test::db::exec;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::db::value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Log target under which skipped photo and journal rows are reported. Refused paths and ignored
// errors arrive under other targets, which the queueing test spells out.
constexpr std::string_view common_target = "vantro_core::db::common";

// The one key here is enough for the album list, while a bare {} is rejected for lacking it. The
// name is inserted unescaped, so it must hold no double quote or backslash, and no single quote
// either, because add_file puts the text inside an SQL literal.
std::string meta(std::string_view name) { return fmt::format("{{\"original_file_name\":\"{}\"}}", name); }

// Album 1 of a signed-in user 12 whose default nickname is "Me"; member 7 is
// Ann, member 8 has no nickname.
struct AlbumContent : vantro_test::db::DaoFixture, ::testing::Test {
    vantro_test::LogCapture log;

    void SetUp() override {
        // The config row must exist before the update below, which would otherwise change nothing
        // and raise no error. Album 2 gives user 7 a different nickname and also holds users 9 and
        // 12, so a query that forgets to filter by album shows up as a wrong nickname in album 1.
        sign_in(12);
        exec(dao.conn, R"sql(
            update config set global_nickname = 'Me';
            insert into albums (id, caption, last_opened, web_id, sync_cursor, mode) values
              (1, 'one', 0, 100, 0, 'filesystem'), (2, 'two', 0, 200, 0, 'filesystem');
            insert into members (album_id, user_id, nickname) values (1, 7, 'Ann'), (1, 8, null), (2, 7, 'Annie'),
              (2, 9, 'Bob'), (2, 12, 'Myself');
        )sql");
    }

    // Adds a file and its place in album 1. The id also becomes the last byte of the 16-byte
    // fingerprint, so id 10 ends in 0a. It must stay below 256, which would print as three hex
    // digits and make the blob literal invalid. The album file id is passed separately so that a
    // test can make the two orders disagree.
    void add_file(int id, std::optional<int> capture, std::string_view album_file_meta, std::optional<int> author,
                  int album_file_id) {
        exec(dao.conn,
             fmt::format("insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values "
                         "({0}, zeroblob(32), x'000000000000000000000000000000{0:02x}', {1}, '{{}}');"
                         "insert into album_files (id, file_id, album_id, meta, author_id) values ({2}, {0}, 1, '{3}', {4});",
                         id, capture ? std::to_string(*capture) : "null", album_file_id, album_file_meta,
                         author ? std::to_string(*author) : "null"));
    }

    void copy(int file, std::string_view resolution, std::string_view status, int size = 1) {
        // Lost and undecodable copies get null for path, checksum, write time and size, and the
        // size argument is then ignored. Other statuses, file_missing and bad_checksum included,
        // get a full row, so a reader must leave such a copy out because of its status and not
        // because its path is null. For example, copy(2, "screen", "healthy", 40) stores
        // /p/2-screen.jpg with size 40.
        const bool located = status != "lost" && status != "undecodable";
        exec(dao.conn, fmt::format("insert into file_resolutions (file_id, resolution, payload_last_known_location, "
                                   "checksum, status, last_file_write, size) values ({0}, '{1}', {2}, {3}, '{4}', {5}, {6})",
                                   file, resolution,
                                   located ? fmt::format("'/p/{}-{}.jpg'", file, resolution) : "null",
                                   located ? "zeroblob(32)" : "null", status, located ? "1" : "null",
                                   located ? std::to_string(size) : "null"));
    }
};

TEST_F(AlbumContent, PhotosShowTheirBestHealthyCopyAndAuthorInCaptureOrder) {
    // Three healthy copies: the original supplies path and size 500, and the thumbnail fills a
    // field of its own.
    add_file(1, 2000, meta("a.jpg"), 7, 10);
    copy(1, "original", "healthy", 500);
    copy(1, "screen", "healthy");
    copy(1, "thumbnail", "healthy");
    // The full copy has a path but its file is missing, so the screen copy is the best one left.
    // With no stored author, the photo counts as signed-in user 12's.
    add_file(2, 3000, meta("b.jpg"), std::nullopt, 11);
    copy(2, "full", "file_missing");
    copy(2, "screen", "healthy", 40);
    add_file(3, std::nullopt, R"({"original_file_name":"c.jpg","location":{"latitude":52.5,"longitude":4.25}})", 8, 30);
    copy(3, "original", "healthy");
    // The only copy is lost, so this photo is not listed. That is why six files give five photos.
    add_file(4, std::nullopt, meta("none.jpg"), 7, 26);
    copy(4, "original", "lost");
    add_file(5, std::nullopt, meta("d.jpg"), 7, 25);
    copy(5, "thumbnail", "healthy");
    // The undecodable original is passed over, which leaves full ahead of screen even though
    // screen was stored first.
    add_file(6, 1500, meta("e.jpg"), 7, 40);
    copy(6, "screen", "healthy");
    copy(6, "full", "healthy", 60);
    copy(6, "original", "undecodable");

    // Dated photos come first, newest to oldest (3000, 2000, 1500), then undated ones by album
    // file id (25, 30). The files therefore appear as 2, 1, 6, 5, 3.
    auto photos = vantro_test::read_ok(dao.get_album_content(1));
    ASSERT_THAT(photos, SizeIs(5));
    EXPECT_EQ(photos[2].id, 6);
    EXPECT_EQ(photos[2].resolution, Resolution::Full);
    EXPECT_EQ(photos[2].size, 60);
    // File 6 has been checked, and removing it shifts the rest: indexes 2 and 3 below are files 5
    // and 3.
    photos.erase(photos.begin() + 2);
    // The stored capture time 3000 comes back as Timestamp{3, 0}, a thousandth of the number in
    // the table.
    EXPECT_EQ(photos[0], (AlbumPhoto{2, "/p/2-screen.jpg", std::nullopt, Resolution::Screen, 40,
                                     Timestamp{3, 0}, "b.jpg", std::nullopt, 12, "Me"}));
    EXPECT_EQ(photos[1], (AlbumPhoto{1, "/p/1-original.jpg", "/p/1-thumbnail.jpg", Resolution::Original, 500,
                                     Timestamp{2, 0}, "a.jpg", std::nullopt, 7, "Ann"}));
    EXPECT_EQ(photos[2].id, 5);
    EXPECT_EQ(photos[2].thumbnail, "/p/5-thumbnail.jpg");
    EXPECT_EQ(photos[3], (AlbumPhoto{3, "/p/3-original.jpg", std::nullopt, Resolution::Original, 1, std::nullopt,
                                     "c.jpg", command::Location{52.5, 4.25}, 8, std::nullopt}));

    // The user's own nickname in the album wins over the default nickname.
    exec(dao.conn, "insert into members (album_id, user_id, nickname) values (1, 12, 'Mine')");
    EXPECT_EQ(vantro_test::read_ok(dao.get_album_content(1))[0].author_nickname, "Mine");
    EXPECT_THAT(events->events(), IsEmpty());
}

TEST_F(AlbumContent, AnUnreadablePhotoIsLeftOutWithAWarning) {
    add_file(1, 2000, "not json", 7, 10);
    copy(1, "original", "healthy");
    add_file(2, 1000, meta("b.jpg"), std::nullopt, 11);
    copy(2, "original", "healthy");
    add_file(3, 500, meta("c.jpg"), 7, 12);
    copy(3, "original", "healthy");

    // One bad row must not fail the whole read: photo 1 is dropped and the other two keep their
    // order.
    auto photos = vantro_test::read_ok(dao.get_album_content(1));
    ASSERT_THAT(photos, SizeIs(2));
    EXPECT_EQ(photos[0].id, 2);
    EXPECT_EQ(photos[1].id, 3);
    ASSERT_THAT(log.messages(common_target), SizeIs(1));
    EXPECT_THAT(log.messages(common_target)[0], StartsWith("skipped an unreadable album photo row: "));
    log.clear();

    // A photo added here before any sign-in has no author at all.
    exec(dao.conn, "update config set user_id = null");
    photos = vantro_test::read_ok(dao.get_album_content(1));
    ASSERT_THAT(photos, SizeIs(1));
    EXPECT_EQ(photos[0].id, 3);
    // The log was cleared, so these are one new warning for photo 1 and one for photo 2, which has
    // no stored author and no longer a user to fall back on.
    EXPECT_THAT(log.messages(common_target), SizeIs(2));
}

TEST_F(AlbumContent, TiesFollowTheAlbumFileIdAndTheEarliestStoredCopy) {
    // Unlike copy, this takes any path, so the copy stored first can be the last by name.
    const auto located_copy = [&](int file, std::string_view resolution, std::string_view location, int size) {
        exec(dao.conn, fmt::format("insert into file_resolutions (file_id, resolution, payload_last_known_location, "
                                   "checksum, status, last_file_write, size) values ({}, '{}', '{}', zeroblob(32), "
                                   "'healthy', 1, {})",
                                   file, resolution, location, size));
    };
    add_file(1, 1000, meta("a.jpg"), 7, 20);
    // The z path is stored before the a path, so picking by name would give the wrong copy. The
    // sizes differ as well, which exposes a result that mixes one copy's path with the other's
    // size.
    located_copy(1, "original", "/p/z-original.jpg", 5);
    located_copy(1, "original", "/p/a-original.jpg", 6);
    add_file(2, 1000, meta("b.jpg"), 7, 10);
    located_copy(2, "screen", "/p/2-screen.jpg", 7);
    located_copy(2, "thumbnail", "/p/z-thumb.jpg", 1);
    located_copy(2, "thumbnail", "/p/a-thumb.jpg", 1);
    add_file(3, std::nullopt, meta("c.jpg"), 7, 15);
    located_copy(3, "screen", "/p/3-screen.jpg", 1);
    add_file(4, std::nullopt, meta("d.jpg"), 7, 5);
    located_copy(4, "screen", "/p/4-screen.jpg", 1);
    add_file(5, 999, meta("e.jpg"), 7, 1);
    located_copy(5, "full", "/p/5-full.jpg", 1);

    // Photos 2 and 1 share capture time 1000 and go by album file id, 10 before 20. Photo 5
    // follows at 999 although its album file id is the lowest. The undated photos 4 and 3 come
    // last, 5 before 15.
    std::vector<std::tuple<std::int64_t, std::string, std::optional<std::string>, std::int64_t>> shown;
    for (const auto& photo : vantro_test::read_ok(dao.get_album_content(1))) {
        shown.emplace_back(photo.id, photo.path, photo.thumbnail, photo.size);
    }
    using Shown = decltype(shown)::value_type;
    // Photo 2's two healthy thumbnails give one item, with the earliest stored.
    EXPECT_THAT(shown, ElementsAre(Shown{2, "/p/2-screen.jpg", "/p/z-thumb.jpg", 7},
                                   Shown{1, "/p/z-original.jpg", std::nullopt, 5},
                                   Shown{5, "/p/5-full.jpg", std::nullopt, 1},
                                   Shown{4, "/p/4-screen.jpg", std::nullopt, 1},
                                   Shown{3, "/p/3-screen.jpg", std::nullopt, 1}));
}

TEST_F(AlbumContent, ManyPhotosComeInCaptureOrder) {
    // Album file ids and capture times in a shuffled order, a few undated and
    // a few sharing their capture time.
    std::mt19937 random(11);
    std::vector<int> album_file_ids(60);
    std::iota(album_file_ids.begin(), album_file_ids.end(), 100);
    // The seed is fixed, but std::shuffle may give another order with another standard library.
    // The test still holds, because the expected list is built from the same shuffled values.
    std::shuffle(album_file_ids.begin(), album_file_ids.end(), random);
    struct Expected {
        bool dated;
        int capture;
        int album_file_id;
        int file;
    };
    std::vector<Expected> expected;
    for (int file = 1; file <= 60; ++file) {
        const int album_file_id = album_file_ids[static_cast<std::size_t>(file - 1)];
        // Files 7, 14 and so on up to 56 are undated, 8 of the 60. The other 52 draw from only 20
        // capture times, so some are bound to tie.
        const bool dated = file % 7 != 0;
        // Zero is a possible draw, and such a photo still counts as dated and belongs ahead of the
        // undated ones.
        const int capture = static_cast<int>(random() % 20) * 1000;
        add_file(file, dated ? std::optional<int>(capture) : std::nullopt, meta("p.jpg"), 7, album_file_id);
        copy(file, "screen", "healthy");
        expected.push_back({dated, capture, album_file_id, file});
    }
    // Restates the order the DAO must produce. The drawn capture of an undated file is ignored,
    // since null was stored for it. Album file ids are unique, so no two entries compare equal and
    // it does not matter that std::sort is unstable.
    std::sort(expected.begin(), expected.end(), [](const Expected& x, const Expected& y) {
        if (x.dated != y.dated) return x.dated;
        if (x.dated && x.capture != y.capture) return x.capture > y.capture;
        return x.album_file_id < y.album_file_id;
    });
    std::vector<std::int64_t> expected_files;
    for (const auto& e : expected) expected_files.push_back(e.file);
    std::vector<std::int64_t> files;
    for (const auto& photo : vantro_test::read_ok(dao.get_album_content(1))) files.push_back(photo.id);
    EXPECT_EQ(files, expected_files);
}

TEST_F(AlbumContent, AuthorNicknamesComeFromTheAlbumsMembersOrTheGlobalNickname) {
    exec(dao.conn, "insert into members (album_id, user_id, nickname) values (1, 20, 'Zed'), (1, 21, null)");
    add_file(1, 6000, meta("a.jpg"), 12, 10);  // the user's own photo with an author: no global nickname
    add_file(2, 5000, meta("b.jpg"), 21, 11);  // a member without a nickname
    add_file(3, 4000, meta("c.jpg"), 20, 12);
    add_file(4, 3000, meta("d.jpg"), 99, 13);  // not a member
    add_file(5, 2000, meta("e.jpg"), std::nullopt, 14);
    for (int file = 1; file <= 5; ++file) copy(file, "original", "healthy");
    // The falling capture times keep the photos in file order, so each author below lines up with
    // the add_file call of the same position.
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> authors;
    for (const auto& photo : vantro_test::read_ok(dao.get_album_content(1)))
        authors.emplace_back(photo.author_id, photo.author_nickname);
    using Author = decltype(authors)::value_type;
    EXPECT_THAT(authors, ElementsAre(Author{12, std::nullopt}, Author{21, std::nullopt}, Author{20, "Zed"},
                                     Author{99, std::nullopt}, Author{12, "Me"}));

    // The user's member row without a nickname still leaves the global one.
    exec(dao.conn, "insert into members (album_id, user_id, nickname) values (1, 12, null)");
    // The last item is photo 5, the one without a stored author, which is where the global
    // nickname can apply.
    EXPECT_EQ(vantro_test::read_ok(dao.get_album_content(1)).back().author_nickname, "Me");
    exec(dao.conn, "update config set global_nickname = null");
    EXPECT_EQ(vantro_test::read_ok(dao.get_album_content(1)).back().author_nickname, std::nullopt);

    // A nickname that is not UTF-8 leaves out only the photos that show it.
    exec(dao.conn, "update members set nickname = cast(x'5aff' as text) where user_id = 20");
    std::vector<std::int64_t> ids;
    for (const auto& photo : vantro_test::read_ok(dao.get_album_content(1))) ids.push_back(photo.id);
    // Photo 3 was user 20's only one. In its new nickname 5a is a plain Z and ff can never occur
    // in UTF-8, hence index 1 in the message below.
    EXPECT_THAT(ids, ElementsAre(1, 2, 4, 5));
    ASSERT_THAT(log.messages(common_target), SizeIs(1));
    // The message quotes the SQL expression as the column name, so rewording that expression in
    // the query breaks this check.
    EXPECT_EQ(log.messages(common_target)[0],
              "skipped an unreadable album photo row: conversion failed for column coalesce(m.nickname, case when "
              "af.author_id is null then c.global_nickname end): invalid utf-8 sequence from index 1");
}

TEST_F(AlbumContent, UnreadablePhotosAreReportedInTheListsOrder) {
    // File 1 comes first by insertion and by album file id, but second by capture time. The
    // warning for file 2 must therefore come first if rows are decoded in list order.
    add_file(1, 3000, "not json", 7, 1);
    copy(1, "original", "healthy");
    add_file(2, 4000, "{}", 7, 2);
    copy(2, "original", "healthy");
    EXPECT_THAT(vantro_test::read_ok(dao.get_album_content(1)), IsEmpty());
    const auto warnings = log.messages(common_target);
    ASSERT_THAT(warnings, SizeIs(2));
    EXPECT_THAT(warnings[0], HasSubstr("missing field `original_file_name`"));
    EXPECT_THAT(warnings[1], HasSubstr("expected ident"));
}

TEST_F(AlbumContent, FileLocationsListEveryHealthyCopyOfPhotosNotRemoved) {
    add_file(1, 1, meta("a.jpg"), 7, 10);
    copy(1, "thumbnail", "healthy");
    // This copy has a path in the table, yet its slot in the result must stay empty.
    copy(1, "screen", "bad_checksum");
    copy(1, "full", "healthy");
    copy(1, "original", "healthy");
    // A photo without a single copy is still listed here, with four empty slots, whereas the album
    // list drops a photo whose only copy is lost.
    add_file(2, 1, meta("b.jpg"), 7, 5);
    add_file(3, 1, meta("c.jpg"), 7, 20);
    copy(3, "screen", "healthy");
    exec(dao.conn, "update album_files set removed = 1 where id = 20");
    EXPECT_THAT(
        vantro_test::read_ok(dao.list_album_file_locations(1)),
        ElementsAre(AlbumFileLocations{2, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                    AlbumFileLocations{1, "/p/1-thumbnail.jpg", std::nullopt, "/p/1-full.jpg", "/p/1-original.jpg"}));
}

TEST_F(AlbumContent, EventsAreTheJournalNewestFirstWithTodaysNicknames) {
    add_file(1, 1, meta("a.jpg"), 7, 10);
    // These are the bytes add_file writes for id 1, so commands carrying them resolve to file 1.
    // The other fingerprint matches no file.
    const WebContentFingerprint file_1{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
    const WebContentFingerprint gone{{9}};
    // Writes a command into the journal without executing it, so albums, members and files stay as
    // they were. The JSON lands inside an SQL literal, so command texts must hold no single quote.
    auto entry = [&](GroupCommand command, std::optional<std::int64_t> author, std::string_view status = "executed") {
        GroupCommandLog logged{Timestamp{1000, 0}, std::move(command), author};
        exec(dao.conn, fmt::format("insert into journal_entries (album_id, content, status) values (1, '{}', '{}')",
                                   logged.to_json_text(), status));
    };
    entry(GroupCommand{GroupCommand::JoinAlbum{100, std::nullopt}}, std::nullopt);
    entry(GroupCommand{GroupCommand::SetTitle{"First"}}, 7);
    // This denied entry and the leeched one after it, which has no content, are left out without a
    // warning. The broken entry is left out with one.
    entry(GroupCommand{GroupCommand::SetTitle{"Refused"}}, 7, "push_denied");
    exec(dao.conn, "insert into journal_entries (album_id, journal_index, status) values (1, 5, 'leeched')");
    exec(dao.conn, "insert into journal_entries (album_id, content, status) values (1, '{\"broken\":1}', 'executed')");
    // A failed execution does not hide an entry: this title is expected in the result.
    entry(GroupCommand{GroupCommand::SetTitle{"Second"}}, 9, "execution_failed");
    // The command names album file 10, and the event is expected to carry file id 1 instead.
    entry(GroupCommand{GroupCommand::SetFileLocal{10}}, std::nullopt);
    // No album file has id 404. The event is kept with an empty photo, as is the Delete of an
    // unknown fingerprint below.
    entry(GroupCommand{GroupCommand::SetCover{404}}, 8);
    entry(GroupCommand{GroupCommand::Delete{gone}}, 7);
    entry(GroupCommand{GroupCommand::SetLost{file_1}}, 7);
    entry(GroupCommand{GroupCommand::SetNickname{7, "Annette"}}, 7);
    entry(GroupCommand{GroupCommand::SetPermissions{8, {"SetTitle"}}}, 7);
    entry(GroupCommand{GroupCommand::SetAlbumArchived{100, true}}, std::nullopt);
    entry(GroupCommand{GroupCommand::SetOrganisationName{"Org"}}, 7);
    exec(dao.conn, "insert into journal_entries (album_id, content, status) values (2, '" +
                       GroupCommandLog{Timestamp{}, GroupCommand{GroupCommand::SetTitle{"other album"}}, 9}.to_json_text() +
                       "', 'executed')");

    namespace e = album_event;
    const Timestamp t{1000, 0};
    // Album 1 has 14 entries, and without the denied, leeched and broken ones these 11 remain.
    // Nicknames are looked up among album 1's members, so user 9, who is Bob only in album 2, has
    // none. SetNickname shows Ann as the old name because the members table still says so.
    EXPECT_THAT(
        vantro_test::read_ok(dao.list_album_events(1)),
        ElementsAre(AlbumEvent{t, 7, "Ann", e::SetOrganisationName{"Org"}},
                    AlbumEvent{t, std::nullopt, std::nullopt, e::SetArchived{true}},
                    AlbumEvent{t, 7, "Ann", e::SetPermissions{8, std::nullopt}},
                    AlbumEvent{t, 7, "Ann", e::SetNickname{7, "Ann", "Annette"}},
                    AlbumEvent{t, 7, "Ann", e::MarkLost{1}}, AlbumEvent{t, 7, "Ann", e::DeletePhoto{std::nullopt}},
                    AlbumEvent{t, 8, std::nullopt, e::SetCover{std::nullopt}},
                    AlbumEvent{t, std::nullopt, std::nullopt, e::AddPhoto{1}},
                    AlbumEvent{t, 9, std::nullopt, e::SetTitle{"Second"}},
                    AlbumEvent{t, 7, "Ann", e::SetTitle{"First"}},
                    AlbumEvent{t, std::nullopt, std::nullopt, e::Join{}}));
    ASSERT_THAT(log.messages(common_target), SizeIs(1));
    EXPECT_THAT(log.messages(common_target)[0],
                AllOf(StartsWith("skipped an unreadable journal entry row: "), HasSubstr("GroupCommandLog column invalid")));
    EXPECT_THAT(events->events(), IsEmpty());
}

TEST_F(AlbumContent, MembersAndKnownUsers) {
    EXPECT_THAT(vantro_test::read_ok(dao.list_members(2)),
                ElementsAre(MemberNickname{7, "Annie"}, MemberNickname{9, "Bob"}, MemberNickname{12, "Myself"}));
    EXPECT_THAT(vantro_test::read_ok(dao.list_members(404)), IsEmpty());
    // User 7 belongs to both albums but is listed once, here with album 2's nickname. User 12 is
    // left out as the signed-in user.
    EXPECT_THAT(vantro_test::read_ok(dao.list_known_users()),
                ElementsAre(MemberNickname{7, "Annie"}, MemberNickname{8, std::nullopt}, MemberNickname{9, "Bob"}));
    exec(dao.conn, "update config set user_id = null");
    // The member rows are still there, but without a signed-in user the list is empty.
    EXPECT_THAT(vantro_test::read_ok(dao.list_known_users()), IsEmpty());
}

TEST_F(AlbumContent, QueueingAFileTellsWhetherItWasStored) {
    EXPECT_EQ(dao.add_pending_file(1, "/photos/a.jpg"), Dao::Queued::Stored);
    EXPECT_THAT(rows(dao.conn, "select album_id, path from pending_files"), ElementsAre("1|/photos/a.jpg"));
    EXPECT_THAT(log.lines(), IsEmpty());

    const auto before = snapshot(dao.conn);
    // For an album that does not exist the error is logged and turned into a Refused result, so
    // the caller gets a value and not a failure.
    EXPECT_EQ(dao.add_pending_file(404, "/photos/b.jpg"), Dao::Queued::Refused);
    ASSERT_THAT(log.messages("vantro_core::sink_log"), SizeIs(1));
    EXPECT_THAT(log.messages("vantro_core::sink_log")[0], StartsWith("Ignored error: "));

    // Stored as text it would come back as another path, so it is refused.
    EXPECT_EQ(dao.add_pending_file(1, "/photos/caf\xe9.jpg"), Dao::Queued::Refused);
    // A lone e9 byte is not valid UTF-8. The log shows it as the replacement character, whose
    // UTF-8 bytes are ef bf bd.
    EXPECT_THAT(log.messages("vantro_core::db::front_dao"),
                ElementsAre("refused to queue a path that is not valid UTF-8: /photos/caf\xef\xbf\xbd.jpg"));
    EXPECT_EQ(snapshot(dao.conn), before);

    // Any other failure is the caller's to answer.
    {
        // The refusal is kept to this block, so that the snapshot after it is taken outside its
        // scope.
        vantro_test::db::RefusedStatements refused(dao.conn, vantro_test::db::RefusedStatements::insert("pending_files"));
        const auto failed = dao.add_pending_file(1, "/photos/c.jpg");
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().kind, PageError::Kind::Database);
    }
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->events(), IsEmpty());
}

TEST_F(AlbumContent, QueueingSeveralFilesStoresAllOrNone) {
    // The repeated path is deliberate: duplicates are neither merged nor rejected, so three paths
    // less the invalid one give two rows.
    const std::vector<std::filesystem::path> paths{"/photos/a.jpg", "/photos/caf\xe9.jpg", "/photos/a.jpg"};
    EXPECT_EQ(dao.add_pending_files(1, paths), 2u) << "the path that is not UTF-8 is refused and not counted";
    EXPECT_THAT(rows(dao.conn, "select album_id, path from pending_files order by id"),
                ElementsAre("1|/photos/a.jpg", "1|/photos/a.jpg"));
    EXPECT_EQ(dao.add_pending_files(1, {}), 0u);

    const auto before = snapshot(dao.conn);
    // Here a missing album is an error, where add_pending_file answers Refused.
    EXPECT_EQ(dao.add_pending_files(404, paths), std::unexpected(PageError::not_found("No such album")));
    EXPECT_EQ(dao.has_album(404), false);
    EXPECT_EQ(dao.has_album(1), true);

    using vantro_test::db::RefusedStatements;
    // One case for each step of the write: opening the transaction, looking up the album,
    // inserting and committing. Even a failure at the commit, after the inserts have run, must
    // leave no rows behind.
    const std::vector<std::pair<std::string, RefusedStatements::Rule>> cases{
        {"begin", RefusedStatements::transaction("BEGIN")},
        {"album", RefusedStatements::read("albums")},
        {"insert", RefusedStatements::insert("pending_files")},
        {"commit", RefusedStatements::transaction("COMMIT")},
    };
    for (const auto& [name, rule] : cases) {
        SCOPED_TRACE(name);
        RefusedStatements refused(dao.conn, rule);
        // The cases share a connection, so each failure must also end its transaction. SQLite
        // rejects a BEGIN inside an open transaction with a different error code, and the next
        // case would then fail the text check below.
        const auto failed = dao.add_pending_files(1, paths);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().kind, PageError::Kind::Database);
        EXPECT_THAT(failed.error().text, StartsWith("sqlite error 23 "));
    }
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->events(), IsEmpty());
}

TEST_F(AlbumContent, SchedulingEveryFileTwiceAddsItsPiecesOnce) {
    // With no files at all, scheduling still succeeds and must write nothing.
    const auto empty = snapshot(dao.conn);
    EXPECT_TRUE(dao.schedule_download_best_resolution_for_all_files());
    EXPECT_EQ(snapshot(dao.conn), empty);

    add_file(1, 1, meta("a.jpg"), 7, 10);
    add_file(2, 1, meta("b.heic"), 7, 11);
    // This must follow add_file, which stored empty piece counts. File 3 has counts but no
    // album_files row, so it belongs to no album and must get no pieces.
    exec(dao.conn, R"sql(
        update files set piece_counts = '{"original":2,"full":1}' where id = 1;
        insert into files (id, key, web_content_fingerprint, piece_counts) values
          (3, zeroblob(32), x'00000000000000000000000000000003', '{"original":2}');
    )sql");
    EXPECT_TRUE(dao.schedule_download_best_resolution_for_all_files());
    EXPECT_TRUE(dao.schedule_download_best_resolution_for_all_files());
    // File 1 has counts for two resolutions, but only the original is scheduled, with a count of 2
    // giving pieces 0 and 1. File 2 still has empty counts and gets the single piece 0 of full.
    // The second call adds no duplicates.
    EXPECT_THAT(rows(dao.conn, "select file_id, resolution, piece_index from file_pieces order by 1, 2, 3"),
                ElementsAre("1|original|0", "1|original|1", "2|full|0"));
    // The third count is 2 although three piece rows exist, so it does not count single pieces.
    EXPECT_EQ(vantro_test::read_ok(dao.get_sync_counts()), (SyncCounts{0, 0, 2, 0}));
    EXPECT_THAT(events->events(), IsEmpty());
}

}  // namespace
}  // namespace vantro_core::db::front_dao
