// A row that the steps cannot read (damaged by hand or by a faulty tool, or a
// read that the database refuses) must not stop the program: it is read again
// at every pass, so stopping would stop the program at every start. The pass
// ends with the error, named at Error with its table and row, and the loop
// pauses; the row is left aside, so the next pass moves the step's other rows.
#include "core/sync/append_journal/append_journal.hpp"
#include "core/sync/delete_file/delete_file.hpp"
#include "core/sync/download/download.hpp"
#include "core/sync/engine/sync_loop.hpp"
#include "core/sync/prepare_file/prepare_file.hpp"
#include "core/sync/read_journal/read_journal.hpp"
#include "core/sync/report_held_files/report_held_files.hpp"
#include "core/sync/request_file/request_file.hpp"
#include "core/sync/suggest_upload/suggest_upload.hpp"
#include "core/sync/upload/upload.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace vantro_core::sync {
namespace {

using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::db::exec;
using vantro_test::db::value;
using vantro_test::db::RefusedStatements;

// Each case runs two passes of one step on its own database. The first meets the damage and must
// end with a DbError, one Error line and no request sent; the second must handle the healthy row
// while the damaged one stays where it is. The damaged row mostly has the lower id, so the healthy
// one would be stuck behind it if the step kept starting there.
TEST(DamagedRows, AStepThatCannotReadItsRowEndsThePassWithAnErrorLine) {
    struct Case {
        std::string name;
        // The name is also the one expected in the Error line, so it has to be the name the step
        // goes by there.
        Step step;
        std::string arrange;                      // SQL: the work and its damaged row
        // For damage that cannot be written as a row: the data is sound, but SQLite is made to
        // refuse reading one column. Without a value nothing is refused.
        std::optional<RefusedStatements::Rule> refuse;  // a read the database refuses
        std::string column;                       // named in the Error line (or SQLite's refusal)
        // An empty string is found in every message, so the check for the row then passes by
        // itself and only the column counts.
        std::string row;                          // the damaged row, named in the Error line ("" when the
                                                  // refusal is the statement's, not a row's)
        // The next pass moved a healthy row of the same step.
        std::function<void(vantro_test::sync::StepFixture&)> healthy_moved;
        // What the SQL cannot arrange (a URL of the fake's storage).
        std::function<void(vantro_test::sync::StepFixture&)> before = nullptr;
    };
    // The three-byte secret is itself the damage in two cases. Those that need album 1 readable
    // switch encryption off and clear the secret first. The prepare, upload and download cases
    // leave it in place and expect an error naming another row, so they also show that these steps
    // do not trip over it.
    const std::string online = "insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, "
                               "is_encrypted, secret) values (1, 'one', 0, 100, 0, 'filesystem', 1, x'010203');";
    // A second album, online and readable.
    const std::string healthy_album = "insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, "
                                      "is_encrypted) values (2, 'two', 0, 200, 0, 'filesystem', 0);";
    // A readable file 2 in `album` whose original is requested (it has no copy).
    const auto healthy_request = [](std::string album, std::string file) {
        // The album_files id 21 and the fingerprint are fixed, so this can be used once in a
        // database. The id must stay 21, because healthy_request_dropped looks for the request
        // under it, and the damaged file's link must be 11.
        return "insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values (" + file +
               ", x'0202020202020202020202020202020202020202020202020202020202020202', "
               "x'00000000000000000000000000000002', null, '{}');"
               "insert into album_files (id, file_id, album_id, meta) values (21, " + file + ", " + album + ", '{}');"
               "insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, "
               "piece_index) values (21, 'original', 1, 0);";
    };
    // The healthy request was handled: its original has no copy, so it is dropped.
    const auto healthy_request_dropped = [](vantro_test::sync::StepFixture& f) {
        // Both halves are needed: a step that dropped all requests would pass the first check, and
        // one that did nothing would pass the second.
        EXPECT_EQ(value(f.dao.conn, "select count(*) from recently_requested_pieces where album_file_id = 21"), "0");
        EXPECT_NE(value(f.dao.conn, "select count(*) from recently_requested_pieces where album_file_id = 11"), "0");
    };
    // A download ticket that expired, dropped without a request.
    const std::string expired_ticket = "insert into transfer_tickets (id, album_id, url, serialized_file_pieces, "
                                       "resolution, expires_at, type) values (8, 1, 'https://s.example/8', '', "
                                       "'screen', 0, 'download');";
    // The SQL has to get damage past the schema. A resolution of 'huge' goes in only with foreign
    // keys switched off, and they are switched on again before the healthy rows follow. Other rows
    // hold values that the columns take but the reading code refuses, such as a fingerprint of one
    // byte or a key of two.
    const std::vector<Case> cases = {
        {"read journal: an album secret of the wrong length",
         {"read_journal", &read_journal::read_journal},
         online + "insert into journal_entries (album_id, journal_index, status) values (1, 0, 'leeched'), "
                  "(1, 1, 'leeched');" + healthy_album +
                  "insert into journal_entries (album_id, journal_index, status) values (2, 0, 'leeched');",
         std::nullopt, "secret", "albums row 1",
         [](vantro_test::sync::StepFixture& f) { EXPECT_EQ(f.fake.count("journal/read"), 1u); }},
        {"append journal: the read of the entries' content refused",
         {"append_journal", &append_journal::append_journal},
         online + "update albums set is_encrypted = 0, secret = null where id = 1;"
                  "insert into journal_entries (album_id, status, content) values (1, 'executed', "
                  "'{\"time\":\"2023-01-01T00:00:00Z\",\"command\":{\"type\":\"SetTitle\",\"new_title\":\"x\"},"
                  "\"author\":null}');",
         RefusedStatements::read("journal_entries", "content"), "journal_entries.content", "", nullptr},
        {"suggest upload: an album secret of the wrong length",
         {"suggest_upload", &suggest_upload::suggest_upload},
         online + "insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values (1, "
                  "x'0101010101010101010101010101010101010101010101010101010101010101', "
                  "x'00000000000000000000000000000001', null, '{}');"
                  "insert into album_files (id, file_id, album_id, meta) values (11, 1, 1, '{}');"
                  "insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, "
                  "piece_index) values (11, 'original', 1, 0), (11, 'original', 1, 1);" +
                  healthy_album + healthy_request("2", "2"),
         std::nullopt, "secret", "albums row 1", healthy_request_dropped},
        {"suggest upload: a file key of the wrong length",
         {"suggest_upload", &suggest_upload::suggest_upload},
         online + "update albums set is_encrypted = 0, secret = null where id = 1;"
                  "insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values (1, "
                  "x'0101', x'00000000000000000000000000000001', null, '{}');"
                  "insert into album_files (id, file_id, album_id, meta) values (11, 1, 1, '{}');"
                  "insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, "
                  "piece_index) values (11, 'thumbnail', 1, 0);" +
                  healthy_request("1", "2"),
         std::nullopt, "key", "files row 1", healthy_request_dropped},
        // Its album was offered at every pass while the pieces' read passed
        // the row over: it must be read, and fail, like any other damage.
        {"suggest upload: a request whose resolution names none",
         {"suggest_upload", &suggest_upload::suggest_upload},
         online + "update albums set is_encrypted = 0, secret = null where id = 1;"
                  "insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values (1, "
                  "x'0101010101010101010101010101010101010101010101010101010101010101', "
                  "x'00000000000000000000000000000001', null, '{}');"
                  "insert into album_files (id, file_id, album_id, meta) values (11, 1, 1, '{}');"
                  "pragma foreign_keys = off;"
                  "insert into recently_requested_pieces (id, album_file_id, resolution, if_recently_requested, "
                  "piece_index) values (5, 11, 'huge', 1, 0);"
                  "pragma foreign_keys = on;" +
                  healthy_request("1", "2"),
         std::nullopt, "resolution", "recently_requested_pieces row 5", healthy_request_dropped},
        {"request file: a file fingerprint of the wrong length",
         {"request_file", &request_file::request_file},
         online + "update albums set is_encrypted = 0, secret = null where id = 1;"
                  "insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values "
                  "(1, x'0101010101010101010101010101010101010101010101010101010101010101', x'01', null, '{}'), "
                  "(2, x'0202020202020202020202020202020202020202020202020202020202020202', "
                  "x'00000000000000000000000000000002', null, '{}');"
                  "insert into album_files (id, file_id, album_id, meta) values (11, 1, 1, '{}'), (21, 2, 1, '{}');"
                  "insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count) "
                  "values (1, 'original', 0, 0, 0), (2, 'original', 0, 0, 0);",
         std::nullopt, "web_content_fingerprint", "files row 1",
         [](vantro_test::sync::StepFixture& f) {
             // The first pass is checked to have sent nothing, so this one request comes from the
             // second.
             EXPECT_EQ(f.fake.count("blob/get"), 1u);
             // Both pieces start at 0. A new time on file 2's piece shows that it was asked for.
             EXPECT_NE(value(f.dao.conn, "select last_request_time from file_pieces where file_id = 2"), "0");
             // The damaged file's piece must not be marked as requested, since no request for it
             // went out.
             EXPECT_EQ(value(f.dao.conn, "select last_request_time from file_pieces where file_id = 1"), "0");
         }},
        {"prepare file: a path that is not UTF-8",
         {"prepare_file", &prepare_file::prepare_file},
         online + "insert into pending_files (id, album_id, path) values (1, 1, cast(x'2fff' as text)), "
                  "(2, 1, '/nowhere/photo.jpg');",
         std::nullopt, "path", "pending_files row 1",
         [](vantro_test::sync::StepFixture& f) {
             // The byte ff never occurs in UTF-8, and the cast stores it as text all the same,
             // which makes row 1 unreadable as a path. Row 2 names a file that does not exist, and
             // leaving the queue is enough to show that it was handled; if nothing had moved, this
             // would be "1,2".
             EXPECT_EQ(value(f.dao.conn, "select group_concat(id) from pending_files"), "1");
         }},
        {"report held files: a file fingerprint of the wrong length",
         {"report_held_files", &report_held_files::report_held_files},
         "insert into files (id, key, web_content_fingerprint, capture_time, piece_counts, pending_report_held) values "
         "(1, x'0101010101010101010101010101010101010101010101010101010101010101', x'01', null, '{}', 1), "
         "(2, x'0202020202020202020202020202020202020202020202020202020202020202', "
         "x'00000000000000000000000000000002', null, '{}', 1);"
         "insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status, "
         "last_file_write, size) values (1, 'original', '/1', zeroblob(32), 'healthy', 1, 1), "
         "(2, 'original', '/2', zeroblob(32), 'healthy', 1, 1);",
         std::nullopt, "web_content_fingerprint", "files row 1",
         [](vantro_test::sync::StepFixture& f) {
             // One report, sent by the second pass. It can only be about file 2, as file 1 has no
             // readable fingerprint to report.
             EXPECT_EQ(f.fake.count("blob/report-held-files"), 1u);
             // The mark is cleared for the reported file alone. File 1 keeps its own, so its
             // report is still owed once the row can be read.
             EXPECT_EQ(value(f.dao.conn, "select group_concat(id) from files where pending_report_held = 1"), "1");
         }},
        {"delete file: an order whose path is not UTF-8",
         {"delete_file", &delete_file::delete_file},
         "insert into pending_deletions (id, path, not_before) values (1, cast(x'2fff' as text), 0), "
         "(2, '/nowhere/gone.jpg', 0);",
         std::nullopt, "path", "pending_deletions row 1",
         [](vantro_test::sync::StepFixture& f) {
             // The order for /nowhere/gone.jpg counts as done although there is no such file. The
             // unreadable one stays in the table and is not dropped as if carried out.
             EXPECT_EQ(value(f.dao.conn, "select group_concat(id) from pending_deletions"), "1");
         }},
        {"upload: a cached payload whose file's fingerprint is of the wrong length",
         {"upload", &upload::upload},
         online + "insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values "
                  "(1, zeroblob(32), x'01', null, '{}'), (2, zeroblob(32), x'00000000000000000000000000000002', "
                  "null, '{}');"
                  "insert into album_files (id, file_id, album_id, meta) values (11, 1, 1, '{}'), (21, 2, 1, '{}');",
         std::nullopt, "web_content_fingerprint", "files row 1",
         [](vantro_test::sync::StepFixture& f) {
             // The blob of the healthy payload went, and was confirmed.
             EXPECT_EQ(f.fake.count("blob/upload-complete"), 1u);
             // The ticket goes once its blob is confirmed, although request 1, whose payload was
             // left out, was tied to it as well.
             EXPECT_EQ(value(f.dao.conn, "select count(*) from transfer_tickets"), "0");
         },
         [](vantro_test::sync::StepFixture& f) {
             // 3,600,000 ms is one hour, counted from the fixture's clock and not the machine's,
             // so the ticket is still valid when the passes run.
             const auto expires = Timestamp::from_millis(f.clock.now_utc().millis() + 3'600'000);
             // Runs after `arrange`, whose album_files rows 11 and 21 the requests point to. The
             // same moment is given twice, in seconds to the signed URL and in milliseconds to the
             // expires_at column; mixing them up would put the two a factor of 1000 apart.
             // Requests and payloads are paired by id, so 1 is the damaged file's and 2 the
             // healthy one's.
             exec(f.dao.conn, fmt::format(
                                  "insert into transfer_tickets (id, album_id, url, serialized_file_pieces, "
                                  "resolution, expires_at, type) values (9, 1, '{}', '', 'original', {}, 'upload');"
                                  "insert into recently_requested_pieces (id, album_file_id, resolution, "
                                  "if_recently_requested, piece_index, ticket_id) values "
                                  "(1, 11, 'original', 1, 0, 9), (2, 21, 'original', 1, 0, 9);"
                                  "insert into upload_payloads (id, payload) values (1, x'a1'), (2, x'b1');",
                                  f.fake.presign_put("o9", 9, expires.seconds), expires.millis()));
             // The confirmation ends the upload, so it gets a scripted answer: status 200 with an
             // empty object, however often it is asked for.
             f.fake.script(
                 Rule::post("blob/upload-complete").respond(Reply::json(200, nlohmann::json::object())).always());
         }},
        {"download: a ticket whose list of pieces does not read",
         {"download", &download::download},
         online + "insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, "
                  "type) values (7, 1, 'https://s.example/7', 'not a piece', 'thumbnail', 4000000000000, "
                  "'download');" + expired_ticket,
         std::nullopt, "serialized_file_pieces", "transfer_tickets row 7",
         [](vantro_test::sync::StepFixture& f) {
             // Ticket 7 expires at 4000000000000 ms, in the year 2096, so it can be told from the
             // expired ticket 8 and is not dropped for its age. Only 8 may be gone.
             EXPECT_EQ(value(f.dao.conn, "select group_concat(id) from transfer_tickets"), "7");
         }},
        {"download: a held piece whose index does not read",
         {"download", &download::download},
         online + "insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values "
                  "(1, zeroblob(32), x'00000000000000000000000000000001', null, '{}');"
                  "insert into file_pieces (id, file_id, resolution, piece_index, payload) values "
                  "(1, 1, 'screen', 70000, x'00');" + expired_ticket,
         std::nullopt, "piece_index", "file_pieces row 1",
         [](vantro_test::sync::StepFixture& f) {
             // The expired ticket is the only one here, so zero means that the step got past the
             // damaged piece to its other work.
             EXPECT_EQ(value(f.dao.conn, "select count(*) from transfer_tickets"), "0");
             // The index 70000 is above 65535, the most that the two bytes of a piece index in a
             // transfer blob can hold. The row is kept and not thrown away as unusable.
             EXPECT_EQ(value(f.dao.conn, "select group_concat(id) from file_pieces"), "1");
         }},
    };
    for (const auto& c : cases) {
        // Names the case in each failure message. An ASSERT below leaves the whole test, so after
        // such a failure the remaining cases do not run.
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case: the cases reuse the same ids, and the request counts and
        // log lines below are totals that must start from zero.
        vantro_test::sync::StepFixture f;
        f.sign_in_with_fake();
        exec(f.dao.conn, c.arrange);
        if (c.before) c.before(f);
        // Optional, so that the refusal can begin after the rows are in and be lifted between the
        // passes. Declared after the fixture, it is also destroyed first, while the connection
        // still exists.
        std::optional<RefusedStatements> refused;
        if (c.refuse) refused.emplace(f.dao.conn, *c.refuse);

        StepContext context{f.dao, f.client, f.clock};
        // A span over the single step, without a copy. With no other step in the pass, the error,
        // the log lines and the requests can only come from this one.
        const StepResult result = sync_pass(context, std::span<const Step>(&c.step, 1));

        ASSERT_FALSE(result.has_value());
        // The kind of error matters as well: a failed request would also end the pass without a
        // value, but would say nothing about the damaged row.
        ASSERT_TRUE(std::holds_alternative<db::DbError>(result.error()));
        const auto lines = f.log.lines();
        // All conditions must hold for the same line, so a step's name in one line and the row in
        // another do not add up to a match.
        const auto named = std::ranges::count_if(lines, [&](const vantro_test::LogLine& line) {
            return line.level == log::Level::Error && line.target == log_target &&
                   line.message.starts_with(fmt::format("The {} step cannot read its data, pausing: ", c.step.name)) &&
                   line.message.find(c.column) != std::string::npos &&
                   line.message.find(c.row) != std::string::npos;
        });
        // Exactly one: none would leave the user without a hint of where the damage is, and
        // several would repeat the same trouble within a single pass.
        EXPECT_EQ(named, 1);
        // The step must fail before it sends anything. This also lets the checks after the second
        // pass use plain totals: a count of 1 there belongs to that pass alone.
        EXPECT_EQ(f.fake.count("journal/read") + f.fake.count("journal/push") + f.fake.count("blob/suggest-uploads") +
                      f.fake.count("blob/get") + f.fake.count("blob/report-held-files") +
                      f.fake.count("blob/upload-complete"),
                  0u);
        // Storage transfers go to signed URLs and not to the endpoints above, so they are counted
        // apart. This is what would catch an upload that sent its blob before reading the damaged
        // row.
        EXPECT_EQ(std::ranges::count_if(f.fake.requests(), [](const auto& request) { return request.storage; }), 0);

        // Skips the append journal case, where the refused read concerns the statement as a whole
        // and there is no single row to leave aside.
        if (!c.healthy_moved) continue;
        // The damaged row stays aside: the next pass takes the healthy one.
        refused.reset();
        (void)sync_pass(context, std::span<const Step>(&c.step, 1));
        // The second pass's own result is dropped, so this check of the database and the requests
        // is what decides whether the healthy row moved.
        c.healthy_moved(f);
        // The log holds the lines of both passes, so a total of 1 means that the second added no
        // Error line about this row. A step that ran into it again would make it 2.
        EXPECT_EQ(std::ranges::count_if(f.log.lines(),
                                        [&](const vantro_test::LogLine& line) {
                                            return line.level == log::Level::Error &&
                                                   line.message.find(c.row) != std::string::npos;
                                        }),
                  1);
    }
}

}  // namespace
}  // namespace vantro_core::sync
