/*
 * Exercises the Dao's album operations on a database: listing, creating, saving settings,
 * archiving, joining, and the cover key, server group id and encryption calls. Most tests put rows
 * in with raw SQL, call the Dao and then look at the tables, the local journal entries and the
 * raised events. Since events->take() also empties the record, each check covers only what was
 * raised since the take before it. Refusals are checked by comparing a snapshot of the database
 * taken before the call with one taken after it. Two tests run clones of the Dao on several
 * threads, released together by a barrier.
 */
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/queries/albums.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <set>
#include <thread>

namespace vantro_core::db::front_dao {
namespace {

using command::GroupCommand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::db::exec;
using vantro_test::db::local_journal;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::db::value;

using vantro_test::secret_of;

struct Albums : vantro_test::db::DaoFixture, ::testing::Test {
    // A local album and its id.
    AlbumId add_album(std::string_view caption, std::string_view mode = "filesystem", std::int64_t join_time = 0,
                      std::optional<std::int64_t> web_id = std::nullopt) {
        // The caption and mode are pasted between single quotes without escaping, so they must not
        // contain one. An absent web_id becomes the bare word NULL. Being plain SQL, the insert
        // raises no event and writes no journal entry, which lets tests count exactly what the Dao
        // adds.
        exec(dao.conn, fmt::format("insert into albums (caption, last_opened, sync_cursor, mode, join_time, web_id, "
                                   "secret) values ('{}', 0, 0, '{}', {}, {}, zeroblob(32))",
                                   caption, mode, join_time, web_id ? std::to_string(*web_id) : "NULL"));
        // The highest id belongs to the row just inserted, as long as no other thread inserts
        // albums in between. The master album has id 0, so it does not get in the way.
        return std::stoll(value(dao.conn, "select max(id) from albums"));
    }

    // A photo (file id) in the album, with its album file id.
    std::pair<std::int64_t, std::int64_t> add_photo(AlbumId album, std::uint8_t key_byte = 7) {
        // The key is 62 zero digits followed by key_byte as two hex digits, 32 bytes in all; the
        // default 7 gives a key ending in 07. A test that needs a second file passes another byte.
        // The doubled braces are fmt's escape and store a plain {}.
        exec(dao.conn, fmt::format("insert into files (key, web_content_fingerprint, piece_counts) values "
                                   "(x'{}{:02x}', randomblob(16), '{{}}')",
                                   std::string(62, '0'), key_byte));
        const auto file_id = std::stoll(value(dao.conn, "select max(id) from files"));
        exec(dao.conn, fmt::format("insert into album_files (file_id, album_id, meta) values ({}, {}, "
                                   "'{{\"original_file_name\":\"a.jpg\",\"capture_time\":null,\"location\":null}}')",
                                   file_id, album));
        // The file id comes first and the album file id second. Both are plain 64-bit integers, so
        // a caller that swaps them still compiles.
        return {file_id, std::stoll(value(dao.conn, "select max(id) from album_files"))};
    }

    // Stores one copy of a file at a resolution. Calls for the same resolution add further rows
    // rather than replace one, which the tie tests depend on.
    void add_copy(std::int64_t file_id, std::string_view resolution, std::string_view status,
                  std::string_view location) {
        // A lost copy gets NULL for its location, checksum, last write and size, and the location
        // argument is ignored. Any other status, even file_missing or bad_checksum, keeps all
        // four.
        const bool located = status != "lost";
        exec(dao.conn, fmt::format("insert into file_resolutions (file_id, resolution, status, "
                                   "payload_last_known_location, checksum, last_file_write, size) values "
                                   "({}, '{}', '{}', {}, {}, {}, {})",
                                   file_id, resolution, status, located ? fmt::format("'{}'", location) : "NULL",
                                   located ? "zeroblob(32)" : "NULL", located ? "1" : "NULL", located ? "1" : "NULL"));
    }

    // Keeps the order in which the Dao lists the albums, so a comparison with ElementsAre checks
    // the sorting as well as the selection.
    std::vector<AlbumId> listed_ids(bool archive) {
        std::vector<AlbumId> ids;
        for (const auto& item : vantro_test::read_ok(dao.list_albums(archive))) ids.push_back(item.id);
        return ids;
    }

    // Searches only the list of albums that are not archived, so an archived album counts as
    // missing here.
    AlbumListItem listed(AlbumId id) {
        for (auto& item : vantro_test::read_ok(dao.list_albums(false))) {
            if (item.id == id) return item;
        }
        // ADD_FAILURE marks the test as failed but does not return, and an ASSERT macro cannot be
        // used in a function that returns a value. The default item below keeps the caller
        // running, so further mismatches may follow this message.
        ADD_FAILURE() << "album " << id << " is not listed";
        return {};
    }
};

// ---- Album list -------------------------------------------------------------

TEST_F(Albums, ListShowsOneModeAndNeverTheMasterAlbum) {
    // The master album is already in the table with a mode of its own. With one album in each of
    // the other two modes, a list of exactly one id also proves that the master album was left
    // out.
    const auto active = add_album("active", "filesystem", 10);
    const auto archived = add_album("archived", "archived", 20);
    EXPECT_THAT(listed_ids(false), ElementsAre(active));
    EXPECT_THAT(listed_ids(true), ElementsAre(archived));
}

TEST_F(Albums, ListOrderTiesFollowTheIdInTheKeysDirection) {
    // a and b share a join time so that only the id can separate them; c joined earlier.
    const auto a = add_album("a", "filesystem", 100);
    const auto b = add_album("b", "filesystem", 100);
    const auto c = add_album("c", "filesystem", 50);
    // The activity times repeat the tie between a and b, but put c first instead of last, so
    // sorting by the wrong column gives a different order.
    exec(dao.conn, fmt::format("update albums set last_activity = 9 where id in ({}, {}); "
                               "update albums set last_activity = 20 where id = {}",
                               a, b, c));
    struct Case {
        const char* order;
        std::vector<AlbumId> ids;
    };
    // The id breaks ties in the same direction as the main key. newest descends: 100 (b before a,
    // the higher id first), then 50 (c). oldest ascends: c, then a before b. last_activity
    // descends: 20 (c), then 9 (b before a).
    for (const auto& [order, ids] :
         {Case{"newest", {b, a, c}}, Case{"oldest", {c, a, b}}, Case{"last_activity", {c, b, a}}}) {
        ASSERT_TRUE(dao.set_album_list_order(order).has_value());
        EXPECT_EQ(vantro_test::read_ok(dao.get_album_list_order()), order);
        EXPECT_EQ(listed_ids(false), ids) << order;
    }
    // One event for each stored order; reading the order and listing the albums raise none.
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_list_changed", "album_list_changed"));
}

TEST_F(Albums, AnUnknownListOrderIsRefusedWithoutChange) {
    const auto before = snapshot(dao.conn);
    // The wrong case and the trailing blank show that the text must match a known order exactly,
    // with no folding or trimming.
    for (const char* order : {"alphabetical", "Newest", "", "newest "}) {
        auto stored = dao.set_album_list_order(order);
        ASSERT_FALSE(stored.has_value()) << order;
        EXPECT_EQ(stored.error().text, "the frontend only offers the CHECKed orders");
    }
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(Albums, CoverIsTheBestLocatedCopyAndTheThumbnailOnlyAHealthyOne) {
    const auto bare = add_album("bare");
    EXPECT_EQ(listed(bare).cover, std::nullopt);
    EXPECT_EQ(listed(bare).cover_thumbnail, std::nullopt);

    const auto album = add_album("covered");
    const auto [file_id, album_file_id] = add_photo(album);
    // The cover column refers to the album_files row, not to the files row, so the list has to go
    // through album_files to reach the file's copies.
    exec(dao.conn, fmt::format("update albums set cover_album_file_id = {}, has_cover_photo = 1 where id = {}",
                               album_file_id, album));
    // The only copy with a location has a bad checksum. It is good enough for the cover, but not
    // for the thumbnail, which has to be healthy.
    add_copy(file_id, "thumbnail", "bad_checksum", "/p/thumb.jpg");
    // An original would outrank the thumbnail, but a lost one has no location and so cannot be
    // chosen.
    add_copy(file_id, "original", "lost", "");
    EXPECT_EQ(listed(album).cover, "/p/thumb.jpg");  // whatever its status
    EXPECT_EQ(listed(album).cover_thumbnail, std::nullopt);

    add_copy(file_id, "thumbnail", "healthy", "/p/thumb-ok.jpg");
    // The screen copy takes over as cover although its status is file_missing and a healthy
    // thumbnail exists: resolution counts before status.
    add_copy(file_id, "screen", "file_missing", "/p/screen.jpg");
    EXPECT_EQ(listed(album).cover, "/p/screen.jpg");
    EXPECT_EQ(listed(album).cover_thumbnail, "/p/thumb-ok.jpg");
}

TEST_F(Albums, CoverTiesGoToTheEarliestStoredCopy) {
    // Several copies of one resolution: the first one stored wins, whatever
    // the order of their paths or their status.
    const auto album = add_album("ties");
    const auto [file_id, album_file_id] = add_photo(album);
    exec(dao.conn, fmt::format("update albums set cover_album_file_id = {}, has_cover_photo = 1 where id = {}",
                               album_file_id, album));
    // The screen copy is stored first of all and still loses to both originals, so storage order
    // decides only between copies of the same resolution.
    add_copy(file_id, "screen", "healthy", "/p/screen.jpg");
    // The first original would lose by path (z after a) and by status (file_missing against
    // healthy). It wins only because it was stored earlier.
    add_copy(file_id, "original", "file_missing", "/p/z-original.jpg");
    add_copy(file_id, "original", "healthy", "/p/a-original.jpg");
    // Both thumbnails are healthy, and again the one stored first has the later path, so sorting
    // by path would pick the wrong one.
    add_copy(file_id, "thumbnail", "healthy", "/p/z-thumb.jpg");
    add_copy(file_id, "thumbnail", "healthy", "/p/a-thumb.jpg");
    EXPECT_EQ(listed(album).cover, "/p/z-original.jpg");
    EXPECT_EQ(listed(album).cover_thumbnail, "/p/z-thumb.jpg");

    // A cover without any located copy, and a cover whose album file is gone.
    const auto bare = add_album("no copies");
    const auto [bare_file, bare_album_file] = add_photo(bare);
    add_copy(bare_file, "original", "lost", "");
    exec(dao.conn, fmt::format("update albums set cover_album_file_id = {}, has_cover_photo = 1 where id = {}",
                               bare_album_file, bare));
    EXPECT_EQ(listed(bare).cover, std::nullopt);
    EXPECT_EQ(listed(bare).cover_thumbnail, std::nullopt);
    // The album itself must stay in the list when its cover's album file row is gone. If the row
    // were required for a match, listed() would report the album as missing.
    exec(dao.conn, fmt::format("delete from album_files where id = {}", bare_album_file));
    EXPECT_EQ(listed(bare).cover, std::nullopt);
}

TEST_F(Albums, OrganisationComesFromTheColumnElseAnUnpushedEntry) {
    const auto album = add_album("org");
    EXPECT_EQ(listed(album).organisation_id, std::nullopt);

    // Setting the organisation only appends a journal entry and raises the event. The column stays
    // NULL, so the 77 in the list comes from that entry.
    EXPECT_TRUE(dao.set_album_organisation(album, 77));
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));
    EXPECT_EQ(value(dao.conn, fmt::format("select organisation_id from albums where id = {}", album)), "NULL");
    EXPECT_EQ(listed(album).organisation_id, 77);
    EXPECT_THAT(local_journal(dao.conn, album), ElementsAre(GroupCommand{GroupCommand::SetOrganisation{77}}));

    // A denied entry no longer counts, so the list falls back to no organisation.
    exec(dao.conn, "update journal_entries set status = 'push_denied'");
    EXPECT_EQ(listed(album).organisation_id, std::nullopt);
    // An executed entry with a journal index is no longer unpushed. Until the column is filled,
    // the list therefore shows no organisation.
    exec(dao.conn, "update journal_entries set status = 'executed', journal_index = 0");
    EXPECT_EQ(listed(album).organisation_id, std::nullopt);  // pushed, not yet attached
    exec(dao.conn,
         fmt::format("update albums set organisation_id = 5, organisation_name = 'Club' where id = {}", album));
    // The call succeeds and its entry for 78 is waiting, but the filled column takes precedence,
    // so the list still shows 5.
    EXPECT_TRUE(dao.set_album_organisation(album, 78));
    EXPECT_EQ(listed(album).organisation_id, 5);
    EXPECT_EQ(listed(album).organisation_name, "Club");
}

TEST_F(Albums, AnOrganisationForAnAlbumThatIsNotThereIsRefusedWithNothingWritten) {
    const auto album = add_album("org");
    events->take();
    const auto before = snapshot(dao.conn);
    // album + 1 is an id that no row has yet. The result compares the whole error, kind and text,
    // rather than only checking that the call failed.
    EXPECT_EQ(dao.set_album_organisation(album + 1, 77), std::unexpected(PageError::not_found("No such album")));
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(Albums, OfSeveralUnpushedOrganisationEntriesTheEarliestCounts) {
    const auto album = add_album("org");
    const auto other = add_album("other");
    // This entry is the oldest of all but belongs to the other album. A lookup that forgot to
    // filter by album would show 5 for both.
    EXPECT_TRUE(dao.set_album_organisation(other, 5));
    EXPECT_TRUE(dao.set_album_organisation(album, 78));
    EXPECT_TRUE(dao.set_album_organisation(album, 77));
    EXPECT_EQ(listed(album).organisation_id, 78);
    EXPECT_EQ(listed(other).organisation_id, 5);

    // A refused entry is passed over; an entry of another command never counts.
    exec(dao.conn, fmt::format("update journal_entries set status = 'push_denied' where album_id = {} and "
                               "json_extract(content, '$.command.organisation_id') = 78",
                               album));
    // With 78 denied, the next entry in line, 77, becomes the earliest that counts.
    EXPECT_EQ(listed(album).organisation_id, 77);
    // Giving each of the album's entries a journal index makes them all count as pushed. The title
    // change below then adds the only unpushed entry, and it carries no organisation.
    exec(dao.conn, fmt::format("update journal_entries set journal_index = id where album_id = {}", album));
    ASSERT_TRUE(dao.save_album_settings(album, SaveAlbumSettings{"renamed", std::nullopt, std::nullopt}).has_value());
    EXPECT_EQ(listed(album).organisation_id, std::nullopt);
}

TEST_F(Albums, ListCarriesFlagsAndForbiddenCommands) {
    const auto album = add_album("flags", "filesystem", 0, 900);
    exec(dao.conn, fmt::format("update albums set eco_mode = 1, is_encrypted = 1 where id = {0}; "
                               "insert into album_forbidden_commands (album_id, command_kind) values "
                               "({0}, 'SetCover'), ({0}, 'Delete')",
                               album));
    // A second album without forbidden commands, to show that the first album's commands are not
    // attached to its neighbours.
    const auto plain = add_album("plain");
    const auto item = listed(album);
    // The values follow the field order of AlbumListItem, so a field inserted in the middle of
    // that struct shifts them. The commands were stored as SetCover, Delete and come back sorted.
    EXPECT_EQ(item, (AlbumListItem{album,
                                   900,
                                   "flags",
                                   std::nullopt,
                                   std::nullopt,
                                   true,
                                   std::nullopt,
                                   std::nullopt,
                                   {"Delete", "SetCover"},
                                   true}));
    EXPECT_THAT(listed(plain).forbidden_commands, IsEmpty());
}

TEST_F(Albums, ForbiddenCommandsOfAnyTextAreListedInKeyOrder) {
    const auto album = add_album("odd kinds");
    // The double quote, the backslash and the two-byte character must come back exactly as stored,
    // although none of these texts is a real command name.
    exec(dao.conn, fmt::format("insert into album_forbidden_commands (album_id, command_kind) values "
                               "({0}, 'SetTitle'), ({0}, ''), ({0}, 'a\"b'), ({0}, 'back\\slash'), "
                               "({0}, 'caf\xc3\xa9'), ({0}, 'Delete')",
                               album));
    // The order is by byte value, so capitals come before small letters: D, S, then a, b, c.
    EXPECT_THAT(listed(album).forbidden_commands,
                ElementsAre("", "Delete", "SetTitle", "a\"b", "back\\slash", "caf\xc3\xa9"));
    const auto plain = add_album("plain kinds");
    exec(dao.conn, fmt::format("insert into album_forbidden_commands (album_id, command_kind) values "
                               "({0}, 'SetCover'), ({0}, 'Delete')",
                               plain));
    EXPECT_THAT(listed(plain).forbidden_commands, ElementsAre("Delete", "SetCover"));
}

// ---- Creating albums --------------------------------------------------------

TEST_F(Albums, CreatedAlbumStartsLocalWithItsTitleEntry) {
    // The blanks around the title are kept in both the row and the SetTitle entry; titles are not
    // trimmed, unlike nicknames.
    const auto id = dao.create_album(" Holiday ", std::nullopt).value();
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));
    // The two time comparisons yield a single 1 when last_opened, join_time and last_activity all
    // hold the same moment, which avoids depending on the clock. The columns come back joined by a
    // bar.
    EXPECT_EQ(value(dao.conn, fmt::format("select caption, mode, web_id, sync_cursor, is_encrypted, length(secret), "
                                          "last_opened = join_time and join_time = last_activity, has_cover_photo, "
                                          "organisation_id from albums where id = {}",
                                          id)),
              " Holiday |filesystem|NULL|0|0|32|1|0|NULL");
    EXPECT_THAT(local_journal(dao.conn, id), ElementsAre(GroupCommand{GroupCommand::SetTitle{" Holiday "}}));
    // Two albums never share a secret.
    const auto other = dao.create_album("Other", std::nullopt).value();
    EXPECT_EQ(value(dao.conn, fmt::format("select count(distinct secret) from albums where id in ({}, {})", id, other)),
              "2");
}

TEST_F(Albums, EncryptionFollowsTheAccountExceptForOrganisations) {
    // This is the account-wide setting; create_album reads it to decide whether a new album starts
    // encrypted.
    exec(dao.conn, "update config set has_client_side_encryption_configured = 1");
    const auto personal = dao.create_album("Personal", std::nullopt).value();
    // With an organisation, the account's setting is not applied: the flag stays 0 and no
    // encryption entry is written.
    const auto club = dao.create_album("Club", 12).value();
    EXPECT_EQ(value(dao.conn, fmt::format("select is_encrypted from albums where id = {}", personal)), "1");
    EXPECT_EQ(value(dao.conn, fmt::format("select is_encrypted from albums where id = {}", club)), "0");
    EXPECT_THAT(local_journal(dao.conn, personal),
                ElementsAre(GroupCommand{GroupCommand::SetTitle{"Personal"}},
                            GroupCommand{GroupCommand::EnableClientSideEncryption{}}));
    EXPECT_THAT(local_journal(dao.conn, club), ElementsAre(GroupCommand{GroupCommand::SetTitle{"Club"}},
                                                           GroupCommand{GroupCommand::SetOrganisation{12}}));
    // Nothing has been pushed at this point, yet the new album already shows its organisation.
    EXPECT_EQ(listed(club).organisation_id, 12);
}

TEST_F(Albums, CreatedAlbumGetsTheDefaultNickname) {
    // The nickname entry and the members row both carry the user id, so the user must be signed in
    // before the album is created.
    sign_in(42);
    exec(dao.conn, "update config set global_nickname = 'Nick'");
    const auto id = dao.create_album("Mine", 3).value();
    // The nickname comes last, after the title and the organisation.
    EXPECT_THAT(local_journal(dao.conn, id), ElementsAre(GroupCommand{GroupCommand::SetTitle{"Mine"}},
                                                         GroupCommand{GroupCommand::SetOrganisation{3}},
                                                         GroupCommand{GroupCommand::SetNickname{42, "Nick"}}));
    EXPECT_EQ(value(dao.conn, fmt::format("select nickname from members where album_id = {} and user_id = 42", id)),
              "Nick");
    // Its own first entries do not move its last activity.
    EXPECT_EQ(value(dao.conn, fmt::format("select last_activity = join_time from albums where id = {}", id)), "1");
}

TEST_F(Albums, TwoThreadsCreatingAtOnceGetTwoWholeAlbums) {
    constexpr int per_thread = 20;
    std::barrier start(2);
    std::vector<AlbumId> first, second;
    // Each thread fills its own vector, so the ids need no lock.
    auto create = [&](std::vector<AlbumId>& ids, const char* prefix) {
        // Each thread works on its own clone of the Dao. Cloning before the barrier keeps that
        // work out of the race, so the creations themselves overlap.
        auto mine = dao.clone();
        start.arrive_and_wait();
        for (int i = 0; i < per_thread; ++i)
            ids.push_back(mine.create_album(fmt::format("{}{}", prefix, i), std::nullopt).value());
    };
    // std::thread copies its arguments; std::ref is needed for the ids to land in the vectors out
    // here.
    std::thread a(create, std::ref(first), "a");
    std::thread b(create, std::ref(second), "b");
    a.join();
    b.join();
    // The set drops duplicates, so 40 remaining ids mean that no two creations were given the same
    // album.
    std::set<AlbumId> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    EXPECT_EQ(all.size(), 2u * per_thread);
    // Each album must have exactly one entry, and it must hold that album's own caption. An entry
    // filed under the other thread's album would show up here.
    for (AlbumId id : all) {
        const auto caption = value(dao.conn, fmt::format("select caption from albums where id = {}", id));
        EXPECT_THAT(local_journal(dao.conn, id), ElementsAre(GroupCommand{GroupCommand::SetTitle{caption}}));
    }
    // The clones report to the same recorder as dao, one event for each created album.
    EXPECT_EQ(events->take().size(), 2u * per_thread);
}

// ---- Album settings ---------------------------------------------------------

struct AlbumSettings : Albums {
    // SetUp fills these three. Settings name the cover by file_id, while the albums column and the
    // SetCover entry hold album_file_id.
    AlbumId album = 0;
    std::int64_t file_id = 0;
    std::int64_t album_file_id = 0;
    void SetUp() override {
        album = add_album("Title");
        // std::tie assigns to the fixture's fields; a structured binding would declare new local
        // variables and leave the fields at 0.
        std::tie(file_id, album_file_id) = add_photo(album);
        events->take();
    }
};

TEST_F(AlbumSettings, NothingGivenIsSuccessWithoutEvent) {
    const auto before = snapshot(dao.conn);
    // Empty braces leave all three fields absent, so there is nothing to save and not even the
    // events are raised.
    EXPECT_TRUE(dao.save_album_settings(album, {}).has_value());
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(AlbumSettings, UnchangedValuesWriteNothingButStillRaiseBothEvents) {
    sign_in(42);
    // Stores beforehand exactly what the save below asks for: the cover's album file and the
    // nickname Me for user 42.
    exec(dao.conn, fmt::format("update albums set cover_album_file_id = {0}, has_cover_photo = 1 where id = {1}; "
                               "insert into members (album_id, user_id, nickname) values ({1}, 42, 'Me')",
                               album_file_id, album));
    const auto before = snapshot(dao.conn);
    // The nickname is trimmed before it is compared, so the padded text equals the stored Me. The
    // file id is likewise resolved to the album file that is already the cover. No journal entry
    // may appear either, since the snapshot must match.
    EXPECT_TRUE(dao.save_album_settings(album, {"Title", file_id, "  Me "}).has_value());
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", fmt::format("album_content_changed({})", album)));
}

TEST_F(AlbumSettings, ChangesAreStoredWithTheirEntriesInOrder) {
    sign_in(42);
    // The title keeps its blanks, while the nickname loses the tab, the blank and the ideographic
    // space U+3000 around it.
    EXPECT_TRUE(dao.save_album_settings(album, {" New ", file_id, "\t Nick \u3000"}).has_value());
    EXPECT_EQ(
        value(dao.conn,
              fmt::format("select caption, cover_album_file_id, has_cover_photo from albums where id = {}", album)),
        fmt::format(" New |{}|1", album_file_id));
    EXPECT_EQ(value(dao.conn, fmt::format("select user_id, nickname from members where album_id = {}", album)),
              "42|Nick");
    // Title, cover, nickname is the fixed order of the entries. The cover is passed as a file id
    // but recorded as the album file id.
    EXPECT_THAT(local_journal(dao.conn, album), ElementsAre(GroupCommand{GroupCommand::SetTitle{" New "}},
                                                            GroupCommand{GroupCommand::SetCover{album_file_id}},
                                                            GroupCommand{GroupCommand::SetNickname{42, "Nick"}}));
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", fmt::format("album_content_changed({})", album)));

    // A blank nickname is ignored; a changed one replaces the member's nickname.
    EXPECT_TRUE(dao.save_album_settings(album, {std::nullopt, std::nullopt, "   "}).has_value());
    EXPECT_TRUE(dao.save_album_settings(album, {std::nullopt, std::nullopt, "Other"}).has_value());
    EXPECT_EQ(value(dao.conn, fmt::format("select nickname from members where album_id = {}", album)), "Other");
    EXPECT_EQ(local_journal(dao.conn, album).back(), (GroupCommand{GroupCommand::SetNickname{42, "Other"}}));
    // Three entries from the first save and one for Other; the blank nickname added none.
    EXPECT_EQ(local_journal(dao.conn, album).size(), 4u);
}

// One failing save. The members are functions of the fixture because the ids they need are known
// only while the test runs. prepare may write to the database, settings and album only build the
// arguments.
struct SettingsErrorCase {
    const char* name;
    std::function<void(AlbumSettings&)> prepare;
    std::function<SaveAlbumSettings(AlbumSettings&)> settings;
    std::function<AlbumId(AlbumSettings&)> album;
    std::string error;
};

// Every case also asks for the title Dropped. That change would be valid on its own, so the
// snapshot shows whether any part of a failed save was left behind.
TEST_F(AlbumSettings, EveryErrorLeavesTheDatabaseAsItWas) {
    const SettingsErrorCase cases[] = {
        {"cover not in the album", [](AlbumSettings&) {},
         [](AlbumSettings& f) {
             // No file has this id.
             return SaveAlbumSettings{"Dropped", f.file_id + 100, std::nullopt};
         },
         [](AlbumSettings& f) { return f.album; }, "Selected photo is no longer in this album"},
        {"cover of another album", [](AlbumSettings& f) { f.add_photo(f.add_album("other"), 9); },
         [](AlbumSettings& f) {
             // prepare has just added a photo to another album, and its file gets the next id. The
             // file exists, so only a check against this album's own photos can refuse it.
             return SaveAlbumSettings{"Dropped", f.file_id + 1, std::nullopt};
         },
         [](AlbumSettings& f) { return f.album; }, "Selected photo is no longer in this album"},
        {"nickname while signed out", [](AlbumSettings&) {},
         [](AlbumSettings&) {
             // The loop clears config.user_id before each case, so nobody is signed in here.
             return SaveAlbumSettings{"Dropped", std::nullopt, "Nick"};
         },
         [](AlbumSettings& f) { return f.album; }, "setting a nickname requires a signed-in user"},
        {"missing album", [](AlbumSettings&) {},
         [](AlbumSettings&) {
             return SaveAlbumSettings{"Dropped", std::nullopt, std::nullopt};
         },
         [](AlbumSettings&) { return AlbumId{999}; }, "query returned no rows"},
        {"failing title update",
         [](AlbumSettings& f) {
             // The trigger makes SQLite refuse the caption update. 19 is SQLite's constraint
             // error, and 1811 its extended code for a trigger: 19 + 7 * 256.
             exec(f.dao.conn,
                  "create trigger refuse_caption before update of caption on albums "
                  "begin select raise(abort, 'caption refused'); end");
         },
         [](AlbumSettings&) {
             return SaveAlbumSettings{"Dropped", std::nullopt, std::nullopt};
         },
         [](AlbumSettings& f) { return f.album; }, "sqlite error 19 (extended 1811): caption refused"},
        {"failing cover update after a title",
         [](AlbumSettings& f) {
             // The title is written before the cover, so this failure comes when the caption has
             // already changed. raise(abort) undoes only the failing statement; the title goes
             // back only if the whole save is rolled back.
             exec(f.dao.conn,
                  "create trigger refuse_cover before update of cover_album_file_id on albums "
                  "begin select raise(abort, 'cover refused'); end");
         },
         [](AlbumSettings& f) {
             return SaveAlbumSettings{"Dropped", f.file_id, std::nullopt};
         },
         [](AlbumSettings& f) { return f.album; }, "sqlite error 19 (extended 1811): cover refused"},
        {"failing nickname store after a title",
         [](AlbumSettings& f) {
             // Without a signed-in user the save would stop with the signed-out error and not
             // reach the trigger.
             f.sign_in(42);
             exec(f.dao.conn,
                  "create trigger refuse_member before insert on members "
                  "begin select raise(abort, 'member refused'); end");
         },
         [](AlbumSettings&) {
             return SaveAlbumSettings{"Dropped", std::nullopt, "Nick"};
         },
         [](AlbumSettings& f) { return f.album; }, "sqlite error 19 (extended 1811): member refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database. A trigger or a sign-in left over from an earlier case
        // would make a later one fail for the wrong reason.
        exec(dao.conn,
             "drop trigger if exists refuse_caption; drop trigger if exists refuse_cover; "
             "drop trigger if exists refuse_member; update config set user_id = NULL");
        c.prepare(*this);
        // Taken after prepare, so that the rows and triggers it adds belong to the expected state.
        const auto before = snapshot(dao.conn);
        auto saved = dao.save_album_settings(c.album(*this), c.settings(*this));
        // Must be an ASSERT: error() may not be read from a result that holds a value.
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().text, c.error);
        EXPECT_EQ(snapshot(dao.conn), before);
        EXPECT_THAT(events->take(), IsEmpty());
    }
}

// ---- Archiving --------------------------------------------------------------

TEST_F(Albums, ArchivingErrorsLeaveTheDatabaseAsItWas) {
    // The album has a server group id, but the master album has none in this test. That is what
    // makes the last case fail; the online test further down gives the master album an id and the
    // same call succeeds.
    const auto online = add_album("online", "filesystem", 0, 500);
    struct Case {
        AlbumId album;
        bool archived;
        const char* error;
    };
    const Case cases[] = {
        {0, true, "The master album cannot be archived"},
        {0, false, "The master album cannot be archived"},
        {4242, true, "Album no longer exists"},
        {online, true, "Account archive settings are not ready yet"},
    };
    // One snapshot serves all cases, as each refusal has to leave the database unchanged for the
    // next.
    const auto before = snapshot(dao.conn);
    for (const auto& c : cases) {
        auto result = dao.set_album_archived(c.album, c.archived);
        ASSERT_FALSE(result.has_value()) << c.error;
        EXPECT_EQ(result.error().text, c.error);
    }
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(Albums, ALocalAlbumIsArchivedWithoutEntry) {
    const auto local = add_album("local");
    ASSERT_TRUE(dao.set_album_archived(local, true).has_value());
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));
    EXPECT_EQ(value(dao.conn, fmt::format("select mode from albums where id = {}", local)), "archived");
    // Counts the entries of all albums, so an entry filed under the master album would be noticed
    // too.
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries"), "0");

    // Already archived: success, nothing written, no event.
    const auto before = snapshot(dao.conn);
    ASSERT_TRUE(dao.set_album_archived(local, true).has_value());
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(Albums, AnOnlineAlbumsArchiveStateGoesToTheMasterJournal) {
    // The archive state of an online album is recorded in the master album's journal, which
    // requires the master album to have a server group id itself.
    exec(dao.conn, "update albums set web_id = 1 where id = 0");
    const auto online = add_album("online", "filesystem", 0, 500);
    ASSERT_TRUE(dao.set_album_archived(online, true).has_value());
    ASSERT_TRUE(dao.set_album_archived(online, false).has_value());
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_list_changed"));
    EXPECT_EQ(value(dao.conn, fmt::format("select mode from albums where id = {}", online)), "filesystem");
    // The entries name the album by its server group id 500, not by its local id. Both changes are
    // kept in order, although the second cancels the first.
    EXPECT_THAT(local_journal(dao.conn, 0), ElementsAre(GroupCommand{GroupCommand::SetAlbumArchived{500, true}},
                                                        GroupCommand{GroupCommand::SetAlbumArchived{500, false}}));
    EXPECT_THAT(local_journal(dao.conn, online), IsEmpty());
}

// ---- Cover key, identity and encryption ------------------------------------

TEST_F(Albums, ThumbnailKeyIsTheCoverFilesKey) {
    const auto album = add_album("a");
    // No cover and no such album both count as success with an empty value, so a caller cannot
    // tell the two apart from this result.
    EXPECT_EQ(dao.get_album_thumbnail_key(album).value(), std::nullopt);
    EXPECT_EQ(dao.get_album_thumbnail_key(999).value(), std::nullopt);
    const auto [file_id, album_file_id] = add_photo(album, 0xab);
    // has_cover_photo is not set here, yet the key is found: the lookup follows the cover column.
    exec(dao.conn, fmt::format("update albums set cover_album_file_id = {} where id = {}", album_file_id, album));
    Checksum expected;
    // add_photo built the key from 62 zero digits and ab, so only the last byte has to be set.
    expected.bytes.back() = 0xab;
    EXPECT_EQ(dao.get_album_thumbnail_key(album).value(), expected);
}

TEST_F(Albums, JoiningWritesOneJoinEntryThenCreatesOrReactivates) {
    const auto id = dao.join_album("Joined", 900, secret_of(3), true, true).value();
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));
    // The join is recorded in the journal of the master album, id 0, with the group's id and its
    // secret.
    EXPECT_THAT(local_journal(dao.conn, 0), ElementsAre(GroupCommand{GroupCommand::JoinAlbum{900, secret_of(3)}}));
    auto row = dao.get_album(id).value();
    // Two layers: value() gives the result of the read, and the optional inside it tells whether
    // the row exists. The checks below dereference it, so the test has to stop here if it is
    // empty.
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->caption, "Joined");
    EXPECT_EQ(row->web_id, 900);
    EXPECT_EQ(row->secret, secret_of(3));
    EXPECT_TRUE(row->has_cover_photo);
    EXPECT_TRUE(row->is_encrypted);
    EXPECT_EQ(row->mode, AlbumMode::Filesystem);
    EXPECT_EQ(value(dao.conn, fmt::format("select join_time = last_activity from albums where id = {}", id)), "1");
}

TEST_F(Albums, JoiningAKnownAlbumReactivatesItWithoutEntry) {
    const auto archived = add_album("Archived", "archived", 0, 901);
    events->take();
    // The server group id identifies the album. The existing id comes back, the archived album
    // becomes active again, and the passed caption is dropped in favour of the stored one.
    EXPECT_EQ(dao.join_album("Recovering...", 901, std::nullopt, false, false).value(), archived);
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));
    EXPECT_EQ(value(dao.conn, fmt::format("select caption, mode from albums where id = {}", archived)),
              "Archived|filesystem");
    EXPECT_THAT(local_journal(dao.conn, 0), IsEmpty());
    EXPECT_EQ(value(dao.conn, "select count(*) from members"), "0");
}

TEST_F(Albums, JoiningWithoutSecretStoresANullSecret) {
    // The id is not needed, but value() throws if the join failed, which fails the test.
    dao.join_album("No secret", 902, std::nullopt, false, false).value();
    EXPECT_THAT(local_journal(dao.conn, 0), ElementsAre(GroupCommand{GroupCommand::JoinAlbum{902, std::nullopt}}));
    // Looks at the stored JSON itself: a missing secret is written as an explicit null, not left
    // out.
    EXPECT_THAT(
        rows(dao.conn, "select content from journal_entries"),
        ElementsAre(::testing::HasSubstr(R"("command":{"type":"JoinAlbum","album_id":902,"album_secret":null})")));
}

TEST_F(Albums, JoiningANewAlbumGivesItTheDefaultNickname) {
    sign_in(42);
    exec(dao.conn, "update config set global_nickname = 'Nick'");
    // A fixed time lets the stored milliseconds be compared exactly. common::join_album takes the
    // time as an argument, which dao.join_album does not.
    const Timestamp join_time = Timestamp::from_millis(123'456);
    const auto id = common::join_album(dao.conn, dao.sink, "New", 903, std::nullopt, true, false, join_time).value();
    // The nickname goes to the new album's own journal, unlike the join entry, which belongs to
    // the master album.
    EXPECT_THAT(local_journal(dao.conn, id), ElementsAre(GroupCommand{GroupCommand::SetNickname{42, "Nick"}}));
    EXPECT_EQ(value(dao.conn, fmt::format("select nickname from members where album_id = {}", id)), "Nick");
    EXPECT_EQ(value(dao.conn, fmt::format("select join_time, last_activity from albums where id = {}", id)),
              "123456|123456");
}

TEST_F(Albums, JoinsOfOneGroupAtOnceGiveOneAlbum) {
    constexpr int rounds = 20;
    constexpr int threads = 4;
    for (int round = 0; round < rounds; ++round) {
        // A fresh group id for each round, so that every round starts without an album for it and
        // the race happens again.
        const std::int64_t web_id = 1000 + round;
        std::barrier start(threads);
        // Sized in advance so that each thread writes only its own element and no lock is needed.
        std::vector<AlbumId> ids(threads);
        std::vector<std::thread> joining;
        for (int t = 0; t < threads; ++t) {
            // t is copied because the loop changes it while the threads run. The rest is captured
            // by reference and stays alive until the joins at the end of the round.
            joining.emplace_back([&, t] {
                auto mine = dao.clone();
                start.arrive_and_wait();
                // Even threads go through the Dao and odd ones call the common function directly,
                // so the two ways of joining also race against each other.
                ids[t] = t % 2 == 0 ? mine.join_album("Race", web_id, std::nullopt, false, false).value()
                                    : common::join_album(mine.conn, mine.sink, "Race", web_id, std::nullopt, false,
                                                         false, Timestamp{}).value();
            });
        }
        // All threads must have finished before ids is read.
        for (auto& t : joining) t.join();
        // One thread creates the album and the others must find it: all four get the same id, and
        // the count below confirms a single row.
        EXPECT_THAT(ids, ::testing::Each(ids.front()));
        EXPECT_EQ(value(dao.conn, fmt::format("select count(*) from albums where web_id = {}", web_id)), "1");
    }
}

TEST_F(Albums, WebIdIsRecordedWithItsJoinEntry) {
    const auto local = add_album("local");
    // Replaces the zero secret from add_album with 32 bytes of 0xaa, so that the entry can be seen
    // to carry this album's stored secret.
    exec(dao.conn, fmt::format("update albums set secret = x'{}' where id = {}", std::string(64, 'a'), local));
    ASSERT_TRUE(dao.set_album_web_id(local, 700).has_value());
    EXPECT_EQ(value(dao.conn, fmt::format("select web_id from albums where id = {}", local)), "700");
    EXPECT_THAT(local_journal(dao.conn, 0), ElementsAre(GroupCommand{GroupCommand::JoinAlbum{700, secret_of(0xaa)}}));
    // Unlike joining, recording the id raises no event.
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(Albums, WebIdOfAVanishedAlbumOrOfAnotherAlbumIsRefused) {
    const auto holder = add_album("holder", "filesystem", 0, 700);
    const auto local = add_album("local");
    const auto before = snapshot(dao.conn);
    auto gone = dao.set_album_web_id(4242, 701);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(to_text(gone.error()), "Album no longer exists");
    // The album exists and has no id yet; it is refused only because holder already has 700.
    auto taken = dao.set_album_web_id(local, 700);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(to_text(taken.error()), "This server group already belongs to another album");
    EXPECT_EQ(snapshot(dao.conn), before);
    // Setting the id an album already has is no conflict.
    EXPECT_TRUE(dao.set_album_web_id(holder, 700).has_value());
}

TEST_F(Albums, EnablingEncryptionAlwaysAppendsItsEntry) {
    const auto album = add_album("a");
    EXPECT_TRUE(dao.enable_client_side_encryption(album));
    // The album is already encrypted, so the flag stays 1, but a second entry is written all the
    // same.
    EXPECT_TRUE(dao.enable_client_side_encryption(album));
    EXPECT_EQ(value(dao.conn, fmt::format("select is_encrypted from albums where id = {}", album)), "1");
    EXPECT_THAT(local_journal(dao.conn, album), ElementsAre(GroupCommand{GroupCommand::EnableClientSideEncryption{}},
                                                            GroupCommand{GroupCommand::EnableClientSideEncryption{}}));
    EXPECT_THAT(events->take(), IsEmpty());
    // Encrypting an album does not touch the account-wide setting, which is read from config.
    EXPECT_EQ(dao.has_client_side_encryption_configured(), false);
    exec(dao.conn, "update config set has_client_side_encryption_configured = 1");
    EXPECT_EQ(dao.has_client_side_encryption_configured(), true);
}

TEST_F(Albums, GetAlbumReadsTheRowOrNone) {
    // A missing album is a successful read with an empty value, not an error.
    EXPECT_EQ(dao.get_album(4242).value(), std::nullopt);
    // The master album is present without any setup, under id 0 and without a server group id.
    auto master = dao.get_album(0).value();
    ASSERT_TRUE(master.has_value());
    EXPECT_EQ(master->mode, AlbumMode::Master);
    EXPECT_EQ(master->web_id, std::nullopt);
}

}  // namespace
}  // namespace vantro_core::db::front_dao
