/*
 * Runs the piece-requesting step against a database, a scripted fake server and a hand-driven
 * clock, then checks what was sent, stamped, stored and logged. A test builds a Scene, adds files
 * and missing pieces, scripts the answer to blob/get and calls run_step, so rows and rules must be
 * in place before the pass. Outcomes are compared as pipe-joined text: requests() rebuilds it from
 * the bodies the fake received, stamps() from file_pieces. Expected stamps use now_ms() read after
 * the pass, which works because time stands still until a test advances the clock.
 */
#include "core/sync/request_file/request_file.hpp"

#include "tests/fake_service/faults.hpp"
#include "tests/support/busy_database.hpp"
#include "tests/support/statement_hook.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantro_core::sync::request_file {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using vantro_test::Bytes;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::db::exec;
using vantro_test::db::rows;
using vantro_test::db::value;
using Json = nlohmann::json;

// In milliseconds, the unit of last_request_time, so an age can be subtracted from now_ms()
// directly.
constexpr std::int64_t hour_ms = 3'600'000;

// Albums 1 (group 501) and 2 (group 502) are online filesystem albums; the
// device is signed in, so the master album is online too.
struct Scene : vantro_test::sync::StepFixture {
    // 501 and 502 are the ids that requests list under group_ids and by which a ticket in an
    // answer finds its album; the database rows themselves carry the local ids 1 and 2.
    Scene() {
        sign_in_with_fake();
        online_album(1, 501);
        online_album(2, 502);
    }
    // Checked for the fresh Scene of a table case too. That Scene is declared after the case's
    // SCOPED_TRACE and so destroyed before it, which keeps the case name in the failure message.
    ~Scene() { EXPECT_THAT(fake.violations(), IsEmpty()); }

    StepResult run_step() { return run(&request_file); }

    // The web_id set by the update is what puts the album online: an album made with add_album
    // alone stays offline, as album 4 does in OnlyOnlineFilesystemAlbumsAreServed.
    void online_album(AlbumId id, std::int64_t web_id, std::string_view mode = "filesystem") {
        add_album(id, fmt::format("album {}", id), mode);
        exec(dao.conn, fmt::format("update albums set web_id = {} where id = {}", web_id, id));
    }

    // A file held by the albums, its content distinct for each n.
    FileId file_in(int n, std::initializer_list<AlbumId> albums) {
        // The low byte of n, its high byte and a fixed letter: n = 300 gives 44, 1, 'r'. Contents
        // therefore stay distinct up to n = 65535.
        const Bytes content{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 'r'};
        const FileId file = add_file(content);
        // One file row is linked to several albums, so a shared file has a single set of missing
        // pieces however many albums hold it.
        for (const AlbumId album : albums) add_album_file(album, file, fmt::format("IMG_{}.jpg", n));
        return file;
    }

    // Missing pieces 0..count-1 of the resolution, last asked for at `asked`
    // (epoch milliseconds; 0: never).
    void missing(FileId file, std::string_view resolution, int count, std::int64_t asked, int times = 0) {
        // The rows of one call share their age and count, so pieces that must differ in age need
        // separate calls for other files or resolutions.
        for (int i = 0; i < count; ++i) {
            exec(dao.conn, fmt::format("insert into file_pieces (file_id, resolution, piece_index, last_request_time, "
                                       "request_count) values ({}, '{}', {}, {}, {})",
                                       file.value, resolution, i, asked, times));
        }
    }

    std::int64_t now_ms() { return clock.now_utc().millis(); }

    // Writes the stored fingerprint the way requests and tickets spell it, in groups of 8, 4, 4, 4
    // and the remaining hex digits; 16 bytes make 32 digits, which leaves 12 for the last group.
    std::string uuid_of(FileId file) const {
        const std::string hex = value(
            dao.conn, fmt::format("select lower(hex(web_content_fingerprint)) from files where id = {}", file.value));
        return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
               hex.substr(20);
    }

    // The pieces of each blob/get request as "uuid|resolution|piece|group ids".
    std::vector<std::vector<std::string>> requests() const {
        // One inner list per request, with pieces in the order they were sent, so a test can check
        // both how pieces were batched and how they were ranked.
        std::vector<std::vector<std::string>> out;
        for (const auto& request : fake.requests("blob/get")) {
            std::vector<std::string> pieces;
            const Json body = Json::parse(request.body);
            for (const auto& piece : body["files"]) {
                auto groups = piece["group_ids"].get<std::vector<std::int64_t>>();
                // Sorted so that an expected "501,502" matches whichever order the request named
                // the groups in.
                std::ranges::sort(groups);
                pieces.push_back(fmt::format("{}|{}|{}|{}", piece["content_fingerprint"].get<std::string>(),
                                             piece["resolution"].get<std::string>(), piece["piece_index"].get<int>(),
                                             fmt::join(groups, ",")));
            }
            out.push_back(std::move(pieces));
        }
        return out;
    }
    // Builds the text that requests() gives for one piece. Several groups must be written in
    // ascending order, because requests() sorts them numerically.
    std::string piece(FileId file, std::string_view resolution, int index, std::string_view groups = "501") const {
        return fmt::format("{}|{}|{}|{}", uuid_of(file), resolution, index, groups);
    }

    // Every missing piece as "file|resolution|piece|last asked|times asked".
    std::vector<std::string> stamps() const {
        return rows(dao.conn, "select file_id, resolution, piece_index, last_request_time, request_count "
                              "from file_pieces order by file_id, resolution, piece_index");
    }

    // The rule keeps answering however many passes follow, so a test that runs the step repeatedly
    // needs no further scripting.
    void answer_always(Reply reply) { fake.script(Rule::post("blob/get").respond(std::move(reply)).always()); }
};

// Scene is a plain base and not itself a gtest fixture, so the table tests below can create a new
// one for each case inside a single TEST.
struct RequestFile : Scene, ::testing::Test {};

// One entry of an answer's "online" array. It names piece 0 of the original and nothing else, so
// when two pieces were asked for the second gets no ticket, yet the table test below expects both
// to be stamped.
Json ticket_json(std::int64_t id, std::string url, const std::string& fingerprint, std::int64_t group) {
    return Json{{"group_id", group},
                {"ticket",
                 {{"url", std::move(url)},
                  {"files", Json::array({{{"content_fingerprint", fingerprint}, {"piece_index", 0}}})},
                  {"id", id},
                  {"expires_at", "2027-06-01T00:00:00Z"},
                  {"resolution", "original"}}}};
}

TEST_F(RequestFile, WaitsSixHoursForTheLongestWaitingThenTakesEveryPieceOlderThanFour) {
    // An empty "online" list is a valid answer that brings no tickets. The pieces are stamped as
    // asked for all the same, and that is what moves them out of the following passes.
    answer_always(Reply::json(200, Json{{"online", Json::array()}}));
    const FileId five_hours = file_in(1, {1});
    const FileId four_and_a_half = file_in(2, {1});
    const FileId one_hour = file_in(3, {1});
    const std::int64_t start = now_ms();
    missing(five_hours, "original", 1, start - 5 * hour_ms, 1);
    // 9 * hour_ms / 2 is 16,200,000 ms, four and a half hours in whole numbers.
    missing(four_and_a_half, "original", 1, start - 9 * hour_ms / 2, 1);
    missing(one_hour, "original", 1, start - hour_ms, 1);

    // Two pieces are already older than 4 h, but the oldest is at 5 h. The 4 h limit decides what
    // joins a request and does not start one.
    EXPECT_EQ(run_step(), StepResult(false));
    EXPECT_THAT(requests(), IsEmpty());

    clock.advance(1h);  // the longest waiting at 6 h exactly: due
    EXPECT_EQ(run_step(), StepResult(true));
    // The ages are now 6 h, 5.5 h and 2 h: the first makes the request due, the second is past 4 h
    // and joins it, the third stays behind with its old stamp and count.
    ASSERT_THAT(requests(), ElementsAre(ElementsAre(piece(five_hours, "original", 0),
                                                    piece(four_and_a_half, "original", 0))));
    const std::int64_t asked = now_ms();
    EXPECT_THAT(stamps(), ElementsAre(fmt::format("{}|original|0|{}|2", five_hours.value, asked),
                                      fmt::format("{}|original|0|{}|2", four_and_a_half.value, asked),
                                      fmt::format("{}|original|0|{}|1", one_hour.value, start - hour_ms)));
    // The two stamped pieces are at age zero and the third is at 2 h, so nothing has reached 6 h.
    EXPECT_EQ(run_step(), StepResult(false));

    // The third piece reaches 6 h as the two others reach 4 h exactly: the
    // cut-off is strict, so it goes alone.
    clock.advance(4h);
    EXPECT_EQ(run_step(), StepResult(true));
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_THAT(requests()[1], ElementsAre(piece(one_hour, "original", 0)));
    // Four passes ran and two of them sent a request: a pass that finds nothing due logs nothing.
    EXPECT_THAT(log.messages(log_target), ElementsAre("Requesting chunks", "Requesting chunks"));
}

TEST_F(RequestFile, AsksForFiftyLongestWaitingFirstAndTheRestInTheNextPass) {
    answer_always(Reply::json(200, Json{{"online", Json::array()}}));
    std::vector<std::string> oldest_fifty;
    std::vector<std::string> last_ten;
    // File n was last asked for 7 h and 60 - n minutes ago: file 1 at 7 h 59 min, file 59 at 7 h 1
    // min. Every one is past 6 h, so the limit of fifty is what splits them, and the order of
    // creation is also the order of waiting.
    for (int n = 0; n < 60; ++n) {
        const FileId file = file_in(n, {1});
        // File 0 was asked for longest ago, file 59 most recently; file 0 never.
        missing(file, "original", 1, n == 0 ? 0 : now_ms() - 7 * hour_ms - (60 - n) * 60'000, n == 0 ? 0 : 1);
        (n < 50 ? oldest_fifty : last_ten).push_back(piece(file, "original", 0));
    }

    EXPECT_EQ(run_step(), StepResult(true));
    // The first fifty now carry the current time, which leaves the ten most recently asked for as
    // the only ones due.
    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(run_step(), StepResult(false));

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], oldest_fifty);  // longest waiting first, in that order
    EXPECT_EQ(sent[1], last_ten);
    // The clock did not move between the passes, so both batches carry the same stamp and one
    // count covers all sixty pieces.
    EXPECT_EQ(value(dao.conn, "select count(*) from file_pieces where last_request_time = " +
                                  std::to_string(now_ms())),
              "60");
}

TEST_F(RequestFile, AsksOnlyForEachFilesBestMissingResolutionNamingEveryQualifyingAlbum) {
    answer_always(Reply::json(200, Json{{"online", Json::array()}}));
    const FileId shared = file_in(1, {1, 2});
    // Inserted out of quality order, so the choice of the original cannot come from the order of
    // the rows.
    missing(shared, "thumbnail", 1, 0);
    missing(shared, "original", 2, 0);
    missing(shared, "screen", 1, 0);
    const FileId lacks_screen = file_in(2, {2});
    missing(lacks_screen, "thumbnail", 1, 0);
    missing(lacks_screen, "screen", 1, 0);

    EXPECT_EQ(run_step(), StepResult(true));

    ASSERT_EQ(requests().size(), 1u);
    // Every piece here was never asked for, so they tie on waiting time and their order is left
    // open. The shared file names both groups on both pieces; the other file has no original
    // missing, so its screen version is its best.
    EXPECT_THAT(requests()[0], UnorderedElementsAre(piece(shared, "original", 0, "501,502"),
                                                    piece(shared, "original", 1, "501,502"),
                                                    piece(lacks_screen, "screen", 0, "502")));
    const std::string asked = std::to_string(now_ms());
    // Rows sort by resolution name within a file. The lower resolutions keep 0|0: being passed
    // over for a better one does not count as being asked for.
    EXPECT_THAT(stamps(), ElementsAre(fmt::format("{}|original|0|{}|1", shared.value, asked),
                                      fmt::format("{}|original|1|{}|1", shared.value, asked),
                                      fmt::format("{}|screen|0|0|0", shared.value),
                                      fmt::format("{}|thumbnail|0|0|0", shared.value),
                                      fmt::format("{}|screen|0|{}|1", lacks_screen.value, asked),
                                      fmt::format("{}|thumbnail|0|0|0", lacks_screen.value)));
    EXPECT_EQ(run_step(), StepResult(false));  // the lower resolutions wait for the better ones
}

TEST_F(RequestFile, OnlyOnlineFilesystemAlbumsAreServed) {
    answer_always(Reply::json(200, Json{{"online", Json::array()}}));
    // This album has a web id like the served ones; its mode alone keeps it out.
    online_album(3, 503, "archived");
    add_album(4, "offline");
    const FileId archived = file_in(1, {3});
    const FileId offline = file_in(2, {4});
    const FileId master = file_in(3, {0});
    // Four albums hold this file and one of them qualifies, so it is asked for with group 502
    // alone: the other albums neither block the file nor appear in the request.
    const FileId also_online = file_in(4, {3, 4, 0, 2});
    // Never asked for, so all four are due by age and the albums alone decide the outcome.
    for (const FileId file : {archived, offline, master, also_online}) missing(file, "original", 1, 0);

    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_THAT(requests(), ElementsAre(ElementsAre(piece(also_online, "original", 0, "502"))));
    EXPECT_EQ(rows(dao.conn, "select file_id from file_pieces where request_count = 0 order by file_id"),
              (std::vector<std::string>{std::to_string(archived.value), std::to_string(offline.value),
                                        std::to_string(master.value)}));
    // Pieces that no album qualifies for must not count as work: they stay due for good, and a
    // pass answering true for them would do so again every time.
    EXPECT_EQ(run_step(), StepResult(false));
}

TEST_F(RequestFile, DerivesFromABetterStoredCopyInsteadOfAsking) {
    answer_always(Reply::json(200, Json{{"online", Json::array()}}));
    // Longest waiting: a file with no better copy here (NoSource, silently passed).
    const FileId no_source = file_in(1, {1});
    missing(no_source, "original", 1, 0);
    // Then one whose original is here and whose thumbnail is missing.
    const Bytes original = photo(3);
    const FileId derivable = add_file(original);
    add_album_file(1, derivable, "IMG_3.jpg");
    // The copy's row records this path, and deriving needs the image behind it, so the same bytes
    // go to disk as into the row.
    write(photos / "IMG_3.jpg", original);
    add_copy(derivable, "original", photos / "IMG_3.jpg", original);
    // Asked for 1 ms after the epoch: long overdue, yet behind the 0 of the other file. The step
    // thus meets the file without a source first and has to get past it.
    missing(derivable, "thumbnail", 1, 1);

    // Deriving is this pass's unit of work, so it answers true without sending anything, and the
    // piece that is also due waits for the next pass.
    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_THAT(requests(), IsEmpty());
    EXPECT_EQ(value(dao.conn, fmt::format("select count(*) from file_resolutions where file_id = {} and "
                                          "resolution = 'thumbnail' and status = 'healthy'",
                                          derivable.value)),
              "1");
    // The derived thumbnail's row has left file_pieces, as the piece is no longer missing.
    EXPECT_THAT(stamps(), ElementsAre(fmt::format("{}|original|0|0|0", no_source.value)));  // nothing stamped
    EXPECT_THAT(log.messages(log_target), IsEmpty());

    // What cannot be derived is asked for.
    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_THAT(requests(), ElementsAre(ElementsAre(piece(no_source, "original", 0))));
}

TEST_F(RequestFile, AFailedDerivationIsLoggedAndThePiecesAreAskedFor) {
    answer_always(Reply::json(200, Json{{"online", Json::array()}}));
    // The recorded copy matches these bytes, so a source does exist, but it cannot be decoded as
    // an image. That leads to DeriveFailure, not to the silent NoSource.
    const Bytes not_an_image{'n', 'o', 't', ' ', 'j', 'p', 'g'};
    const FileId file = add_file(not_an_image);
    add_album_file(1, file, "IMG_1.jpg");
    write(photos / "IMG_1.jpg", not_an_image);
    add_copy(file, "original", photos / "IMG_1.jpg", not_an_image);
    missing(file, "screen", 2, 0);

    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_THAT(requests(), ElementsAre(ElementsAre(piece(file, "screen", 0), piece(file, "screen", 1))));
    const auto messages = log.messages(log_target);
    ASSERT_EQ(messages.size(), 2u);  // one line for the pair, not one per piece
    // The check stops at the opening bracket because the failure's own text follows. The log
    // spells the resolution "Screen" where the database has "screen".
    EXPECT_THAT(messages[0], ::testing::StartsWith(fmt::format("Failed to derive Screen of FileId({}): DeriveFailure(",
                                                                file.value)));
    EXPECT_EQ(messages[1], "Requesting chunks");
}

// How each kind of answer ends the run: what is stamped, stored and logged.
TEST(RequestFileCases, AnswersAndTheirEffects) {
    // One kind of answer and all it must leave behind. Two pieces are asked for in every case, and
    // `stamped` applies to both.
    struct Case {
        std::string name;
        // A function and not a finished rule, because a ticket must name the file's fingerprint,
        // which is known once the case's own Scene has created the file.
        std::function<Rule(const std::string& fingerprint)> rule;
        std::optional<client::ClientError::Kind> failure;  // none: work done
        bool stamped;
        std::vector<std::string> tickets;  // stored as "id|album|url|resolution|type"
        std::vector<std::string> lines;    // of the step's target
    };
    const auto respond = [](Reply reply) {
        return [reply](const std::string&) { return Rule::post("blob/get").respond(reply); };
    };
    // The list is captured by value, since the returned function is stored in the table and runs
    // long after the argument is gone. A pair such as {700004, 502} is a ticket id and the group
    // it is for.
    const auto with_tickets = [](std::vector<std::pair<std::int64_t, std::int64_t>> id_and_group) {
        return [id_and_group](const std::string& fingerprint) {
            Json online = Json::array();
            for (const auto& [id, group] : id_and_group) {
                online.push_back(ticket_json(id, fmt::format("https://storage.example/b/{}", id), fingerprint, group));
            }
            return Rule::post("blob/get").respond(Reply::json(200, Json{{"online", online}}));
        };
    };
    const std::string requesting = "Requesting chunks";
    // An HTTP error or an unreadable answer still counts as having asked: the pieces are stamped
    // and the pass reports work done. Throttling and a lost connection end the pass with an error
    // and stamp nothing, so the pieces are still due afterwards. Groups 999 and 998 belong to no
    // album of the Scene, and their tickets are dropped without a log line.
    const std::vector<Case> cases{
        {"500 with a text", respond(Reply::bytes(500, "text/plain", "database on fire")), std::nullopt, true, {},
         {requesting, "blob/get returned HTTP error (database on fire); stamping pieces"}},
        {"200 not JSON", [](const std::string&) { return vantro_test::faults::ok_not_json("blob/get"); },
         std::nullopt, true, {}, {requesting, "blob/get returned HTTP error (Non json output); stamping pieces"}},
        {"429", [](const std::string&) { return vantro_test::faults::throttle("blob/get", "30"); },
         client::ClientError::Kind::Throttled, false, {}, {requesting}},
        {"connection cut", [](const std::string&) { return Rule::post("blob/get").close_before_head(); },
         client::ClientError::Kind::ConnectionFailure, false, {}, {requesting}},
        {"JSON of another shape", respond(Reply::json(200, Json{{"tickets", Json::array()}})), std::nullopt, true,
         {}, {requesting, "Request chunk , reply parsing failure"}},
        {"204", respond(Reply::no_content()), std::nullopt, true, {},
         {requesting, "Request chunk , reply parsing failure"}},
        {"tickets of unknown groups", with_tickets({{700001, 999}, {700002, 998}}), std::nullopt, true, {},
         {requesting}},
        {"a known ticket beside an unknown one", with_tickets({{700003, 999}, {700004, 502}}), std::nullopt, true,
         {"700004|2|https://storage.example/b/700004|original|download"}, {requesting, "Received download ticket"}},
        {"the same ticket twice", with_tickets({{700005, 501}, {700005, 501}}), std::nullopt, true,
         {"700005|1|https://storage.example/b/700005|original|download"},
         {requesting, "Received download ticket", "Received download ticket"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene fresh;
        // Held by both albums, so a ticket for 501 or for 502 answers a group that the request
        // named.
        const FileId file = fresh.file_in(1, {1, 2});
        fresh.missing(file, "original", 2, 0);
        fresh.fake.script(c.rule(fresh.uuid_of(file)));

        const StepResult result = fresh.run_step();

        if (c.failure) {
            // These must be ASSERTs: reading error() of a result that holds a value is undefined,
            // and std::get would throw on another kind of error.
            ASSERT_FALSE(result.has_value());
            ASSERT_TRUE(std::holds_alternative<client::ClientError>(result.error()));
            EXPECT_EQ(std::get<client::ClientError>(result.error()).kind(), *c.failure);
        } else {
            EXPECT_EQ(result, StepResult(true));
        }
        const std::int64_t asked = fresh.now_ms();
        // Without a stamp the inserted 0 and 0 remain. The zero is spelled as std::int64_t because
        // both branches must give the same pair type.
        const auto [at, times] = c.stamped ? std::pair{asked, 1} : std::pair{std::int64_t{0}, 0};
        EXPECT_THAT(fresh.stamps(), ElementsAre(fmt::format("{}|original|0|{}|{}", file.value, at, times),
                                                fmt::format("{}|original|1|{}|{}", file.value, at, times)));
        // The album column holds the local id, so group 502 shows as 2. Ticket 700005, sent twice,
        // is stored once although each arrival is logged.
        EXPECT_EQ(rows(fresh.dao.conn, "select id, album_id, url, resolution, type from transfer_tickets order by id"),
                  c.tickets);
        // The whole list is compared, so an extra line from the step fails the case as much as a
        // missing one.
        EXPECT_EQ(fresh.log.messages(log_target), c.lines);
    }
}

TEST_F(RequestFile, NoLogLineHoldsAStorageSignature) {
    const std::string signature = "X-Sig=5ecr3t5ecr3t";
    const FileId file = file_in(1, {1});
    missing(file, "original", 1, 0);
    const std::string signed_url = "https://storage.example/b/700001?" + signature;
    // A refusal quoting the URL, an unreadable answer holding it, then a ticket.
    fake.script(Rule::post("blob/get").respond(Reply::bytes(503, "text/plain", "cannot serve " + signed_url + " now")));
    fake.script(Rule::post("blob/get").respond(
        Reply::json(200, Json{{"online", Json::array({{{"url", signed_url}}})}})));
    fake.script(Rule::post("blob/get").respond(
        Reply::json(200, Json{{"online", Json::array({ticket_json(700001, signed_url, uuid_of(file), 501)})}})));

    // Each pass takes the next of the three scripted answers. All three stamp the piece, so six
    // hours must go by before it is due again.
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(run_step(), StepResult(true));
        clock.advance(6h);
    }

    EXPECT_EQ(fake.count("blob/get"), 3u);
    // The stored URL keeps its query in full; the signature is left out of the log and nowhere
    // else.
    EXPECT_EQ(value(dao.conn, "select url from transfer_tickets"), signed_url);
    const auto lines = log.lines();
    // Shows that the server's text, with the front of the URL, does reach the log. Without this
    // the absence check below would also pass if nothing had been logged.
    EXPECT_THAT(log.messages(log_target), ::testing::Contains(HasSubstr("cannot serve https://storage.example/b/700001")));
    // Covers the lines of every log target, not just the step's own.
    for (const auto& line : lines) EXPECT_THAT(line.message, ::testing::Not(HasSubstr("5ecr3t"))) << line.target;
}

using vantro_test::db::ExclusiveHolder;

// A database failure at any point ends the pass with it and the program goes
// on; the pieces that were not stamped are asked for again once it is over.
TEST(RequestFileCases, DatabaseFailuresEndThePass) {
    // One point at which the database becomes unavailable, and how far the pass had got by then.
    struct Case {
        std::string name;
        std::string busy_from;  // the statement from which the file is held; empty: from the start
        std::size_t requests;   // blob/get requests sent
        std::string tickets;    // stored
    };
    // The cases follow the order of the pass: choose the pieces, send the request, find the
    // ticket's album, store the ticket, stamp. In the last one the ticket is already stored when
    // stamping fails, hence its "1".
    const std::vector<Case> cases{
        {"choosing the pieces", "", 0, "0"},
        {"looking up the ticket's album", "select id  from albums where web_id", 1, "0"},
        {"storing the ticket", "insert into transfer_tickets", 1, "0"},
        {"stamping", "update file_pieces", 1, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene fresh;
        const FileId file = fresh.file_in(1, {1});
        fresh.missing(file, "original", 1, 0);
        fresh.answer_always(Reply::json(
            200, Json{{"online", Json::array({ticket_json(700001, "https://s/1", fresh.uuid_of(file), 501)})}}));
        // Readers of a write-ahead log are never refused; the Dao's 5 s busy
        // timeout is made short.
        ASSERT_EQ(value(fresh.dao.conn, "pragma journal_mode = delete"), "delete");
        // The temporary returned by lock() lives until the end of the full expression, so the raw
        // handle is used while the connection is held.
        ASSERT_EQ(sqlite3_busy_timeout(fresh.dao.conn.lock()->raw(), 20), SQLITE_OK);

        // Declared outside the block so that the result outlives the holder: the checks below read
        // the database and need the file released.
        StepResult result;
        {
            // Declared before the hook, whose callback refers to it, so the hook is destroyed
            // first.
            std::optional<ExclusiveHolder> holder;
            if (c.busy_from.empty()) holder.emplace(fresh.dir / "vantro.db");
            // When the file is held from the start, the hook gets a text that matches no
            // statement, so the holder is not created a second time.
            const vantro_test::db::StatementHook hook(fresh.dao.conn, c.busy_from.empty() ? "no such" : c.busy_from,
                                                      [&] { holder.emplace(fresh.dir / "vantro.db"); });
            result = fresh.run_step();
        }

        ASSERT_FALSE(result.has_value());
        const auto* error = std::get_if<db::DbError>(&result.error());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, SQLITE_BUSY);
        EXPECT_EQ(fresh.fake.count("blob/get"), c.requests);
        EXPECT_EQ(value(fresh.dao.conn, "select count(*) from transfer_tickets"), c.tickets);
        // The piece is unstamped in every case, even where the request went out and was answered;
        // this is what makes it due again at once.
        EXPECT_THAT(fresh.stamps(), ElementsAre(fmt::format("{}|original|0|0|0", file.value)));

        // The file is free again, so the same request is repeated and completes. In the stamping
        // case ticket 700001 arrives a second time and still makes one row.
        EXPECT_EQ(fresh.run_step(), StepResult(true));
        EXPECT_THAT(fresh.stamps(), ElementsAre(fmt::format("{}|original|0|{}|1", file.value, fresh.now_ms())));
        EXPECT_EQ(value(fresh.dao.conn, "select count(*) from transfer_tickets"), "1");
    }
}

}  // namespace
}  // namespace vantro_core::sync::request_file
