/*
 * Checks add_album_file by comparing album rows, journal entries, offers and events after each
 * call. The fixture seeds two albums that differ in cover and last activity, and one file with an
 * incomplete set of piece counts. The tests go through a local add, a repeated add, a replayed add
 * and missing rows. Where nothing may change, a snapshot taken before the call is compared with
 * one taken after it, and the event list must be empty.
 */
#include "core/db/stored_copies/add_album_file.hpp"

#include "core/db/queries/files.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantro_core::db::add_album_file {
namespace {

using command::GroupCommand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::db::exec;
using vantro_test::db::local_journal;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::db::value;

// Albums 1 "Holidays" (no cover) and 2 "Work" (a cover already), and one file
// whose piece counts lack the screen entry.
struct AddAlbumFile : vantro_test::db::DaoFixture, ::testing::Test {
    FileId file;
    const command::FileMeta meta{"IMG_1.jpg", Timestamp{1'700'000'000, 0}, std::nullopt};

    void SetUp() override {
        // The last_activity values are in milliseconds. Album 1's 1000 is early enough for an add
        // at 1800000000 seconds to move it up, while album 2's 9000000000000 is far later than an
        // add at 5 seconds and must stay.
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, sync_cursor, mode, last_activity) values
              (1, 'Holidays', 0, 0, 'filesystem', 1000), (2, 'Work', 0, 0, 'filesystem', 9000000000000);
            update albums set has_cover_photo = 1 where id = 2;
        )sql");
        command::PieceCounts counts;
        // Each count has a use: the missing screen entry tests the fallback to one piece, 3 for
        // the original tests one row per piece, and 4 for the full resolution would show as extra
        // rows if it were offered.
        counts.counts = {{Resolution::Thumbnail, 1}, {Resolution::Full, 4}, {Resolution::Original, 3}};
        // The guard ends with SetUp, which leaves the connection free for add_album_file to lock.
        auto locked = dao.conn.lock();
        file = common::insert_file(*locked, vantro_test::key_of(0x42), std::nullopt, counts);
    }

    std::vector<std::string> offers() {
        return rows(dao.conn,
                    "select album_file_id, resolution, if_recently_requested, piece_index "
                    "from recently_requested_pieces order by id");
    }
};

TEST_F(AddAlbumFile, LocalAddWritesEntriesFirstCoverAndOffers) {
    const Timestamp added{1'800'000'000, 0};
    const auto id = add_album_file(dao, 1, file, meta, std::nullopt, added, true).value();
    ASSERT_TRUE(id.has_value());

    // The added time is stored in milliseconds, so 1800000000 seconds reads back as 1800000000000.
    EXPECT_EQ(value(dao.conn,
                    "select file_id || '|' || album_id || '|' || meta || '|' || "
                    "coalesce(author_id, 'none') || '|' || added_time from album_files"),
              fmt::format("{}|1|{}|none|1800000000000", file.value, meta.to_json_text()));
    EXPECT_THAT(local_journal(dao.conn, 1),
                ElementsAre(GroupCommand{GroupCommand::SetFileLocal{*id}}, GroupCommand{GroupCommand::SetCover{*id}}));
    // Both entries carry the time passed in, not the current time: 1800000000 seconds is
    // 2027-01-15 08:00:00 UTC.
    EXPECT_THAT(rows(dao.conn, "select content from journal_entries where album_id = 1 order by id"),
                ElementsAre(::testing::HasSubstr("\"time\":\"2027-01-15T08:00:00+00:00\""),
                            ::testing::HasSubstr("\"time\":\"2027-01-15T08:00:00+00:00\"")));
    EXPECT_EQ(value(dao.conn, "select cover_album_file_id, has_cover_photo, last_activity from albums where id = 1"),
              fmt::format("{}|1|1800000000000", *id));
    // The screen count is missing: one piece. Full is never offered.
    EXPECT_THAT(offers(), ElementsAre(fmt::format("{}|thumbnail|0|0", *id), fmt::format("{}|screen|0|0", *id),
                                      fmt::format("{}|original|0|0", *id), fmt::format("{}|original|0|1", *id),
                                      fmt::format("{}|original|0|2", *id)));
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_content_changed(1)"));
}

TEST_F(AddAlbumFile, CoverOnlyWhenTheAlbumHasNoneAndTheUserMayChangeIt) {
    // Album 2 has a cover; its last activity is later than the time added.
    const auto second = add_album_file(dao, 2, file, meta, std::nullopt, Timestamp{5, 0}, true).value();
    ASSERT_TRUE(second.has_value());
    // A single entry shows that no SetCover followed. Album 2's cover id is null, so this also
    // pins down that the flag decides and not the id.
    EXPECT_THAT(local_journal(dao.conn, 2), ElementsAre(GroupCommand{GroupCommand::SetFileLocal{*second}}));
    EXPECT_EQ(value(dao.conn, "select coalesce(cover_album_file_id, 'none'), last_activity from albums where id = 2"),
              "none|9000000000000");

    // Album 1 has none, but the user may not change it.
    exec(dao.conn, "insert into album_forbidden_commands (album_id, command_kind) values (1, 'SetCover')");
    // The same file goes into a second album. What must be unique is the pair of file and album,
    // so this makes a new album file and is not taken as a repeat.
    const auto first = add_album_file(dao, 1, file, meta, std::nullopt, Timestamp{5, 0}, true).value();
    ASSERT_TRUE(first.has_value());
    EXPECT_THAT(local_journal(dao.conn, 1), ElementsAre(GroupCommand{GroupCommand::SetFileLocal{*first}}));
    EXPECT_EQ(value(dao.conn, "select coalesce(cover_album_file_id, 'none'), has_cover_photo from albums where id = 1"),
              "none|0");
}

TEST_F(AddAlbumFile, AddingAgainAnswersTheExistingAlbumFileAndWritesNothing) {
    // A replayed add makes the first row, so the album still lacks a cover, entries and offers. If
    // the local repeat below did any of its extra work, the snapshot would show it.
    const auto first = add_album_file(dao, 1, file, meta, 77, Timestamp{10, 0}, false).value();
    ASSERT_TRUE(first.has_value());
    // Drops the event of the first add, so that the last check sees what the repeats raise.
    events->take();
    const auto before = snapshot(dao.conn);

    // Both kinds of add are repeated with another name and time. The equal snapshots then prove
    // that the stored meta, author 77 and time of the first add are not overwritten.
    for (const bool local : {true, false}) {
        const command::FileMeta other{"other.png", std::nullopt, std::nullopt};
        EXPECT_EQ(add_album_file(dao, 1, file, other, std::nullopt, Timestamp{20, 0}, local).value(), first);
    }
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(AddAlbumFile, ReplayedAddWritesTheAlbumFileOnly) {
    // The nanoseconds are kept to the millisecond: 500000000 of them add 500, giving
    // 1800000000500.
    const auto id = add_album_file(dao, 1, file, meta, 77, Timestamp{1'800'000'000, 500'000'000}, false).value();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(value(dao.conn, "select author_id, added_time from album_files"), "77|1800000000500");
    EXPECT_THAT(rows(dao.conn, "select id from journal_entries where album_id = 1"), IsEmpty());
    EXPECT_THAT(offers(), IsEmpty());
    // Album 1 has no cover and no forbidden command, so a local add would have set one. Its last
    // activity stays at 1000 although the added time is much later.
    EXPECT_EQ(value(dao.conn, "select coalesce(cover_album_file_id, 'none'), last_activity from albums where id = 1"),
              "none|1000");
    EXPECT_THAT(events->take(), ElementsAre("album_content_changed(1)"));
}

TEST_F(AddAlbumFile, MissingAlbumOrFileAnswersNoneAndChangesNothing) {
    const auto before = snapshot(dao.conn);
    // The two calls leave by different exits. Album 99 passes the file look-up and fails on the
    // insert's foreign key; the file id one above the sole existing one is already answered by the
    // look-up.
    EXPECT_EQ(add_album_file(dao, 99, file, meta, std::nullopt, Timestamp{1, 0}, true).value(), std::nullopt);
    EXPECT_EQ(add_album_file(dao, 1, FileId{file.value + 1}, meta, std::nullopt, Timestamp{1, 0}, true).value(),
              std::nullopt);
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

}  // namespace
}  // namespace vantro_core::db::add_album_file
