// The read-journal step against the fake service, whose journal/read answers
// are scripted here: which album and which indexes it asks for, the order in
// which it replays an answer, answers that replay nothing or cannot be read,
// and failures that must leave every placeholder to be read again.
#include "core/sync/read_journal/read_journal.hpp"

#include "core/command/encrypted_command.hpp"
#include "core/command/group_command.hpp"
#include "core/command/to_wire.hpp"
#include "core/sync/engine/sync_loop.hpp"
#include "core/sync/read_journal/replay.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/support/disk_full.hpp"
#include "tests/support/sync_step_fixture.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vantro_core::sync::read_journal {
namespace {

using command::GroupCommand;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::db::exec;
using vantro_test::db::rows;
using vantro_test::db::value;
namespace faults = vantro_test::faults;

constexpr std::int64_t reader_author = 7;
constexpr std::int64_t read_entry_millis = 1'700'000'000'000;

// Albums 1 (group 100, not encrypted) and 2 (group 200, encrypted with its
// own secret) are online, album 3 is not; the master album is online with no
// placeholder.
struct ReadJournal : vantro_test::sync::StepFixture, ::testing::Test {
    void SetUp() override {
        sign_in_with_fake();
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, is_encrypted, secret) values
              (1, 'one', 0, 100, 0, 'filesystem', 0, null),
              (2, 'two', 0, 200, 0, 'filesystem', 1,
                  x'2222222222222222222222222222222222222222222222222222222222222222'),
              (3, 'three', 0, null, 0, 'filesystem', 0, null);
        )sql");
    }
    void TearDown() override {
        EXPECT_THAT(fake.violations(), IsEmpty());
        EXPECT_THAT(fake.unused_rules(), IsEmpty());
    }

    StepResult run_step() { return run(&read_journal); }

    void placeholders(AlbumId album, std::vector<JournalIndex> indexes) {
        for (const JournalIndex index : indexes) {
            exec(dao.conn, fmt::format("insert into journal_entries (album_id, journal_index, status) "
                                       "values ({}, {}, 'leeched')",
                                       album, index));
        }
    }
    void placeholders(AlbumId album, JournalIndex from, JournalIndex to) {
        std::vector<JournalIndex> indexes;
        for (JournalIndex i = from; i < to; ++i) indexes.push_back(i);
        placeholders(album, std::move(indexes));
    }

    // The wire value of a SetTitle entry of the album, sealed as this
    // program's push seals it for that album.
    nlohmann::json title_entry(AlbumId album, const std::string& title) {
        const auto row = dao.get_album(album).value();
        EXPECT_TRUE(row.has_value());
        const auto keys = command::SealingKeys::for_album(row->is_encrypted, row->secret);
        EXPECT_TRUE(keys.has_value());
        const command::GroupCommandLog entry{Timestamp::from_millis(read_entry_millis), GroupCommand{GroupCommand::SetTitle{title}},
                                           reader_author};
        auto wire = command::to_wire(entry, *keys, [](std::int64_t) { return std::nullopt; });
        EXPECT_TRUE(wire.has_value() && wire->has_value());
        return (*wire)->to_json();
    }

    // SetTitle entries titled "<album>:<index>" at those indexes.
    std::map<JournalIndex, nlohmann::json> titles(AlbumId album, std::vector<JournalIndex> indexes) {
        std::map<JournalIndex, nlohmann::json> out;
        for (const JournalIndex index : indexes) out[index] = title_entry(album, fmt::format("{}:{}", album, index));
        return out;
    }
    std::map<JournalIndex, nlohmann::json> titles(AlbumId album, JournalIndex from, JournalIndex to) {
        std::vector<JournalIndex> indexes;
        for (JournalIndex i = from; i < to; ++i) indexes.push_back(i);
        return titles(album, std::move(indexes));
    }

    // The next journal/read answers with these entries (keys as given).
    void answer_once(const std::map<JournalIndex, nlohmann::json>& entries) {
        nlohmann::json content = nlohmann::json::object();
        for (const auto& [index, entry] : entries) content[std::to_string(index)] = entry;
        fake.script(Rule::post("journal/read").respond(Reply::json(200, {{"entry_content", content}})));
    }

    // group_id and entries of every journal/read request so far.
    std::vector<std::pair<std::int64_t, std::vector<JournalIndex>>> asked() const {
        std::vector<std::pair<std::int64_t, std::vector<JournalIndex>>> out;
        for (const auto& request : fake.requests("journal/read")) {
            const auto body = nlohmann::json::parse(request.body);
            out.emplace_back(body.at("group_id").get<std::int64_t>(),
                             body.at("entries").get<std::vector<JournalIndex>>());
        }
        return out;
    }

    std::string caption(AlbumId album) const {
        return value(dao.conn, fmt::format("select caption from albums where id = {}", album));
    }

    // "index|status|content?" of every indexed entry of the album.
    std::vector<std::string> entries(AlbumId album) const {
        return rows(dao.conn, fmt::format("select journal_index, status, iif(content is null, '-', 'content') "
                                          "from journal_entries where album_id = {} and journal_index is not null "
                                          "order by journal_index",
                                          album));
    }
    std::vector<std::string> journal_rows() const {
        return rows(dao.conn, "select * from journal_entries order by id");
    }
};

std::vector<JournalIndex> range(JournalIndex from, JournalIndex to) {
    std::vector<JournalIndex> out;
    for (JournalIndex i = from; i < to; ++i) out.push_back(i);
    return out;
}

TEST_F(ReadJournal, IsIdleWhenNoOnlineAlbumHasAPlaceholder) {
    EXPECT_EQ(run_step(), StepResult(false));

    // Entries that ended (even without content) and offline albums are not read.
    placeholders(3, 0, 5);
    exec(dao.conn, R"sql(
        insert into journal_entries (album_id, journal_index, status) values (1, 0, 'decrypt_failed');
        insert into journal_entries (album_id, journal_index, status, content) values (1, 1, 'leeched', '{}');
    )sql");
    EXPECT_EQ(run_step(), StepResult(false));
    EXPECT_EQ(fake.count("journal/read"), 0u);
}

// A backlog of 130 in album 1 and 2 in album 2: the largest backlog first, at
// most 100 lowest indexes per request, each album under its own group and
// secret, and every batch applied in journal order (the last title wins).
TEST_F(ReadJournal, ReadsTheLargestBacklogFirstAHundredLowestIndexesAtATime) {
    placeholders(1, 0, 130);
    placeholders(2, 0, 2);
    answer_once(titles(1, 0, 100));
    answer_once(titles(1, 100, 130));
    answer_once(titles(2, 0, 2));

    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(run_step(), StepResult(true)) << pass;
    EXPECT_EQ(run_step(), StepResult(false));

    const std::vector<std::pair<std::int64_t, std::vector<JournalIndex>>> want{
        {100, range(0, 100)}, {100, range(100, 130)}, {200, range(0, 2)}};
    EXPECT_EQ(asked(), want);
    EXPECT_EQ(caption(1), "1:129");
    EXPECT_EQ(caption(2), "2:1");
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries where status = 'executed' and content is not "
                              "null and journal_index is not null and album_id in (1, 2)"),
              "132");
}

TEST_F(ReadJournal, KeysAreAppliedInSignedIndexOrderWhateverTheirOrderInTheAnswer) {
    // As text the keys sort "-2", "12", "3", "7"; as unsigned numbers -2 comes last.
    placeholders(1, {-2, 3, 7, 12});
    answer_once(titles(1, {-2, 3, 7, 12}));

    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(caption(1), "1:12");
    EXPECT_THAT(entries(1), ElementsAre("-2|executed|content", "3|executed|content", "7|executed|content",
                                        "12|executed|content"));
}

TEST_F(ReadJournal, AnOmittedIndexStaysAPlaceholderAndIsAskedForAgain) {
    placeholders(1, {3, 4, 5});
    answer_once(titles(1, {3, 5}));
    answer_once(titles(1, {4}));

    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_THAT(entries(1), ElementsAre("3|executed|content", "4|leeched|-", "5|executed|content"));
    EXPECT_EQ(caption(1), "1:5");

    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_THAT(asked(), ElementsAre(std::pair{std::int64_t{100}, std::vector<JournalIndex>{3, 4, 5}},
                                     std::pair{std::int64_t{100}, std::vector<JournalIndex>{4}}));
    EXPECT_THAT(entries(1), ElementsAre("3|executed|content", "4|executed|content", "5|executed|content"));
    // The late entry is applied, after the ones it came behind.
    EXPECT_EQ(caption(1), "1:4");
}

// An entry whose value the replay cannot read has still been replayed: it
// ends unknown_command_type and is not asked for again.
TEST_F(ReadJournal, AnUnreadableEntryIsReplayedAndEnds) {
    placeholders(1, {0, 1});
    answer_once({{0, nullptr}, {1, nlohmann::json{{"time", "now"}}}});

    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_THAT(entries(1), ElementsAre("0|unknown_command_type|-", "1|unknown_command_type|-"));
    EXPECT_EQ(run_step(), StepResult(false));
}

// Only the asked indexes are replayed: any other key would overwrite an
// entry that already ended, here the executed title at index 2.
TEST_F(ReadJournal, KeysThatWereNotAskedForAreDroppedWithAnInfoLine) {
    const std::string kept =
        command::GroupCommandLog{Timestamp::from_millis(1), GroupCommand{GroupCommand::SetTitle{"Kept"}}, reader_author}.to_json_text();
    exec(dao.conn, fmt::format("insert into journal_entries (album_id, journal_index, status, content) "
                               "values (1, 2, 'executed', '{}')",
                               kept));
    exec(dao.conn, "update albums set caption = 'Kept' where id = 1");
    placeholders(1, {3});
    auto answer = titles(1, {2, 3});
    answer[2] = title_entry(1, "Overwritten");
    answer_once(answer);

    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(caption(1), "1:3");
    EXPECT_EQ(value(dao.conn, "select content from journal_entries where album_id = 1 and journal_index = 2"), kept);
    EXPECT_THAT(log.lines(), Contains(vantro_test::LogLine{
                                 log::Level::Info, std::string(log_target),
                                 "Dropping journal entries of album AlbumId(1) that were not asked for: "
                                 "JournalIndex(2)"}));
}

// Answers that replay nothing leave every placeholder as it was. An empty
// one, or one of stray keys only, is no work, so the pass goes on to the
// later steps instead of asking again at once, for ever; one that is no
// ReadJournalResponse ends the pass with an error, so the loop pauses.
TEST_F(ReadJournal, AnswersThatReplayNothing) {
    const std::string signed_url = "http://127.0.0.1:1/storage/blob-1?X-Signature=s3cr3t&expires=9";
    struct Case {
        std::string name;
        Reply reply;
        StepResult result;
        std::vector<std::string> lines;  // under the step's target
    };
    const auto unreadable = StepResult(std::unexpected(
        PassError(client::ClientError::server_error(std::string(answer_failure_text)))));
    const auto parse_line = [](std::string_view message) {
        return fmt::format("Read journal : failed to parse server response json {}", message);
    };
    const std::vector<Case> cases{
        {"empty", Reply::json(200, {{"entry_content", nlohmann::json::object()}}), StepResult(false), {}},
        {"a stray key only", Reply::json(200, {{"entry_content", {{"9", nullptr}}}}), StepResult(false),
         {"Dropping journal entries of album AlbumId(1) that were not asked for: JournalIndex(9)"}},
        {"204", Reply::no_content(), unreadable,
         {parse_line("invalid type: null, expected struct ReadJournalResponse")}},
        {"no entry_content", Reply::json(200, {{"entries", nlohmann::json::object()}}), unreadable,
         {parse_line("missing field `entry_content`")}},
        {"entry_content not a map", Reply::json(200, {{"entry_content", nlohmann::json::array({1})}}), unreadable,
         {parse_line("invalid type: sequence, expected a map")}},
        {"a key that is no number", Reply::json(200, {{"entry_content", {{"x", 1}}}}), unreadable,
         {parse_line("invalid value: expected key to be a number in quotes")}},
        {"a URL in place of the map", Reply::json(200, {{"entry_content", signed_url}}), unreadable,
         {parse_line("invalid type: string \"http://127.0.0.1:1/storage/blob-1\", expected a map")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vantro_test::sync::StepFixture f;
        f.sign_in_with_fake();
        exec(f.dao.conn, "insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, is_encrypted) "
                         "values (1, 'one', 0, 100, 0, 'filesystem', 0);"
                         "insert into journal_entries (album_id, journal_index, status) values (1, 0, 'leeched'), "
                         "(1, 1, 'leeched')");
        f.fake.script(Rule::post("journal/read").respond(c.reply));
        const auto before = vantro_test::db::snapshot(f.dao.conn);

        EXPECT_EQ(f.run(&read_journal), c.result);
        EXPECT_EQ(vantro_test::db::snapshot(f.dao.conn), before);
        EXPECT_EQ(f.log.messages(log_target), c.lines);
        for (const auto& line : f.log.lines()) EXPECT_THAT(line.message, Not(HasSubstr("s3cr3t")));
        EXPECT_THAT(f.fake.violations(), IsEmpty());
    }
}

TEST_F(ReadJournal, AFailedRequestWritesNothing) {
    using Kind = client::ClientError::Kind;
    struct Case {
        std::string name;
        std::function<Rule()> failure;
        Kind kind;
    };
    // The cut comes first: on a connection that was used before, libcurl
    // sends the request again on a new one.
    const std::vector<Case> cases{
        {"connection cut", [] { return Rule::post("journal/read").close_before_head(); }, Kind::ConnectionFailure},
        {"429", [] { return faults::throttle("journal/read", "12"); }, Kind::Throttled},
        {"5xx", [] { return faults::server_error("journal/read"); }, Kind::ServerError},
        {"200 not JSON", [] { return faults::ok_not_json("journal/read"); }, Kind::ServerError},
    };
    placeholders(1, {0, 1});
    const auto before = vantro_test::db::snapshot(dao.conn);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.script(c.failure());
        const auto result = run_step();
        ASSERT_FALSE(result.has_value());
        ASSERT_TRUE(std::holds_alternative<client::ClientError>(result.error()));
        EXPECT_EQ(std::get<client::ClientError>(result.error()).kind(), c.kind);
        EXPECT_EQ(vantro_test::db::snapshot(dao.conn), before);
    }
    EXPECT_EQ(fake.count("journal/read"), cases.size());
}

// An index the service never returns is no work: the pass goes on to the
// steps behind this one rather than ending here on every pass.
TEST_F(ReadJournal, APassWhoseAnswerReplaysNothingGoesOnToTheLaterSteps) {
    placeholders(1, {0});
    answer_once({});
    static int later_runs = 0;
    later_runs = 0;
    constexpr std::array steps{
        Step{"read_journal", &read_journal},
        Step{"later", [](StepContext&) -> StepResult {
                 ++later_runs;
                 return true;
             }},
    };
    StepContext ctx{dao, client, clock};
    EXPECT_EQ(sync_pass(ctx, steps), StepResult(true));
    EXPECT_EQ(later_runs, 1);
    EXPECT_THAT(entries(1), ElementsAre("0|leeched|-"));
}

// A database that cannot take the replay (here a full disk) ends the pass
// with its error; the entries stay placeholders, to be read again after the
// pause. (A busy database while choosing the batch: core/db/busy_reads_test.)
TEST_F(ReadJournal, AReplayTheDatabaseCannotTakeEndsThePassWithItsError) {
    placeholders(1, {0, 1});
    auto answer = titles(1, {0, 1});
    answer[0] = title_entry(1, std::string(64 * 1024, 't'));  // needs new pages
    answer_once(answer);
    vantro_test::db::fill_to_the_cap(dao.conn);

    const auto result = run_step();
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(std::holds_alternative<db::DbError>(result.error()));
    EXPECT_EQ(std::get<db::DbError>(result.error()).code, SQLITE_FULL);
    EXPECT_THAT(entries(1), ElementsAre("0|leeched|-", "1|leeched|-"));
}

}  // namespace
}  // namespace vantro_core::sync::read_journal
