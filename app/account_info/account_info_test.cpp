/*
 * Drives the refresher one pass at a time against a fake service and checks requests, stored
 * edition, warnings and the next delay. Most tests hand refresher_task a scheduler that merely
 * records jobs, so twelve hours pass in no time: run_next runs the waiting job, and that job
 * records its successor. The last test uses the real runtime instead and therefore has to wait and
 * poll.
 */
#include "app/account_info/account_info.hpp"

#include "tests/fake_service/faults.hpp"
#include "tests/support/busy_database.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using app_lib::SharedStates;
using app_lib::account_info::refresh_period;
using app_lib::account_info::refresher_task;
using vantro_test::Reply;
using vantro_test::Rule;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A scheduler whose jobs the test runs by hand, with the delays asked for.
struct ManualScheduler {
    struct Entry {
        std::chrono::seconds delay;
        std::function<void()> job;
    };
    std::vector<Entry> entries;

    // The returned function keeps a pointer to this object, so the ManualScheduler must stay in
    // place for as long as a refresher may schedule through it.
    app_lib::runtime::Scheduler fn() {
        return [this](std::chrono::seconds delay, std::function<void()> job) {
            entries.push_back({delay, std::move(job)});
        };
    }
    // Runs the one job that waits; false when none does.
    bool run_next() {
        if (entries.empty()) return false;
        // Taken out before it runs, because the job adds its successor to this same vector;
        // growing the vector could otherwise move the function while it executes. It also means
        // that one entry after a pass is the successor, not the job just run.
        auto entry = std::move(entries.front());
        entries.erase(entries.begin());
        entry.job();
        return true;
    }
};

struct Refresher : vantro_test::sync::StepFixture, ::testing::Test {
    std::shared_ptr<SharedStates> states = std::make_shared<SharedStates>(dao.clone(), client);
    ManualScheduler scheduler;

    std::vector<std::string> warnings() const { return log.messages("app_lib::account_info"); }
    // A failed read and an edition that is not stored both come out as nullopt.
    std::optional<std::string> stored_edition() const { return dao.get_edition().value_or(std::nullopt); }
};

TEST_F(Refresher, PassesAtOnceThenTwelveHoursAfterEachAndAsksOnlyWhileRegistered) {
    refresher_task(states, scheduler.fn());
    ASSERT_EQ(scheduler.entries.size(), 1u);
    EXPECT_EQ(scheduler.entries[0].delay, 0s);

    ASSERT_TRUE(scheduler.run_next());  // not registered: no request
    EXPECT_EQ(fake.count("user/account-info"), 0u);
    ASSERT_EQ(scheduler.entries.size(), 1u);
    EXPECT_EQ(scheduler.entries[0].delay, refresh_period);
    EXPECT_EQ(refresh_period, 43'200s);

    // Signing in between passes: the next pass asks, the flag being read afresh.
    const auto account = sign_in_with_fake();
    fake.model().set_edition(account.user_id, "tarnvale");
    ASSERT_TRUE(scheduler.run_next());
    EXPECT_EQ(fake.count("user/account-info"), 1u);
    EXPECT_EQ(stored_edition(), "tarnvale");
    ASSERT_EQ(scheduler.entries.size(), 1u);
    EXPECT_EQ(scheduler.entries[0].delay, refresh_period);

    // An edition withdrawn at the service must clear the stored one, not leave "tarnvale" behind.
    fake.model().set_edition(account.user_id, std::nullopt);
    ASSERT_TRUE(scheduler.run_next());
    EXPECT_EQ(fake.count("user/account-info"), 2u);
    EXPECT_EQ(stored_edition(), std::nullopt);
    EXPECT_THAT(warnings(), IsEmpty());
    EXPECT_TRUE(fake.violations().empty()) << ::testing::PrintToString(fake.violations());
}

// A failed pass says so once and waits the whole period: no earlier retry.
TEST_F(Refresher, AFailedPassLogsOneWarningAndWaitsTheWholePeriod) {
    sign_in_with_fake();
    // Stored beforehand so that a failed pass which cleared or replaced the edition would show.
    ASSERT_TRUE(dao.set_edition("tarnvale"));
    struct Case {
        Rule rule;
        std::string warning;
    };
    std::vector<Case> cases;
    cases.push_back({Rule::get("user/account-info").respond(Reply::bytes(503, "text/plain", "down")),
                     "account info refresh failed: Server error"});
    cases.push_back({Rule::get("user/account-info").respond(Reply::refusal(429, "throttled")),
                     "account info refresh failed: Throttled"});
    // The reply succeeds and is valid JSON, but a bare 5 is not the expected record, so this case
    // fails in parsing rather than in the request.
    cases.push_back({Rule::get("user/account-info").respond(Reply::json(200, 5)),
                     "account info refresh failed: Failed to parse AccountInfo: invalid type: integer `5`, "
                     "expected struct AccountInfo"});
    refresher_task(states, scheduler.fn());
    // The three cases are consecutive passes of one refresher: each turn runs the job queued by
    // the turn before, which also shows that a failure does not end the chain. Clearing the log
    // first makes the match mean exactly one warning per pass.
    for (auto& c : cases) {
        SCOPED_TRACE(c.warning);
        log.clear();
        fake.script(std::move(c.rule));
        ASSERT_TRUE(scheduler.run_next());
        EXPECT_THAT(warnings(), ElementsAre(c.warning));
        EXPECT_EQ(stored_edition(), "tarnvale");
        ASSERT_EQ(scheduler.entries.size(), 1u);
        EXPECT_EQ(scheduler.entries[0].delay, refresh_period);
    }
    EXPECT_TRUE(fake.unused_rules().empty());
}

TEST_F(Refresher, AnUnreadableRegistrationFlagIsLoggedLikeAFailedRefresh) {
    sign_in_with_fake();
    // With a rollback journal an exclusive lock keeps readers out too; in WAL mode a reader could
    // normally go on beside the writer and the flag would still be readable.
    ASSERT_EQ(vantro_test::db::value(dao.conn, "pragma journal_mode = delete"), "delete");
    // Twenty milliseconds of waiting on the lock, so that the blocked read gives up quickly.
    ASSERT_EQ(sqlite3_busy_timeout(dao.conn.lock()->raw(), 20), SQLITE_OK);
    refresher_task(states, scheduler.fn());
    {
        // The lock is held just for the pass, which reads the flag while it runs, not when it is
        // queued.
        vantro_test::db::ExclusiveHolder holder(dir / "vantro.db");
        ASSERT_TRUE(scheduler.run_next());
    }
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_THAT(warnings()[0], ::testing::StartsWith("account info refresh failed: "));
    EXPECT_EQ(fake.count("user/account-info"), 0u);
    ASSERT_EQ(scheduler.entries.size(), 1u);
    EXPECT_EQ(scheduler.entries[0].delay, refresh_period);
}

TEST_F(Refresher, EndsOnceTheStatesAreGone) {
    sign_in_with_fake();
    refresher_task(states, scheduler.fn());
    std::weak_ptr<SharedStates> weak = states;
    states.reset();
    EXPECT_TRUE(weak.expired());  // the refresher holds none between passes
    // The job is still queued and does run, but it cannot lock the states, so it returns before
    // making a request or queuing a successor.
    ASSERT_TRUE(scheduler.run_next());
    EXPECT_TRUE(scheduler.entries.empty());
    EXPECT_EQ(fake.count("user/account-info"), 0u);
}

TEST_F(Refresher, BestEffortRefreshSwallowsItsFailure) {
    // Not bound at the service: refused.
    app_lib::account_info::refresh_best_effort(client, dao);
    // Called directly, the refresh does not look at the registration flag, so the request goes out
    // even before sign-in and its refusal is logged.
    EXPECT_THAT(warnings(), ElementsAre("account info refresh failed: Server error"));
    log.clear();
    const auto account = sign_in_with_fake();
    fake.model().set_edition(account.user_id, "tarnvale");
    app_lib::account_info::refresh_best_effort(client, dao);
    EXPECT_THAT(warnings(), IsEmpty());
    EXPECT_EQ(stored_edition(), "tarnvale");
}

// On the program's runtime the passes are timer jobs: no thread waits
// between them.
TEST_F(Refresher, OnTheRuntimeAPassRunsAtOnceAndTheNextWaitsWithoutAThread) {
    sign_in_with_fake();
    app_lib::runtime::AppRuntime runtime;
    refresher_task(states, runtime.scheduler());
    EXPECT_TRUE(fake.wait_for([&] { return fake.count("user/account-info") == 1; }, 10s));
    // The request is counted before the pass has finished, and the next timer is queued only at
    // the end of the pass, so the timer count needs its own bounded wait.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (runtime.stats().pending_timers != 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(runtime.stats().pending_timers, 1u);
    // Shutdown must succeed within ten seconds although the pending timer is twelve hours away.
    EXPECT_TRUE(runtime.shutdown(10s));
}

}  // namespace
