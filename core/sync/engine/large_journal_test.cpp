// A device that joins an album whose journal is far longer than one run of
// placeholders: polling records every index before its cursor moves, and the
// read-journal step then reads every entry.
#include "core/db/queries/journal.hpp"
#include "core/sync/poll_server/poll_server.hpp"
#include "core/sync/read_journal/read_journal.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vantro_core::sync {
namespace {

using vantro_test::db::value;

struct LargeJournal : vantro_test::sync::StepFixture, ::testing::Test {};

TEST_F(LargeJournal, EveryEntryOfAJournalFarAheadIsRecordedAndRead) {
    const auto account = sign_in_with_fake();
    constexpr int ahead = 25'000;
    static_assert(ahead > 2 * db::common::max_leeching_entries_per_call);
    for (int i = 0; i < ahead; ++i) {
        fake.model().append_server_entry(account.master_group_id, {{"type", "SetEcoMode"}, {"value", i % 2 == 0}});
    }
    const auto length = fake.model().journal(account.master_group_id).size();
    ASSERT_GE(length, static_cast<std::size_t>(ahead));

    // However often it polls, the service names the journal's length only
    // once for the cursor it hands out.
    for (int poll = 0; poll < 3; ++poll) (void)poll_server::poll_once(dao.conn, client);
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries where album_id = 0 and status = 'leeched'"),
              std::to_string(length));
    // One line per run of placeholders, not one per entry.
    const auto runs = log.messages("vantro_core::db::common");
    EXPECT_EQ(runs.size(), (length + db::common::max_leeching_entries_per_call - 1) /
                               db::common::max_leeching_entries_per_call);

    int passes = 0;
    for (; passes < 1000; ++passes) {
        const auto result = run(&read_journal::read_journal);
        ASSERT_TRUE(result.has_value());
        if (!*result) break;
    }
    EXPECT_LT(passes, 1000);
    EXPECT_EQ(value(dao.conn, "select count(*), min(journal_index), max(journal_index) from journal_entries "
                              "where album_id = 0 and content is not null and journal_index is not null"),
              fmt::format("{}|0|{}", length, length - 1));
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries where content is null"), "0");
}

}  // namespace
}  // namespace vantro_core::sync
