/*
 * Checks the journal functions and the nickname functions that write journal entries, by calling
 * them under the lock and reading the tables and the captured log afterwards. The fixture's album
 * 1 starts with activity 5000, a mark that shows whether a command moved it. Refused writes are
 * tested from both sides: the error comes back to the caller, and nothing is logged in its place.
 * The nickname tests build on the same fixture with two more albums and a signed-in user.
 */
#include "core/db/queries/journal.hpp"

#include "core/db/queries/members.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/sql_faults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

namespace vantro_core::db::common {
namespace {

using command::GroupCommand;
using command::GroupCommandLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantro_test::db::exec;
using vantro_test::db::local_journal;
using vantro_test::db::rows;
using vantro_test::db::value;

// Ignored errors are logged under this target, the module's own lines under the next one. Keeping
// them apart lets a test say which of the two must stay silent.
constexpr std::string_view sink_target = "vantro_core::sink_log";
constexpr std::string_view common_target = "vantro_core::db::common";

// A fixed time makes the stored activity and the JSON text predictable, which new_local_log with
// its current time cannot do.
GroupCommandLog log_at(std::int64_t millis, GroupCommand command) {
    return GroupCommandLog{Timestamp::from_millis(millis), std::move(command), std::nullopt};
}

struct JournalFunctions : vantro_test::db::DaoFixture, ::testing::Test {
    vantro_test::LogCapture log;

    // Activity 5000 lets a test try times on both sides of it. Album 2 serves as the other album,
    // whose entries must not influence album 1.
    void SetUp() override {
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, sync_cursor, mode, last_activity)
            values (1, 'one', 0, 0, 'filesystem', 5000), (2, 'two', 0, 0, 'archived', 0);
        )sql");
    }
};

TEST_F(JournalFunctions, LastActivityFollowsThePhotoCommands) {
    struct Case {
        GroupCommand command;
        std::int64_t time;
        bool answer;
        const char* last_activity;
    };
    // The cases share one row and run in order without a reset, so a time has to be judged against
    // what the case before left: 6000 must beat 5000, then 7000 must beat 6000. The first two
    // carry the late time 9000, which would show if their commands counted.
    const Case cases[] = {
        {GroupCommand{GroupCommand::SetTitle{"x"}}, 9000, false, "5000"},
        {GroupCommand{GroupCommand::SetNickname{1, "n"}}, 9000, false, "5000"},
        {GroupCommand{GroupCommand::SetFileLocal{3}}, 4000, true, "5000"},  // older: kept
        {GroupCommand{GroupCommand::SetFileLocal{3}}, 6000, true, "6000"},
        {GroupCommand{GroupCommand::EditFile{WebContentFingerprint{}, 4}}, 7000, true, "7000"},
    };
    for (const auto& c : cases) {
        {
            // An expected compares equal to a plain value just when it holds that value, so an
            // error fails this check too.
            auto locked = dao.conn.lock();
            EXPECT_EQ(bump_album_last_activity(*locked, 1, log_at(c.time, c.command)), c.answer);
        }
        EXPECT_EQ(value(dao.conn, "select last_activity from albums where id = 1"), c.last_activity);
    }
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(JournalFunctions, AppendWritesALocalEntryAndBumpsActivity) {
    {
        auto locked = dao.conn.lock();
        EXPECT_TRUE(append_journal_entry(*locked, 1, log_at(8000, GroupCommand{GroupCommand::SetFileLocal{12}})));
        // This title carries the current time, far above 8000. The activity check below stays at
        // 8000 only because a title does not count.
        EXPECT_TRUE(append_journal_entry(*locked, 1, new_local_log(GroupCommand{GroupCommand::SetTitle{"t"}})));
    }
    EXPECT_THAT(local_journal(dao.conn, 1),
                ElementsAre(GroupCommand{GroupCommand::SetFileLocal{12}}, GroupCommand{GroupCommand::SetTitle{"t"}}));
    // Pins the exact stored text: 8000 milliseconds become second 08, written with the offset
    // +00:00, and the absent author is an explicit null.
    EXPECT_EQ(
        value(dao.conn, "select content from journal_entries order by id limit 1"),
        R"({"time":"1970-01-01T00:00:08+00:00","command":{"type":"SetFileLocal","album_file_id":12},"author":null})");
    EXPECT_EQ(value(dao.conn, "select last_activity from albums where id = 1"), "8000");
    EXPECT_THAT(log.lines(), IsEmpty());
}

// The caller's transaction decides: a refused entry is given, never only
// logged, so that nothing is committed as if it had been written.
TEST_F(JournalFunctions, AppendToAMissingAlbumGivesTheError) {
    // One command that would bump the activity and one that would not: both must fail at the
    // insert, before that difference matters.
    for (const GroupCommand& command :
         {GroupCommand{GroupCommand::SetFileLocal{12}}, GroupCommand{GroupCommand::SetTitle{"t"}}}) {
        auto locked = dao.conn.lock();
        auto appended = append_journal_entry(*locked, 77, log_at(8000, command));
        ASSERT_FALSE(appended.has_value());
        // The extended code names the foreign key, whereas the primary code would be the same for
        // other broken constraints.
        EXPECT_EQ(appended.error().extended_code, SQLITE_CONSTRAINT_FOREIGNKEY);
    }
    // A bump for an album without a row would log an ignored error, so the silence shows that the
    // bump was not reached.
    EXPECT_THAT(log.messages(sink_target), IsEmpty());
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries"), "0");
}

// In after, a row reads "index|status"; those ending in leeched are the ones the call is expected
// to write, and the test derives the expected log line from them.
struct LeechingCase {
    const char* name;
    std::vector<std::int64_t> known;  // indexes stored before
    std::int32_t server_count;
    std::vector<std::string> after;  // indexes of album 1 afterwards, with their status
};

TEST_F(JournalFunctions, PlaceholdersFillTheIndexesAboveTheHighestKnown) {
    // The first case leaves indexes 2 and 3 missing, since the run starts above the highest known
    // index, 4. In the second, a count of 5 means indexes 0 to 4, so nothing is left to add. A
    // negative count behaves like zero.
    const LeechingCase cases[] = {
        {"above 4 up to 7", {0, 1, 4}, 7, {"0|executed", "1|executed", "4|executed", "5|leeched", "6|leeched"}},
        {"count not above the known", {0, 1, 4}, 5, {"0|executed", "1|executed", "4|executed"}},
        {"no indexed entry", {}, 3, {"0|leeched", "1|leeched", "2|leeched"}},
        {"zero", {}, 0, {}},
        {"negative", {}, -4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears both albums, including the foreign entry of the previous turn.
        exec(dao.conn, "delete from journal_entries");
        for (auto index : c.known) {
            // The content is not NULL, so the later count of rows without content finds the
            // placeholders and not these entries.
            exec(dao.conn, "insert into journal_entries (album_id, journal_index, content, status) values (1, " +
                               std::to_string(index) + ", '{}', 'executed')");
        }
        // An entry of another album never counts.
        exec(dao.conn, "insert into journal_entries (album_id, journal_index, status) values (2, 40, 'leeched')");
        log.clear();
        {
            auto locked = dao.conn.lock();
            insert_leeching_entries(*locked, 1, c.server_count);
        }
        EXPECT_EQ(rows(dao.conn,
                       "select journal_index, status from journal_entries where album_id = 1 "
                       "order by journal_index"),
                  c.after);
        // Cuts the index out of the expected rows, "5|leeched" giving "5"; the first and last of
        // these are the bounds the log line must name.
        std::vector<std::string> written;
        for (const auto& row : c.after) {
            if (row.ends_with("leeched")) written.push_back(row.substr(0, row.find('|')));
        }
        // One line for the run, however many it writes.
        std::vector<std::string> expected_lines;
        // A run that writes nothing must log nothing, so the expected list stays empty.
        if (!written.empty()) {
            expected_lines.push_back(fmt::format("Inserting {} leeching journal entries of album 1, indexes {} to {}",
                                                 written.size(), written.front(), written.back()));
        }
        EXPECT_EQ(log.messages(common_target), expected_lines);
        EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries where content is null and album_id = 1"),
                  std::to_string(written.size()));
    }
}

TEST_F(JournalFunctions, AHugeServerCountIsWrittenInBoundedSteps) {
    {
        // In one transaction, as the sync steps call it, so the test stays quick.
        auto locked = dao.conn.lock();
        // Declared after the lock and therefore destroyed before it, so the transaction ends while
        // the connection is still locked.
        auto tx = Transaction::begin(*locked);
        ASSERT_TRUE(tx.has_value());
        // The largest 32-bit count would ask for over two billion rows; the bound stops the run at
        // index 9999.
        insert_leeching_entries(*locked, 1, std::numeric_limits<std::int32_t>::max());
        ASSERT_TRUE(tx->commit().has_value());
    }
    EXPECT_EQ(value(dao.conn, "select count(*), min(journal_index), max(journal_index) from journal_entries"),
              fmt::format("{}|0|{}", max_leeching_entries_per_call, max_leeching_entries_per_call - 1));
    EXPECT_THAT(log.messages(common_target),
                ElementsAre(fmt::format("Inserting {} leeching journal entries of album 1, indexes 0 to {}",
                                        max_leeching_entries_per_call, max_leeching_entries_per_call - 1)));

    // The next call goes on where this one stopped, and tells whether it reached the count.
    log.clear();
    {
        auto locked = dao.conn.lock();
        // The highest index is now 9999, so the run starts at 10000 and writes 10000 and 10001 for
        // a count of 10002. That is within the bound, hence the answer true.
        EXPECT_EQ(try_insert_leeching_entries(*locked, 1, max_leeching_entries_per_call + 2), true);
    }
    EXPECT_EQ(value(dao.conn, "select count(*), max(journal_index) from journal_entries"),
              fmt::format("{}|{}", max_leeching_entries_per_call + 2, max_leeching_entries_per_call + 1));
    EXPECT_EQ(log.messages(common_target).size(), 1u);
}

// The polling task must outlive a database that refuses its placeholders.
TEST_F(JournalFunctions, TheTryFormGivesAFailedPlaceholderInsertBack) {
    // Index 0 is stored already, so a count of 3 leaves 1 and 2 to write.
    exec(dao.conn, "insert into journal_entries (album_id, journal_index, content, status) values (1, 0, '{}', 'executed')");
    {
        // Refuses inserts into this one table while it lives, so the read of the highest index
        // still succeeds and the failure comes from the placeholder insert. Being declared before
        // the lock, it is destroyed after the lock is released.
        vantro_test::db::RefusedStatements refused(dao.conn, vantro_test::db::RefusedStatements::insert("journal_entries"));
        auto locked = dao.conn.lock();
        auto inserted = try_insert_leeching_entries(*locked, 1, 3);
        ASSERT_FALSE(inserted.has_value());
        EXPECT_EQ(inserted.error().code, SQLITE_AUTH);
    }
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries"), "1");
    {
        auto locked = dao.conn.lock();
        // The same call with the refusal lifted: the failed attempt left nothing behind that
        // hinders a second one.
        EXPECT_EQ(try_insert_leeching_entries(*locked, 1, 3), true);
    }
    EXPECT_EQ(rows(dao.conn, "select journal_index, status from journal_entries order by journal_index"),
              (std::vector<std::string>{"0|executed", "1|leeched", "2|leeched"}));
}

using JournalFunctionsDeathTest = JournalFunctions;

TEST_F(JournalFunctionsDeathTest, AStoredIndexBeyondThe32BitRangeStops) {
    // The value is 2 to the power 32. Cut down to 32 bits it would become 0 and pass for an
    // ordinary index, so the read has to check the range.
    exec(dao.conn, "insert into journal_entries (album_id, journal_index, status) values (1, 4294967296, 'leeched')");
    EXPECT_DEATH(
        {
            auto locked = dao.conn.lock();
            insert_leeching_entries(*locked, 1, 3);
        },
        "out of range");
}

// ---- Members and nicknames --------------------------------------------------

struct Nicknames : JournalFunctions {
    // With the two albums of the base fixture and the master album 0 this makes albums 0 to 4, the
    // set that the lists of changed albums are drawn from.
    void SetUp() override {
        JournalFunctions::SetUp();
        exec(dao.conn,
             "insert into albums (id, caption, last_opened, sync_cursor, mode) values "
             "(3, 'three', 0, 0, 'filesystem'), (4, 'four', 0, 0, 'filesystem')");
    }
    std::vector<std::string> members() {
        return rows(dao.conn, "select album_id, user_id, nickname from members order by album_id, user_id");
    }
};

TEST_F(Nicknames, MemberNicknameIsInsertedOrReplaced) {
    {
        auto locked = dao.conn.lock();
        EXPECT_TRUE(set_member_nickname(*locked, 1, 42, "Ann").has_value());
        EXPECT_TRUE(set_member_nickname(*locked, 1, 43, "Bob").has_value());
        // The same album and user as the first call, so the row is replaced; user 43 of the same
        // album must keep "Bob".
        EXPECT_TRUE(set_member_nickname(*locked, 1, 42, "Annie").has_value());
        // The failed statement affects nothing but itself: the rows written before it under the
        // same lock are still there below.
        auto nowhere = set_member_nickname(*locked, 99, 42, "nowhere");  // no such album
        ASSERT_FALSE(nowhere.has_value());
        EXPECT_EQ(nowhere.error().extended_code, SQLITE_CONSTRAINT_FOREIGNKEY);
    }
    EXPECT_THAT(members(), ElementsAre("1|42|Annie", "1|43|Bob"));
    EXPECT_THAT(log.messages(sink_target), IsEmpty());
}

TEST_F(Nicknames, GlobalNicknameRelabelsTheAlbumsThatCarryNoneOrThePreviousOne) {
    sign_in(42);
    // Sets one situation per album: 1 carries the old default, 2 a row without nickname, 3 a name
    // of the user's own, and 4 no row of the user. User 50 has the text 'A' in album 3, which must
    // not be mistaken for the signed-in user's old default.
    exec(dao.conn, R"sql(
        update config set global_nickname = 'A';
        insert into members (album_id, user_id, nickname) values
            (1, 42, 'A'), (2, 42, NULL), (3, 42, 'Chosen'), (3, 50, 'A'), (4, 50, NULL);
    )sql");
    std::vector<AlbumId> albums;
    {
        auto locked = dao.conn.lock();
        auto changed = set_global_nickname(*locked, "B");
        ASSERT_TRUE(changed.has_value());
        albums = *changed;
    }
    // Album 0 and 4 have no member row of the user, 2 no nickname, 1 the old one.
    EXPECT_THAT(albums, ElementsAre(0, 1, 2, 4));
    EXPECT_EQ(value(dao.conn, "select global_nickname from config"), "B");
    // Missing rows are created, as for albums 0 and 4, while both rows of user 50 stay as they
    // were.
    EXPECT_THAT(members(), ElementsAre("0|42|B", "1|42|B", "2|42|B", "3|42|Chosen", "3|50|A", "4|42|B", "4|50|NULL"));

    // The same text again writes nothing.
    auto locked = dao.conn.lock();
    auto again = set_global_nickname(*locked, "B");
    ASSERT_TRUE(again.has_value());
    EXPECT_THAT(*again, IsEmpty());
}

TEST_F(Nicknames, AFirstGlobalNicknameReachesEveryAlbumWithoutOne) {
    sign_in(42);
    // No global nickname was set before, so there is no old default to match: albums qualify by
    // having no nickname, and album 3 is left out.
    exec(dao.conn, "insert into members (album_id, user_id, nickname) values (3, 42, 'Chosen')");
    auto locked = dao.conn.lock();
    auto changed = set_global_nickname(*locked, "First");
    ASSERT_TRUE(changed.has_value());
    EXPECT_THAT(*changed, ElementsAre(0, 1, 2, 4));
}

TEST_F(Nicknames, GlobalNicknameNeedsASignedInUser) {
    // Comparing the whole database before and after shows that a refused change leaves no partial
    // write, whichever table it might touch.
    const auto before = vantro_test::db::snapshot(dao.conn);
    {
        auto locked = dao.conn.lock();
        auto changed = set_global_nickname(*locked, "B");
        ASSERT_FALSE(changed.has_value());
        EXPECT_EQ(changed.error().text, "changing the default nickname requires a signed-in user");
    }
    EXPECT_EQ(vantro_test::db::snapshot(dao.conn), before);
}

TEST_F(Nicknames, DefaultNicknameIsAppliedOnceWithItsEntry) {
    sign_in(42);
    // Takes the lock anew for a call and drops it on return, so the checks between the calls can
    // read the tables.
    auto apply = [&](AlbumId album) {
        auto locked = dao.conn.lock();
        EXPECT_TRUE(apply_default_nickname(*locked, album));
    };
    // Without a default there is nothing to apply, and the call still succeeds.
    apply(1);  // no default nickname yet
    EXPECT_THAT(members(), IsEmpty());
    EXPECT_THAT(local_journal(dao.conn, 1), IsEmpty());

    exec(dao.conn,
         "update config set global_nickname = 'Nick'; "
         "insert into members (album_id, user_id, nickname) values (3, 42, NULL), (4, 42, 'Own')");
    // The first call writes the nickname and its entry. The second finds the nickname present and
    // must add no further entry, which the one-element journal below confirms.
    apply(1);
    apply(1);
    // A member row with a NULL nickname counts as having none, so it is filled and gets an entry;
    // album 4 with 'Own' gets neither.
    apply(3);
    apply(4);
    EXPECT_THAT(members(), ElementsAre("1|42|Nick", "3|42|Nick", "4|42|Own"));
    EXPECT_THAT(local_journal(dao.conn, 1), ElementsAre(GroupCommand{GroupCommand::SetNickname{42, "Nick"}}));
    EXPECT_THAT(local_journal(dao.conn, 3), ElementsAre(GroupCommand{GroupCommand::SetNickname{42, "Nick"}}));
    EXPECT_THAT(local_journal(dao.conn, 4), IsEmpty());
    // The nickname entry does not move the album's activity, which keeps the fixture's value.
    EXPECT_EQ(value(dao.conn, "select last_activity from albums where id = 1"), "5000");
}

TEST_F(Nicknames, DefaultNicknameWithoutUserWritesNothing) {
    exec(dao.conn, "update config set global_nickname = 'Nick'");
    const auto before = vantro_test::db::snapshot(dao.conn);
    {
        auto locked = dao.conn.lock();
        // Unlike set_global_nickname, this call treats a missing user as success: it writes
        // nothing and leaves one log line as the trace.
        EXPECT_TRUE(apply_default_nickname(*locked, 1));
    }
    EXPECT_EQ(vantro_test::db::snapshot(dao.conn), before);
    EXPECT_THAT(log.messages(common_target),
                ElementsAre("setting a nickname requires a signed-in user: album 1 keeps no nickname"));
}

}  // namespace
}  // namespace vantro_core::db::common
