/*
 * Checks that the counters SyncCountsWatch returns equal those of a direct query, while it runs
 * that query no more often than it has to. Two tests drive the watch by hand: they change the
 * database or advance the manual clock, read, and use counts_made() to tell a kept answer from a
 * new count. The last test runs the whole sync loop and uses the clock's sleep callback both to
 * compare the last reported event with a fresh count and to make the next change, so checks and
 * changes alternate on one thread.
 */
#include "core/sync/engine/sync_counts_watch.hpp"

#include "core/db/queries/sync_counts.hpp"
#include "core/sync/engine/sync_loop.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/manual_sync_clock.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/sql_faults.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vantro_core::sync {
namespace {

using namespace std::chrono_literals;
using vantro_test::ManualSyncClock;
using vantro_test::db::DaoFixture;
using vantro_test::db::exec;

// An online album (1) holding file 1, whose original piece 0 is missing, and
// a download ticket of the album covering that piece until `expires_at`.
std::string covered_missing_piece_sql(Timestamp expires_at) {
    // Doubled braces come out of fmt as single ones; the one real placeholder is the expiry. The
    // ticket names the piece by the file's web_content_fingerprint written with hyphens, then a
    // colon and the piece index, so the two literals have to change together.
    return fmt::format(R"sql(
        insert into albums (id, caption, last_opened, web_id, sync_cursor, mode) values (1, 'one', 0, 100, 0, 'filesystem');
        insert into files (id, key, web_content_fingerprint, piece_counts) values
          (1, zeroblob(32), x'00000000000000000000000000000001', '{{}}');
        insert into album_files (id, file_id, album_id, meta) values (1, 1, 1, '{{"original_file_name":"a.jpg"}}');
        insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count)
          values (1, 'original', 0, 0, 0);
        insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type)
          values (1, 1, 'https://t/1', '00000000-0000-0000-0000-000000000001:0', 'original', {}, 'download');
    )sql",
                       expires_at.millis());
}

Timestamp later(const Timestamp& t, std::chrono::milliseconds by) { return Timestamp::from_millis(t.millis() + by.count()); }

TEST(SyncCountsWatch, CountsAgainOnlyWhenSomethingTheCountersDependOnMoved) {
    DaoFixture db;
    ManualSyncClock clock;
    SyncCountsWatch watch;
    // A failed read is recorded as a test failure and then yields zero counters, so the lambda
    // never takes the value of an error.
    auto read = [&](bool rate_limited = false) {
        auto counts = watch.read(db.dao.conn, clock, rate_limited);
        EXPECT_TRUE(counts.has_value());
        return counts.value_or(SyncCounts{});
    };
    // Queries past the watch, so it gives the reference value without raising counts_made().
    auto fresh = [&] { return vantro_test::read_ok(db::common::get_sync_counts(db.dao.conn, clock.now_utc())); };

    EXPECT_EQ(read(), SyncCounts{});
    EXPECT_EQ(watch.counts_made(), 1u);
    EXPECT_EQ(read(), SyncCounts{});
    EXPECT_EQ(watch.counts_made(), 1u) << "nothing changed";

    exec(db.dao.conn, "insert into pending_files (album_id, path) values (0, '/a.jpg')");
    EXPECT_EQ(read(), fresh());
    // The second read since the insert: counts_made() goes from 1 to 2 over both, so this one is
    // served from what the watch kept.
    EXPECT_EQ(read().pending_files, 1u);
    EXPECT_EQ(watch.counts_made(), 2u) << "a change through the shared connection";

    // A separate connection to the same database file stands for a writer whose changes do not
    // pass through the connection that the watch reads on.
    auto second = db::SharedConnection::open(db.dir / "vantro.db");
    ASSERT_TRUE(second.has_value());
    exec(*second, "insert into pending_files (album_id, path) values (0, '/b.jpg')");
    EXPECT_EQ(read().pending_files, 2u);
    EXPECT_EQ(watch.counts_made(), 3u) << "a change through another connection";

    // Working back to back: at most one count a second, however much changes.
    exec(db.dao.conn, "delete from pending_files");
    // With rate_limited set, the watch may answer with an outdated value: the row is gone, but the
    // clock has not moved since the last count, so the answer is still 2.
    EXPECT_EQ(read(true).pending_files, 2u);
    EXPECT_EQ(watch.counts_made(), 3u);
    // Advances by exactly the interval, which pins the boundary: a recount is allowed once the
    // elapsed time equals it.
    clock.advance(SyncCountsWatch::busy_recount_interval);
    EXPECT_EQ(read(true).pending_files, 0u);
    EXPECT_EQ(watch.counts_made(), 4u);

    // Expiry of the earliest live download ticket.
    exec(db.dao.conn, covered_missing_piece_sql(later(clock.now_utc(), 10s)));
    // The live ticket puts the missing piece under planned for download, the second counter; after
    // expiry it moves to the third, waiting for a peer.
    EXPECT_EQ(read(), (SyncCounts{0, 1, 0, 0}));
    EXPECT_EQ(watch.counts_made(), 5u);
    clock.advance(9s);
    EXPECT_EQ(read(), (SyncCounts{0, 1, 0, 0}));
    EXPECT_EQ(watch.counts_made(), 5u) << "the ticket is still live";
    clock.advance(1s);  // expiry equal to now: no longer live
    // No row changed since the last count, so time alone has to trigger this one. A watch that
    // looked just at database changes would still answer with the second counter at 1.
    EXPECT_EQ(read(), (SyncCounts{0, 0, 1, 0}));
    EXPECT_EQ(read(), fresh());
    EXPECT_EQ(watch.counts_made(), 6u);
}

TEST(SyncCountsWatch, AFailedReadKeepsNothing) {
    DaoFixture db;
    ManualSyncClock clock;
    SyncCountsWatch watch;
    // Gives the watch a good result to keep, so that the failing read below has something it could
    // wrongly fall back on.
    ASSERT_TRUE(watch.read(db.dao.conn, clock, false).has_value());
    {
        vantro_test::db::RefusedStatements refused(db.dao.conn, [](int action, std::string_view table, std::string_view) {
            return action == SQLITE_READ && table == "pending_files";
        });
        // The insert goes through because the refusal covers reading the table, not writing to it.
        // The watch now has a change to notice and a query that cannot run.
        exec(db.dao.conn, "insert into pending_files (album_id, path) values (0, '/a.jpg')");
        EXPECT_FALSE(watch.read(db.dao.conn, clock, false).has_value());
    }
    // Nothing has changed since the failed read. Had that read marked the insert as already seen,
    // this one would return the old count of 0.
    auto counts = watch.read(db.dao.conn, clock, false);
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->pending_files, 1u);
}

// The loop over a step that takes one pending file per pass, with changes
// made between passes: whenever the engine pauses, the counters it reported
// last are those a fresh count gives.
StepResult take_pending_file(StepContext& context) {
    auto locked = context.dao.conn.lock();
    // On an empty table min(id) is null, which equals no id, so no row is deleted and the step
    // reports itself idle.
    auto changed = locked->execute("delete from pending_files where id = (select min(id) from pending_files)");
    if (!changed) return std::unexpected(PassError(changed.error()));
    return *changed > 0;
}
constexpr std::array<Step, 1> take_step{{{"prepare_file", &take_pending_file}}};

TEST(SyncCountsWatch, ReportedCountersMatchAFreshCountAtEveryPause) {
    DaoFixture db;
    ManualSyncClock clock;
    StopSignal stop;
    // Needed to build the step context; the step of this test makes no request.
    client::Client client{"http://127.0.0.1:9/", std::vector<std::uint8_t>(32, 7)};
    auto second = db::SharedConnection::open(db.dir / "vantro.db");
    ASSERT_TRUE(second.has_value());
    auto add_files = [](const db::SharedConnection& c, int n) {
        for (int i = 0; i < n; ++i) exec(c, "insert into pending_files (album_id, path) values (0, '/x.jpg')");
    };
    // Each is done at one pause, in order; the run stops after the last.
    const std::vector<std::function<void()>> between_passes = {
        [&] { add_files(db.dao.conn, 3); },  // three passes of work back to back
        [&] { add_files(*second, 2); },      // another connection
        [&] { exec(*second, covered_missing_piece_sql(later(clock.now_utc(), 2s))); },
        [&] {},  // the ticket expires while the engine idles
        [&] {},
        [&] {},
        [&] {
            // This entry runs four idle pauses of 500 ms after the ticket was written with 2 s to
            // live, so the expiry has been observed before the ticket is removed.
            exec(db.dao.conn, "delete from transfer_tickets");
            add_files(db.dao.conn, 1);
        },
        [&] {},
    };
    std::size_t pause = 0;
    std::vector<std::string> checked;
    clock.on_sleep = [&](ManualSyncClock::Duration) {
        const auto fresh = vantro_test::read_ok(db::common::get_sync_counts(db.dao.conn, clock.now_utc()));
        // An event is sent just when the counters differ from the last ones sent, so the newest
        // event may stem from an earlier pause and still has to match.
        const auto reported = db.events->events();
        const std::string want = fmt::format("sync_counts_changed({},{},{},{})", fresh.planned_for_upload,
                                             fresh.planned_for_download, fresh.waiting_for_peer, fresh.pending_files);
        EXPECT_FALSE(reported.empty());
        if (!reported.empty()) {
            EXPECT_EQ(reported.back(), want) << "at pause " << pause;
        }
        checked.push_back(want);
        // Returning false makes sleep_until fail, which ends the loop; the stop signal is not
        // raised in this test.
        if (pause == between_passes.size()) return false;
        // The change comes after the comparison, so the next cycle has to pick it up before the
        // next pause checks it.
        between_passes[pause++]();
        return true;
    };
    run_sync_loop(db.dao, client, clock, stop, take_step);
    // Shows that the loop did not return before all the changes were made.
    EXPECT_EQ(pause, between_passes.size());
    // The run went through the states it was built for.
    EXPECT_NE(std::find(checked.begin(), checked.end(), "sync_counts_changed(0,1,0,0)"), checked.end());
    EXPECT_NE(std::find(checked.begin(), checked.end(), "sync_counts_changed(0,0,1,0)"), checked.end());
}

}  // namespace
}  // namespace vantro_core::sync
