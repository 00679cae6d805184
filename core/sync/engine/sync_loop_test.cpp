/*
 * Runs the sync loop over scripted steps on a manual clock and compares which steps ran, how long
 * the loop slept, which counters it reported and what it logged. The steps are plain functions
 * without state of their own, so they reach their script through a file-level pointer that is set
 * just before a run and cleared after it. A run ends when a step raises the stop signal once its
 * script is used up. The first tests use made-up answers, while the later ones send real requests
 * to a fake service or a closed port, so that the pauses follow from errors the client itself
 * produced.
 */
#include "core/sync/engine/sync_loop.hpp"

#include "core/db/queries/sync_counts.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_sync_clock.hpp"
#include "tests/support/sql_faults.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vantro_core::sync {
namespace {

using namespace std::chrono_literals;
using vantro_test::LogCapture;
using vantro_test::ManualSyncClock;
using vantro_test::db::DaoFixture;
using vantro_test::db::exec;

// What a test-double step answers in one pass.
enum class Answer { Idle, Work, Throttled12s, ThrottledPast, ServerError, DbError, AddPendingFile };

// The script of a run: per pass, the answers of the steps in order (a step
// past the end of a pass's list is idle). The pass after the last one raises
// the stop and ends at once.
struct Script {
    std::vector<std::vector<Answer>> passes;
    StopSignal* stop = nullptr;
    // Index of the pass being played. It moves on when a pass is over, not when one begins.
    std::size_t pass = 0;
    std::size_t step_in_pass = 0;
    std::vector<std::string> ran;  // per pass, the steps that ran: "0,1,2"
};

// Points at a local of LoopFixture::run, so it is valid during that run and null outside it.
Script* current_script = nullptr;

StepResult scripted(std::size_t index, StepContext& context) {
    Script& s = *current_script;
    // A pass always starts at the first step, so index 0 is the sign of a new pass and opens its
    // entry in `ran`.
    if (index == 0) {
        s.ran.emplace_back();
        s.step_in_pass = 0;
    }
    // Recorded before the end of the script is checked, so the stopping pass leaves an entry too.
    // That is why the expected lists have a final "0".
    s.ran.back() += (s.ran.back().empty() ? "" : ",") + std::to_string(index);
    if (s.pass >= s.passes.size()) {
        s.stop->raise();
        // Reporting work keeps the remaining steps from running. The loop then checks the stop
        // signal before it looks at the result, so this pass adds neither a sleep nor a report.
        return true;  // ends the pass at once
    }
    const auto& answers = s.passes[s.pass];
    const Answer answer = index < answers.size() ? answers[index] : Answer::Idle;
    // The 3 is the size of three_steps and has to change with it. If it were too large, an idle
    // pass would never advance the script and the loop would idle forever.
    const bool last_step = index + 1 == 3;
    StepResult result = false;
    switch (answer) {
        case Answer::Idle: result = false; break;
        case Answer::Work: result = true; break;
        case Answer::Throttled12s:
            // Taken from the same clock the loop reads, which stands still during the pass, so the
            // resulting sleep is exactly 12000 ms.
            result = std::unexpected(PassError(client::ClientError::throttled(context.clock.now() + 12s)));
            break;
        case Answer::ThrottledPast:
            // An instant that is not after now makes the loop skip sleep_until, yet the throttling
            // line is still written.
            result = std::unexpected(PassError(client::ClientError::throttled(context.clock.now() - 1s)));
            break;
        case Answer::ServerError:
            result = std::unexpected(PassError(client::ClientError::server_error("boom")));
            break;
        // This error does not count as unreadable data, so sync_pass logs nothing for it and the
        // loop takes the plain 5000 ms pause.
        case Answer::DbError: result = std::unexpected(PassError(db::DbError::no_row())); break;
        case Answer::AddPendingFile:
            exec(context.dao.conn, "insert into pending_files (album_id, path) values (0, '/p" +
                                       std::to_string(s.pass) + ".jpg')");
            result = true;
            break;
    }
    // Mirrors the conditions on which sync_pass ends: an error, work done, or the last step being
    // idle. For {Idle, ServerError}, step 0 leaves the index alone and step 1 advances it, and
    // step 2 is not called.
    if (!result || *result || last_step) ++s.pass;
    return result;
}

// A step is called with the context alone, so the index is fixed at compile time, giving one
// function per position.
template <std::size_t I>
StepResult scripted_step(StepContext& context) {
    return scripted(I, context);
}

constexpr std::array<Step, 3> three_steps{{
    {"first", &scripted_step<0>},
    {"second", &scripted_step<1>},
    {"third", &scripted_step<2>},
}};

// A finished run leaves `stop` raised and run() does not lower it, so a second run on the same
// fixture would return at once. Tests therefore build a new fixture for each run.
struct LoopFixture : DaoFixture {
    ManualSyncClock clock;
    StopSignal stop;
    // Needed by the loop's signature; the scripted steps send nothing through it.
    client::Client client{"http://127.0.0.1:9/", std::vector<std::uint8_t>(32, 7)};

    // Runs the loop over the script; answers the script as it ended.
    Script run(std::vector<std::vector<Answer>> passes) {
        Script script;
        script.passes = std::move(passes);
        script.stop = &stop;
        current_script = &script;
        run_sync_loop(dao, client, clock, stop, three_steps);
        current_script = nullptr;
        return script;
    }

    std::vector<std::string> count_reports() {
        std::vector<std::string> out;
        for (auto& e : events->take()) {
            // Keeps the counter reports and drops other events the sink may have received, so the
            // order of reports can be compared exactly.
            if (e.starts_with("sync_counts_changed")) out.push_back(e);
        }
        return out;
    }
};

TEST(SyncLoop, PassesSleepsAndCounterReports) {
    using A = Answer;
    using ms = ManualSyncClock::Duration;
    struct Case {
        std::string name;
        std::vector<std::vector<Answer>> passes;
        std::vector<std::string> ran;  // per pass, plus the final stopping pass
        std::vector<ms> sleeps;
        std::vector<std::string> reports;
        std::vector<std::string> loop_lines;
    };
    const std::string zero = "sync_counts_changed(0,0,0,0)";
    // In the case that adds a pending file, the three idle passes give three sleeps of 500 ms and
    // the working pass none. The new row is reported once, at the latest by the unthrottled read
    // before the next pause, and the final idle pass repeats nothing because the counters are
    // equal.
    const std::vector<Case> cases = {
        {"idle pass: every step runs, then 500 ms; first cycle reports zeros",
         {{}}, {"0,1,2", "0"}, {ms(500)}, {zero}, {}},
        {"work in the first step ends the pass; no sleep after work",
         {{A::Work}, {A::Work}}, {"0", "0", "0"}, {}, {zero}, {}},
        {"work in the last step", {{A::Idle, A::Idle, A::Work}}, {"0,1,2", "0"}, {}, {zero}, {}},
        {"an error in the second step skips the third; 5000 ms, no line",
         {{A::Idle, A::ServerError}}, {"0,1", "0"}, {ms(5000)}, {zero}, {}},
        {"a database error pauses 5000 ms", {{A::DbError}}, {"0", "0"}, {ms(5000)}, {zero}, {}},
        {"throttled: one line and the server's 12 s",
         {{A::Idle, A::Throttled12s}}, {"0,1", "0"}, {ms(12000)}, {zero}, {"Sync throttled by server"}},
        {"throttled until an instant already past: no pause",
         {{A::ThrottledPast}}, {"0", "0"}, {}, {zero}, {"Sync throttled by server"}},
        {"counters reported again only when they change",
         {{}, {A::AddPendingFile}, {}, {}}, {"0,1,2", "0", "0,1,2", "0,1,2", "0"}, {ms(500), ms(500), ms(500)},
         {zero, "sync_counts_changed(0,0,0,1)"}, {}},
        {"work, idle, error, throttled in a row",
         {{A::Work}, {}, {A::ServerError}, {A::Throttled12s}},
         {"0", "0,1,2", "0", "0", "0"}, {ms(500), ms(5000), ms(12000)}, {zero}, {"Sync throttled by server"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database, clock and stop signal per case: the first cycle has to report zeros
        // again, and sleeps must not add up across cases.
        LoopFixture f;
        LogCapture log;
        const Script script = f.run(c.passes);
        EXPECT_EQ(script.ran, c.ran);
        EXPECT_EQ(f.clock.sleeps(), c.sleeps);
        EXPECT_EQ(f.count_reports(), c.reports);
        // Compared whole, so an empty expectation also fails on a line that sync_pass or the
        // counter report wrote under this target.
        EXPECT_EQ(log.messages(log_target), c.loop_lines);
    }
}

TEST(SyncLoop, AFailedCounterReadSkipsTheReportAndThePassRuns) {
    LoopFixture f;
    LogCapture log;
    // Held in an optional so that the sleep callback can lift the refusal in the middle of the run
    // instead of at the end of the scope.
    std::optional<vantro_test::db::RefusedStatements> refused;
    refused.emplace(f.dao.conn, [](int action, std::string_view table, std::string_view) {
        return action == SQLITE_READ && table == "pending_files";
    });
    // The counters can be read again from the first pause on.
    f.clock.on_sleep = [&](ManualSyncClock::Duration) {
        // Also runs at the second pause, where resetting an empty optional does nothing.
        refused.reset();
        return true;
    };
    const Script script = f.run({{}, {}});
    EXPECT_EQ(script.ran, (std::vector<std::string>{"0,1,2", "0,1,2", "0"}));
    std::size_t warnings = 0;
    // Goes through the full lines rather than the messages alone because the level matters: a
    // failed counter read is a warning.
    for (const auto& line : log.lines()) {
        if (line.target == log_target && line.level == log::Level::Warn &&
            line.message.starts_with("Could not read the sync counts: ")) {
            ++warnings;
        }
    }
    // The second cycle reads successfully and adds none. Its first read is also the first to
    // succeed in the run, so the zeros are reported then.
    EXPECT_EQ(warnings, 2u);  // at the start of the first cycle and before its pause
    // The first successful read reports, zeros included.
    EXPECT_EQ(f.count_reports(), std::vector<std::string>{"sync_counts_changed(0,0,0,0)"});
}

// A cycle's reads share one read transaction, which must be over when the
// loop pauses: another writer's change made during the pause (another
// process's) is counted by the next cycle.
TEST(SyncLoop, PausesWithNoReadTransactionOpenAndCountsWhatAnotherWriterDidMeanwhile) {
    LoopFixture f;
    auto other = db::SharedConnection::open(f.dir / "vantro.db");
    ASSERT_TRUE(other.has_value());
    std::vector<bool> free_at_pause;
    f.clock.on_sleep = [&](ManualSyncClock::Duration) {
        // SQLite returns nonzero here when the connection is in autocommit mode, which means no
        // transaction is open. A snapshot kept across the pause would give false.
        free_at_pause.push_back(sqlite3_get_autocommit(f.dao.conn.lock()->raw()) != 0);
        // Writes during the first pause alone, so the change falls between the two cycles and the
        // second has to find it.
        if (free_at_pause.size() == 1) {
            exec(*other, "insert into pending_files (album_id, path) values (0, '/elsewhere.jpg')");
        }
        return true;
    };
    const Script script = f.run({{}, {}});
    EXPECT_EQ(script.ran, (std::vector<std::string>{"0,1,2", "0,1,2", "0"}));
    EXPECT_EQ(free_at_pause, (std::vector<bool>{true, true}));
    // The first pass was idle, so the second cycle starts with an unthrottled read and reports the
    // other connection's row.
    EXPECT_EQ(f.count_reports(),
              (std::vector<std::string>{"sync_counts_changed(0,0,0,0)", "sync_counts_changed(0,0,0,1)"}));
}

// One step that makes one real request through the Client, then stops the run.
struct RequestScript {
    StopSignal* stop = nullptr;
    int calls = 0;
};
RequestScript* current_request_script = nullptr;

StepResult report_held_nothing(StepContext& context) {
    RequestScript& s = *current_request_script;
    // The first call sends the request; the second means the loop has come back after its pause,
    // and ends the run.
    if (++s.calls > 1) {
        s.stop->raise();
        return true;
    }
    auto answer = context.client.post_json("blob/report-held-files", {{"content_fingerprints", nlohmann::json::array()}});
    // The client's error is passed on as it is, because the loop looks for a ClientError inside
    // the PassError and takes the length of the pause from its kind.
    if (!answer) return std::unexpected(PassError(answer.error()));
    // An accepted request would count as work and cause no sleep, so a case whose reply was
    // wrongly taken as a success fails on its sleeps.
    return true;
}

constexpr std::array<Step, 1> request_step{{{"report_held_files", &report_held_nothing}}};

TEST(SyncLoop, PausesAfterRealFailedRequests) {
    using vantro_test::Reply;
    using vantro_test::Rule;
    using ms = ManualSyncClock::Duration;
    struct Case {
        std::string name;
        std::optional<Reply> reply;  // none: nothing listens on the port
        std::vector<ms> sleeps;
        std::vector<std::string> loop_lines;
    };
    const std::vector<std::string> throttled_line{"Sync throttled by server"};
    // The two 429 replies become throttling errors whose instant the client works out: 12 s from
    // the header, 30 s when there is none. The other cases end in the general 5000 ms pause
    // without a line from the loop.
    const std::vector<Case> cases = {
        {"429 with retry-after 12", Reply::json(429, nlohmann::json::object()).with_header("retry-after", "12"),
         {ms(12000)}, throttled_line},
        {"429 without retry-after waits 30 s", Reply::json(429, nlohmann::json::object()), {ms(30000)},
         throttled_line},
        {"5xx", Reply::bytes(503, "text/plain", "down for maintenance"), {ms(5000)}, {}},
        {"200 that is not JSON", Reply::bytes(200, "text/html", "<html></html>"), {ms(5000)}, {}},
        {"refused connection", std::nullopt, {ms(5000)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vantro_test::FakeService fake;
        if (c.reply) {
            fake.script(Rule::post("blob/report-held-files").respond(*c.reply));
        } else {
            // Shuts the service down while its address is still used below, which produces a
            // refused connection.
            fake.stop();
        }
        DaoFixture db;
        ManualSyncClock clock;
        StopSignal stop;
        client::HttpSettings settings;
        // The client computes the throttling instant and the loop subtracts its own now from it,
        // so both need the same clock for an exact sleep. The lambda refers to `clock`, which is
        // declared before the client and so outlives it.
        settings.now = [&clock] { return clock.now(); };
        client::Client client(fake.api_base_url(), std::vector<std::uint8_t>(32, 7), settings);
        LogCapture log;
        RequestScript script{&stop};
        current_request_script = &script;
        run_sync_loop(db.dao, client, clock, stop, request_step);
        current_request_script = nullptr;
        EXPECT_EQ(clock.sleeps(), c.sleeps);
        EXPECT_EQ(log.messages(log_target), c.loop_lines);
        EXPECT_EQ(fake.violations(), std::vector<std::string>{});
    }
}

// Fails with a real request to a closed port for `failing` passes, then does
// work once, then stops the run.
struct UnreachableScript {
    StopSignal* stop = nullptr;
    // Number of passes that fail before the one that works.
    int failing = 0;
    int calls = 0;
};
UnreachableScript* current_unreachable_script = nullptr;

StepResult ask_unreachable_service(StepContext& context) {
    UnreachableScript& s = *current_unreachable_script;
    // Calls count from 1. With failing = 120, calls 1 to 120 send a request, call 121 reports work
    // and call 122 raises the stop.
    ++s.calls;
    if (s.calls == s.failing + 2) {
        s.stop->raise();
        return true;
    }
    if (s.calls == s.failing + 1) return true;
    auto answer = context.client.post_json("blob/report-held-files", {{"content_fingerprints", nlohmann::json::array()}});
    if (!answer) return std::unexpected(PassError(answer.error()));
    return true;
}

constexpr std::array<Step, 1> unreachable_step{{{"report_held_files", &ask_unreachable_service}}};

// Ten minutes of an unreachable service: the failure's line is written once,
// then summed up every five minutes and when a pass succeeds again, not once
// per pass.
TEST(SyncLoop, APassThatKeepsFailingWritesItsLinesOnceAndThenCounts) {
    vantro_test::FakeService fake;
    fake.stop();
    DaoFixture db;
    ManualSyncClock clock;
    StopSignal stop;
    client::HttpSettings settings;
    settings.now = [&clock] { return clock.now(); };
    client::Client client(fake.api_base_url(), std::vector<std::uint8_t>(32, 7), settings);
    LogCapture log;
    // 120 failures with a pause of 5 s after each cover 600 s, long enough to cross the
    // five-minute summary once and leave a remainder.
    UnreachableScript script{&stop, 120, 0};
    current_unreachable_script = &script;
    run_sync_loop(db.dao, client, clock, stop, unreachable_step);
    current_unreachable_script = nullptr;

    // The working pass and the stopping pass add no sleep, so there is exactly one per failure.
    EXPECT_EQ(clock.sleeps(), std::vector<ManualSyncClock::Duration>(120, std::chrono::milliseconds(5000)));
    // Pass 1 writes its line; the pass at 300 s sums up passes 2 to 61; the
    // working pass sums up the rest.
    EXPECT_EQ(log.messages("vantro_core::client"),
              (std::vector<std::string>{"Connection failure", "Connection failure (repeated 60 more times)",
                                        "Connection failure (repeated 59 more times)"}));

    // A new run of failures writes its first line again.
    log.clear();
    // The first signal is still raised and would end the second run before its first pass.
    StopSignal again;
    // Two failures give one written line and one repeat. The working third pass comes after 10 s,
    // so the sum is written because of the success and not because five minutes have passed.
    UnreachableScript second{&again, 2, 0};
    current_unreachable_script = &second;
    // The failure counts live inside run_sync_loop, so nothing from the earlier run can hold back
    // the first line of this one.
    run_sync_loop(db.dao, client, clock, again, unreachable_step);
    current_unreachable_script = nullptr;
    EXPECT_EQ(log.messages("vantro_core::client"),
              (std::vector<std::string>{"Connection failure", "Connection failure (repeated 1 more times)"}));
}

}  // namespace
}  // namespace vantro_core::sync
