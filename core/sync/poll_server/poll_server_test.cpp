#include "core/sync/poll_server/poll_server.hpp"

#include "core/base/sink_log.hpp"
#include "tests/support/counted_allocations.hpp"
#include "tests/support/disk_full.hpp"
#include "tests/support/hostile_json.hpp"
#include "tests/support/small_stack.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/sync_step_fixture.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

namespace vantro_core::sync::poll_server {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vantro_test::LogLine;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::db::exec;
using vantro_test::db::RefusedStatements;
using vantro_test::db::rows;
using vantro_test::db::value;
using Level = log::Level;

constexpr std::string_view endpoint = "notifications/user";

// The fingerprint of file n of the fixture.
std::string fingerprint(std::uint8_t n) { return vantro_test::fingerprint_ending(n).to_string(); }

nlohmann::json ticket(std::int64_t id, std::string url, std::vector<std::pair<std::uint8_t, int>> pieces,
                      std::string_view resolution = "full") {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& [file, index] : pieces) files.push_back({{"content_fingerprint", fingerprint(file)}, {"piece_index", index}});
    return {{"url", std::move(url)},
            {"files", std::move(files)},
            {"id", id},
            {"expires_at", "2030-01-01T00:00:00Z"},
            {"resolution", resolution}};
}

nlohmann::json requested(std::uint8_t file, std::string_view resolution, int index) {
    return {{"content_fingerprint", fingerprint(file)}, {"resolution", resolution}, {"piece_index", index}};
}

nlohmann::json group(int journal_entry_count, nlohmann::json online = nlohmann::json::array(),
                     nlohmann::json pieces = nlohmann::json::array()) {
    return {{"journal_entry_count", journal_entry_count},
            {"online", std::move(online)},
            {"recently_requested_files", std::move(pieces)}};
}

nlohmann::json news(std::int64_t next_query_since, bool to_be_continued, nlohmann::json groups) {
    return {{"next_query_since", next_query_since}, {"to_be_continued", to_be_continued}, {"groups", std::move(groups)}};
}

// Albums 1 (group 100, cursor 3), 2 (group 200, cursor 50) and 3 (group 300,
// cursor 4) online, 4 offline. Files 1 and 2 (fingerprints ending in 1 and 2);
// album 1 holds file 1 as album file 11, album 2 file 2 as album file 22.
struct PollServerFixture : vantro_test::sync::StepFixture {
    PollServerFixture() {
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, is_encrypted) values
              (1, 'one', 0, 100, 3, 'filesystem', 0),
              (2, 'two', 0, 200, 50, 'filesystem', 0),
              (3, 'three', 0, 300, 4, 'filesystem', 0),
              (4, 'four', 0, null, 0, 'filesystem', 0);
            insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values
              (1, x'0101010101010101010101010101010101010101010101010101010101010101',
                  x'00000000000000000000000000000001', null, '{}'),
              (2, x'0202020202020202020202020202020202020202020202020202020202020202',
                  x'00000000000000000000000000000002', null, '{}');
            insert into album_files (id, file_id, album_id, meta) values
              (11, 1, 1, '{"original_file_name":"a.jpg"}'),
              (22, 2, 2, '{"original_file_name":"b.jpg"}');
        )sql");
    }
    ~PollServerFixture() { EXPECT_THAT(fake.violations(), IsEmpty()); }

    std::int64_t cursor(AlbumId album) const {
        return std::stoll(value(dao.conn, fmt::format("select sync_cursor from albums where id = {}", album)));
    }
    std::vector<std::string> placeholders() const {
        return rows(dao.conn,
                    "select album_id, journal_index from journal_entries where status = 'leeched' order by 1, 2");
    }
    std::vector<std::string> tickets() const {
        return rows(dao.conn, "select id, album_id, url, serialized_file_pieces, resolution, type from transfer_tickets "
                              "order by id");
    }
    std::vector<std::string> requested_pieces() const {
        return rows(dao.conn, "select album_file_id, resolution, piece_index, if_recently_requested "
                              "from recently_requested_pieces order by 1, 2, 3");
    }
    // The `since` of every request, in order.
    std::vector<std::int64_t> sinces() const {
        std::vector<std::int64_t> out;
        for (const auto& r : fake.requests(endpoint)) out.push_back(nlohmann::json::parse(r.body).at("since"));
        return out;
    }
    std::vector<LogLine> lines_at(Level level) const {
        std::vector<LogLine> out;
        for (const auto& line : log.lines()) {
            if (line.level == level) out.push_back(line);
        }
        return out;
    }

    // Runs the task until it is about to wait for a tick after `requests`
    // requests. A task that would never wait ends a few requests later.
    void run_until(std::size_t requests) {
        clock.on_sleep = [this, requests](auto) { return fake.count(endpoint) < requests; };
        poll_server(dao.conn, client, clock, [this, requests] { return fake.count(endpoint) > requests + 5; });
    }

    // Serves notifications/user from `answers` in order (a 204 once they are
    // used up); each answer takes its time on the manual clock. Records the
    // clock's time, since `start`, at which each request arrived.
    struct Answer {
        std::chrono::seconds takes{0};
        Reply reply = Reply::no_content();
    };
    void serve_timed(std::deque<Answer> answers) {
        start = clock.now();
        {
            std::lock_guard guard(times_mutex);
            timed_answers = std::move(answers);
        }
        // The fake may copy its handler: the answers live in the fixture.
        fake.serve("POST", std::string(endpoint), [this](const auto&, auto&) {
            std::lock_guard guard(times_mutex);
            Answer answer;
            if (!timed_answers.empty()) {
                answer = std::move(timed_answers.front());
                timed_answers.pop_front();
            }
            times.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start));
            clock.advance(answer.takes);
            return answer.reply;
        });
    }
    std::vector<std::chrono::seconds> request_times() {
        std::lock_guard guard(times_mutex);
        return times;
    }

    client::MonotonicClock::time_point start;
    std::mutex times_mutex;
    std::deque<Answer> timed_answers;
    std::vector<std::chrono::seconds> times;
};

struct PollServer : PollServerFixture, ::testing::Test {};

// ---- The schedule ----------------------------------------------------------

struct TickCase {
    std::string name;
    std::optional<int> interval;                 // config.poll_server_interval; none: the default
    std::vector<std::chrono::seconds> takes;     // how long each request takes
    std::vector<std::chrono::seconds> expected;  // when the requests leave
};

struct PollServerTicks : PollServerFixture, ::testing::TestWithParam<TickCase> {};

TEST_P(PollServerTicks, RequestsLeaveOnTheTicksAndCatchUpWithoutShifting) {
    const TickCase& c = GetParam();
    if (c.interval) exec(dao.conn, fmt::format("update config set poll_server_interval = {}", *c.interval));
    std::deque<Answer> answers;
    for (auto takes : c.takes) answers.push_back({takes, Reply::no_content()});
    serve_timed(std::move(answers));

    run_until(c.expected.size());

    EXPECT_THAT(request_times(), ElementsAreArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, PollServerTicks,
    ::testing::Values(
        TickCase{"DefaultPeriod", std::nullopt, {}, {0s, 0s, 10s, 20s, 30s}},
        // The second request takes 25 s: the ticks of 10 s and 20 s fell due
        // meanwhile and are taken at once; 30 s stays where it was.
        TickCase{"SlowRequest", std::nullopt, {0s, 25s}, {0s, 0s, 25s, 25s, 30s, 40s}},
        TickCase{"SlowerThanThreePeriods", 3, {0s, 0s, 10s}, {0s, 0s, 3s, 13s, 13s, 13s, 15s}},
        TickCase{"ZeroCountsAsOneSecond", 0, {}, {0s, 0s, 1s, 2s}},
        TickCase{"NegativeCountsAsOneSecond", -5, {}, {0s, 0s, 1s, 2s}},
        TickCase{"MoreThanADayCountsAsADay", 1'000'000, {}, {0s, 0s, 86400s}}),
    [](const ::testing::TestParamInfo<TickCase>& tick) { return tick.param.name; });

TEST_F(PollServer, ContinuedNewsIsAskedForAtOnceFromTheAdvancedCursors) {
    serve_timed({
        {0s, Reply::json(200, news(5, true, {{"100", group(0)}, {"300", group(0)}}))},
        {0s, Reply::json(200, news(60, false, {{"100", group(0)}, {"300", group(0)}}))},
    });

    run_until(4);

    // The continued request leaves at once and takes no tick: the next one
    // is tick 0 (due at the start), then 10 s.
    EXPECT_THAT(request_times(), ElementsAre(0s, 0s, 0s, 10s));
    EXPECT_THAT(sinces(), ElementsAre(3, 5, 50, 50));
    EXPECT_EQ(cursor(1), 60);
    EXPECT_EQ(cursor(3), 60);
}

TEST_F(PollServer, ContinuedNewsThatLeavesTheCursorWaitsForTheTick) {
    // Album 3 is never named, so `since` stays at its cursor however often the
    // service says that more follows: asking again at once would loop.
    const auto more = Reply::json(200, news(9, true, {{"100", group(0)}, {"555", group(0)}}));
    serve_timed({{0s, more}, {0s, more}, {0s, more}, {0s, more}, {0s, more}});

    run_until(5);

    // The first answer moved album 1 on, so its continuation leaves at once;
    // the second moved nothing, so from there every request waits for a tick.
    EXPECT_THAT(request_times(), ElementsAre(0s, 0s, 0s, 10s, 20s));
    EXPECT_THAT(sinces(), ElementsAre(3, 4, 4, 4, 4));
    EXPECT_THAT(log.messages(log_target),
                Contains("Poll server : more news follow but the cursor stays at 4; asking at the next tick"));
}

TEST_F(PollServer, NoContentRecordsNothingAndLogsNothing) {
    serve_timed({});

    run_until(3);

    EXPECT_THAT(request_times(), ElementsAre(0s, 0s, 10s));
    EXPECT_THAT(sinces(), ElementsAre(3, 3, 3));
    EXPECT_THAT(log.messages(log_target), IsEmpty());
    EXPECT_THAT(lines_at(Level::Error), IsEmpty());
    EXPECT_EQ(cursor(1), 3);
    EXPECT_THAT(placeholders(), IsEmpty());
}

TEST_F(PollServer, NoOnlineAlbumSendsNoRequestAndChecksAtEveryTick) {
    exec(dao.conn, "update albums set web_id = null");
    clock.on_sleep = [this](auto) { return clock.sleeps().size() < 3; };

    poll_server(dao.conn, client, clock, [] { return false; });

    EXPECT_EQ(fake.count(endpoint), 0u);
    EXPECT_THAT(clock.sleeps(), ElementsAre(10s, 10s, 10s));
    EXPECT_THAT(log.lines(), IsEmpty());
}

// ---- What an answer records ------------------------------------------------

TEST_F(PollServer, KnownGroupsAreRecordedUnknownOnesSkippedAndCursorsOnlyRise) {
    fake.script(Rule::post(std::string(endpoint))
                    .respond(Reply::json(200, news(20, false,
                                                   {{"100", group(2)},
                                                    {"200", group(0)},
                                                    {"999", group(5, {ticket(9, "https://s.example/9", {{1, 0}})},
                                                                  {requested(1, "full", 0)})}}))));

    EXPECT_EQ(poll_once(dao.conn, client), NextPoll::AtNextTick);

    EXPECT_THAT(sinces(), ElementsAre(3));  // the smallest cursor of the online albums
    EXPECT_EQ(cursor(1), 20);
    EXPECT_EQ(cursor(2), 50);  // the answer's cursor is below its own
    EXPECT_EQ(cursor(3), 4);   // not named: kept, so the next since is 4
    EXPECT_EQ(cursor(4), 0);
    EXPECT_THAT(placeholders(), ElementsAre("1|0", "1|1"));
    // Nothing of group 999, which has no album here.
    EXPECT_THAT(tickets(), IsEmpty());
    EXPECT_THAT(requested_pieces(), IsEmpty());
    EXPECT_THAT(log.lines(), Not(Contains(::testing::Field(&LogLine::level, Level::Warn))));
}

TEST_F(PollServer, RequestedPiecesOfTheAlbumsFilesAreRecordedOnce) {
    exec(dao.conn, "insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, "
                   "piece_index) values (11, 'full', 0, 0)");
    fake.script(Rule::post(std::string(endpoint))
                    .respond(Reply::json(200, news(20, false,
                                                   {{"100", group(0, nlohmann::json::array(),
                                                                  {requested(1, "full", 0), requested(1, "full", 1),
                                                                   requested(1, "thumbnail", 0),
                                                                   // file 2 is in album 2, not in album 1
                                                                   requested(2, "full", 0)})}}))));

    EXPECT_EQ(poll_once(dao.conn, client), NextPoll::AtNextTick);

    // The row that existed keeps its flag.
    EXPECT_THAT(requested_pieces(), ElementsAre("11|full|0|0", "11|full|1|1", "11|thumbnail|0|1"));
    EXPECT_EQ(cursor(1), 20);
    EXPECT_THAT(lines_at(Level::Warn), IsEmpty());
}

TEST_F(PollServer, TicketsAreStoredAndTheirPiecesNoLongerOffered) {
    // Ticket 7 is known already, under its old url.
    exec(dao.conn, R"sql(
        insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type)
          values (7, 1, 'https://s.example/old', '', 'full', 0, 'download');
        insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, piece_index) values
          (11, 'full', 1, 0), (11, 'full', 1, 1), (11, 'screen', 1, 0), (22, 'thumbnail', 1, 0);
    )sql");
    fake.script(Rule::post(std::string(endpoint))
                    .respond(Reply::json(
                        200, news(20, false,
                                  {{"100", group(0, {ticket(7, "https://s.example/new7", {{1, 0}}),
                                                     ticket(8, "https://s.example/8?sig=s", {{1, 1}, {1, 2}})})},
                                   {"200", group(0, {ticket(9, "https://s.example/9", {{2, 0}}, "thumbnail")})}}))));

    EXPECT_EQ(poll_once(dao.conn, client), NextPoll::AtNextTick);

    const std::string piece_1_0 = fingerprint(1) + ":0";
    EXPECT_THAT(tickets(),
                ElementsAre("7|1|https://s.example/old||full|download",
                            fmt::format("8|1|https://s.example/8?sig=s|{}:1,{}:2|full|download", fingerprint(1),
                                        fingerprint(1)),
                            fmt::format("9|2|https://s.example/9|{}:0|thumbnail|download", fingerprint(2))));
    // The known ticket's piece is forgotten all the same; other resolutions stay.
    EXPECT_THAT(requested_pieces(), ElementsAre("11|screen|0|1"));
    EXPECT_THAT(log.messages(log_target), ElementsAre("Received a download ticket", "Received a download ticket",
                                                      "Received a download ticket"));
    EXPECT_EQ(cursor(1), 20);
    EXPECT_EQ(cursor(2), 50);
}

TEST_F(PollServer, FailedAnswersRecordNothingAndSayWhy) {
    const std::string parse_line = "Poll server : failed to parse server response json ";
    struct Case {
        std::string name;
        Reply reply;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"server error", Reply::json(500, {{"detail", "boom"}}), "Poll server : some err with the query"},
        {"throttled", Reply::json(429, nlohmann::json::object()).with_header("retry-after", "60"),
         "Poll server : some err with the query"},
        {"not JSON", Reply::bytes(200, "text/plain", "oops"), "Poll server : some err with the query"},
        {"not the answer", Reply::json(200, {{"next_query_since", 5}, {"url", "https://s.example/b?X-Sig=SECRET"}}),
         parse_line + "{\n  \"next_query_since\": 5,\n  \"url\": \"https://s.example/b\"\n}"},
        // One faulty group spoils the whole answer, the good group included.
        {"one faulty group",
         Reply::json(200, news(20, false,
                               {{"100", group(3, {ticket(1, "https://s.example/1?X-Sig=SECRET", {{1, 0}})})},
                                {"200", {{"journal_entry_count", "many"}}}})),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        fake.script(Rule::post(std::string(endpoint)).respond(c.reply));

        EXPECT_EQ(poll_once(dao.conn, client), NextPoll::AtNextTick);

        const auto errors = lines_at(Level::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].target, log_target);
        if (!c.line.empty()) {
            EXPECT_EQ(errors[0].message, c.line);
        } else {
            EXPECT_THAT(errors[0].message, ::testing::StartsWith(parse_line + "{\n"));
            EXPECT_THAT(errors[0].message, HasSubstr("\"https://s.example/1\""));
        }
        for (const auto& line : log.lines()) EXPECT_THAT(line.message, Not(HasSubstr("SECRET")));
        EXPECT_EQ(cursor(1), 3);
        EXPECT_THAT(placeholders(), IsEmpty());
        EXPECT_THAT(tickets(), IsEmpty());
    }
}

// A throttled poll waits for its ticks, backing off like any failed poll, not
// for the time that the service asks.
TEST_F(PollServer, AThrottleDelayIsNotHonoured) {
    fake.script(Rule::post(std::string(endpoint))
                    .always()
                    .respond(Reply::json(429, nlohmann::json::object()).with_header("retry-after", "3600")));

    run_until(3);

    EXPECT_EQ(fake.count(endpoint), 3u);
    EXPECT_THAT(clock.sleeps(), ElementsAre(20s, 40s));
}

// ---- Hostile answers -------------------------------------------------------

// Whoever answers as the service can send valid JSON a million levels deep or
// a million members wide. A poll of such an answer fails like any other (one
// nested deeper than json::max_nesting reads as no JSON at all) and records
// nothing; its line shows a kilobyte of the answer at most; the poll walks
// nothing by a recursion per level, and its memory stays in proportion to
// the answer.
TEST_F(PollServer, DeepAndWideAnswersFailThePollWithinBoundedMemoryAndStack) {
    const std::string parse_line = "Poll server : failed to parse server response json ";
    for (const auto& answer : vantro_test::hostile_json_table()) {
        SCOPED_TRACE(answer.name);
        log.clear();
        fake.script(Rule::post(std::string(endpoint)).respond(Reply::bytes(200, "application/json", answer.text)));

        NextPoll next = NextPoll::AtOnce;
        std::size_t rise = 0;
        vantro_test::on_small_stack([&] {
            const vantro_test::allocations::PeakScope peak;
            next = poll_once(dao.conn, client);
            rise = peak.rise();
        });

        EXPECT_EQ(next, NextPoll::AtNextTick);
        const auto errors = lines_at(Level::Error);
        ASSERT_EQ(errors.size(), 1u);
        if (answer.too_deep) {
            EXPECT_EQ(errors[0].message, "Poll server : some err with the query");
        } else {
            EXPECT_THAT(errors[0].message, ::testing::StartsWith(parse_line + answer.text.substr(0, 1) + "\n"));
            EXPECT_THAT(errors[0].message, ::testing::EndsWith("... (cut short)"));
            EXPECT_LE(errors[0].message.size(), parse_line.size() + 1024 + 16);
        }
        const std::size_t bound = (answer.too_deep ? 8 : 80) * answer.text.size() + (8u << 20);
        EXPECT_LE(rise, bound) << "peak " << rise << " bytes for " << answer.text.size() << " bytes of answer";
        EXPECT_EQ(cursor(1), 3);
        EXPECT_THAT(placeholders(), IsEmpty());
    }
}

TEST_F(PollServer, AnswersTooDeepToReadBackOffLikeOtherFailures) {
    fake.script(Rule::post(std::string(endpoint))
                    .always()
                    .respond(Reply::bytes(200, "application/json", vantro_test::nested_arrays(100'000))));

    run_until(3);

    EXPECT_EQ(fake.count(endpoint), 3u);
    EXPECT_THAT(clock.sleeps(), ElementsAre(20s, 40s));
    // Written once, then counted.
    std::vector<std::string> errors;
    for (const auto& line : lines_at(Level::Error)) errors.push_back(line.message);
    EXPECT_THAT(errors, ElementsAre("Poll server : some err with the query",
                                    "Poll server : some err with the query (repeated 2 more times)"));
}

// ---- Runs of failures ------------------------------------------------------

// A service that keeps failing is asked ever less often: from the second
// failure in a row the waits double, up to longest_failure_wait, on the ticks
// of the schedule; the first poll that succeeds ends the run. An answer
// dropped at its size limit is such a failure (each one costs that limit).
TEST_F(PollServer, FailingPollsBackOffUntilOneSucceeds) {
    static_assert(longest_failure_wait == 60s);
    auto taken = std::make_shared<std::atomic<std::uint64_t>>(0);
    fake.script(
        Rule::post(std::string(endpoint))
            .times(2)
            .flood(Reply::bytes(200, "application/json", " "), 4 * client::answer_limits::service_json, false, taken));
    fake.script(Rule::post(std::string(endpoint)).times(5).respond(Reply::json(500, {{"detail", "boom"}})));
    fake.serve("POST", std::string(endpoint), [](const auto&, auto&) { return Reply::no_content(); });

    run_until(9);

    // Requests at 0 and 0 s (flooded), 20, 60, 120, 180, 240 s (refused),
    // then at 300 s the first answer, and the ticks of every 10 s again.
    EXPECT_THAT(clock.sleeps(), ElementsAre(20s, 40s, 60s, 60s, 60s, 60s, 10s, 10s));
    EXPECT_EQ(fake.count(endpoint), 9u);
    // Each flood was dropped at the limit (with what the kernel had buffered).
    EXPECT_LT(taken->load(), 2 * 2 * client::answer_limits::service_json);
}

// A request to poll at once (the network came back) ends the wait and the
// back-off: the poll leaves at once, a failure after it is the first of a new
// run, and the ticks keep their places. One raised while a poll is under way
// ends the wait that follows it.
TEST_F(PollServer, PollNowEndsTheWaitAndTheBackOff) {
    struct Case {
        std::string name;
        bool fail;                     // every answer fails
        std::size_t raise_at_sleep;    // the sleep (from 1) during which it is raised; 0: none
        std::size_t raise_at_request;  // the request (from 1) during which it is raised; 0: none
        std::vector<std::chrono::seconds> expected;  // when the requests leave
        bool ends_a_back_off = false;
    };
    const std::vector<Case> cases = {
        // Failures at 0, 0, 20 s; waiting for 60 s, the poll leaves at 20 s;
        // its failure waits for the next tick (30 s), the one after that
        // leaves a tick out (50 s).
        {"during a back-off", true, 2, 0, {0s, 0s, 20s, 20s, 30s, 50s}, true},
        {"during the request before a back-off", true, 0, 3, {0s, 0s, 20s, 20s, 30s, 50s}, true},
        // Successes: the second request takes 3 s; waiting for 10 s, the
        // poll leaves at 3 s, and the next one at 10 s as before.
        {"between ticks", false, 1, 0, {0s, 0s, 3s, 10s, 20s}},
        {"never", false, 0, 0, {0s, 0s, 10s, 20s, 30s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        PollNow poll_now;
        const std::size_t before = fake.count(endpoint);
        start = clock.now();
        std::vector<std::chrono::seconds> at;  // when each request arrived, since `start`
        fake.serve("POST", std::string(endpoint), [&](const auto&, auto&) {
            std::lock_guard guard(times_mutex);
            at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start));
            if (at.size() == c.raise_at_request) poll_now.raise();
            if (c.fail) return Reply::json(500, {{"detail", "boom"}});
            if (at.size() == 2) clock.advance(3s);
            return Reply::no_content();
        });
        const auto sent = [&] { return fake.count(endpoint) - before; };
        std::size_t sleeps = 0;
        clock.on_sleep = [&](auto) {
            if (++sleeps == c.raise_at_sleep) poll_now.raise();
            return sent() < c.expected.size();
        };

        poll_server(dao.conn, client, clock, [&] { return sent() > c.expected.size() + 5; }, &poll_now);

        {
            std::lock_guard guard(times_mutex);
            EXPECT_THAT(at, ElementsAreArray(c.expected));
        }
        const auto said =
            Contains("Poll server : asked to poll at once, ending the back-off after 3 failed polls");
        if (c.ends_a_back_off) {
            EXPECT_THAT(log.messages(log_target), said);
        } else {
            EXPECT_THAT(log.messages(log_target), Not(said));
        }
        fake.serve("POST", std::string(endpoint), [](const auto&, auto&) { return Reply::no_content(); });
    }
}

// On a full disk no poll can record its news, which the service therefore
// sends again at each poll: each line is written once, then counted.
TEST_F(PollServer, OnAFullDiskEachLineIsWrittenOnceThenCounted) {
    // Enough placeholders and a ticket long enough to need new pages.
    const std::string url = "https://s.example/" + std::string(16 * 1024, 'u');
    fake.script(Rule::post(std::string(endpoint))
                    .always()
                    .respond(Reply::json(200, news(60, false, {{"100", group(5000, {ticket(8, url, {{1, 1}})})}}))));
    vantro_test::db::fill_to_the_cap(dao.conn);

    run_until(5);

    EXPECT_EQ(fake.count(endpoint), 5u);
    EXPECT_EQ(cursor(1), 3);
    EXPECT_THAT(placeholders(), IsEmpty());
    const std::string counted = " (repeated 4 more times)";
    std::vector<std::string> written, summed;
    for (const auto& line : log.lines()) {
        if (line.message.ends_with(counted)) {
            summed.push_back(line.message.substr(0, line.message.size() - counted.size()));
        } else {
            written.push_back(line.message);
        }
    }
    EXPECT_THAT(written, Contains(HasSubstr("could not record the journal length of AlbumId(1)")));
    EXPECT_THAT(written, Contains(HasSubstr("could not record the download ticket 8 of AlbumId(1)")));
    EXPECT_THAT(written, Contains(HasSubstr("Inserting 5000 leeching journal entries of album 1")));
    EXPECT_THAT(summed, ::testing::UnorderedElementsAreArray(written));
}

// ---- Database failures -----------------------------------------------------

// Album 1's news cannot all be written; album 2's can. The task goes on, album
// 1 keeps its cursor so the service sends that news again, and once the
// database takes it the same answer records it.
TEST_F(PollServer, AGroupWhoseNewsCouldNotBeRecordedKeepsItsCursor) {
    struct Case {
        std::string name;
        RefusedStatements::Rule refuse;
        std::string warning;  // a part of the Warn line
    };
    const std::vector<Case> cases = {
        {"placeholders", RefusedStatements::insert("journal_entries"), "could not record the journal length of AlbumId(1)"},
        {"requested pieces", RefusedStatements::insert("recently_requested_pieces"), "Ignored error: "},
        {"tickets", RefusedStatements::insert("transfer_tickets"),
         "could not record the download ticket 8 of AlbumId(1)"},
        {"forgetting requested pieces", RefusedStatements::remove("recently_requested_pieces"),
         "could not record the requested pieces of the download ticket 8 of AlbumId(1)"},
    };
    const auto answer =
        Reply::json(200, news(60, false,
                              {{"100", group(2, {ticket(8, "https://s.example/8", {{1, 1}})}, {requested(1, "full", 0)})},
                               {"200", group(0)}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(dao.conn, R"sql(
            update albums set sync_cursor = 3 where id = 1;
            update albums set sync_cursor = 50 where id = 2;
            delete from journal_entries; delete from transfer_tickets; delete from recently_requested_pieces;
            insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, piece_index)
              values (11, 'full', 1, 1);
        )sql");
        log.clear();
        fake.script(Rule::post(std::string(endpoint)).times(2).respond(answer));
        {
            RefusedStatements refused(dao.conn, c.refuse);
            EXPECT_EQ(poll_once(dao.conn, client), NextPoll::AtNextTick);
        }
        EXPECT_EQ(cursor(1), 3);
        EXPECT_EQ(cursor(2), 60);
        const auto warnings = lines_at(Level::Warn);
        ASSERT_FALSE(warnings.empty());
        EXPECT_THAT(warnings[0].message, HasSubstr(c.warning));
        // Whatever could be written was; the ticket's line comes in any case.
        EXPECT_THAT(log.messages(log_target), Contains("Received a download ticket"));
        EXPECT_THAT(lines_at(Level::Error), IsEmpty());

        EXPECT_EQ(poll_once(dao.conn, client), NextPoll::AtNextTick);
        EXPECT_EQ(cursor(1), 60);
        EXPECT_THAT(placeholders(), ElementsAre("1|0", "1|1"));
        EXPECT_THAT(tickets(), ElementsAre(fmt::format("8|1|https://s.example/8|{}:1|full|download", fingerprint(1))));
        EXPECT_THAT(requested_pieces(), ElementsAre("11|full|0|1"));
    }
}

TEST_F(PollServer, ACursorThatCannotBeWrittenStaysAndTheTaskGoesOn) {
    fake.script(Rule::post(std::string(endpoint)).always().respond(Reply::json(200, news(60, false, {{"100", group(1)}}))));
    {
        RefusedStatements refused(dao.conn, RefusedStatements::update("albums", "sync_cursor"));
        run_until(3);
    }
    EXPECT_EQ(fake.count(endpoint), 3u);
    EXPECT_EQ(cursor(1), 3);
    EXPECT_THAT(placeholders(), ElementsAre("1|0"));
    // Written once, then counted.
    const auto warnings = lines_at(Level::Warn);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_THAT(warnings[0].message, HasSubstr("could not record the sync cursor of AlbumId(1)"));
    EXPECT_EQ(warnings[1].message, warnings[0].message + " (repeated 2 more times)");
}

}  // namespace
}  // namespace vantro_core::sync::poll_server
