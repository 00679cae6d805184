/*
 * Checks the synchronisation counters against a table of small databases, each built from shared
 * base rows plus the SQL of one case. The expected counts are compared with three results: the
 * query function, a plainly written statement serving as a second opinion, and the data access
 * object's own method. A case whose expectation is wrong therefore fails against the plain
 * statement too, which tells a bad expectation from a bad query. Counting must also leave the
 * fixture's event list empty.
 */
#include "core/db/queries/sync_counts.hpp"

#include "core/db/schema/db.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/read_ok.hpp"

#include <gtest/gtest.h>

namespace vantro_core::db {
namespace {

using vantro_test::db::exec;

// Albums: 1 and 2 online filesystem albums, 3 an online archived album, 4 a
// filesystem album not yet online; the master album 0 is made online too.
// File 1 (fingerprint 00000000-0000-0000-0000-000000000001) and file 2.
constexpr std::string_view base_sql = R"sql(
    update albums set web_id = 1000 where id = 0;
    insert into albums (id, caption, last_opened, web_id, sync_cursor, mode) values
      (1, 'one', 0, 100, 0, 'filesystem'), (2, 'two', 0, 200, 0, 'filesystem'),
      (3, 'archived', 0, 300, 0, 'archived'), (4, 'offline', 0, null, 0, 'filesystem');
    insert into files (id, key, web_content_fingerprint, piece_counts) values
      (1, zeroblob(32), x'00000000000000000000000000000001', '{}'),
      (2, zeroblob(32), x'00000000000000000000000000000002', '{}');
)sql";

// Three missing original pieces (0, 1, 11) of file 1.
constexpr std::string_view missing_pieces_sql = R"sql(
    insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count) values
      (1, 'original', 0, 0, 0), (1, 'original', 1, 0, 0), (1, 'original', 11, 0, 0);
)sql";

// Kept as text because ticket() pastes it into the SQL unquoted, where it becomes a number. It is
// compared with the current time in milliseconds, so a ticket with this default is live, while the
// expired case passes "0".
constexpr std::string_view far_future = "4102444800000";

// The caller picks the row id because rows of recently_requested_pieces refer to it by number. The
// doubled braces are format escapes, so the stored meta is a JSON object with single braces.
std::string album_file(int id, int album, int file) {
    return fmt::format("insert into album_files (id, file_id, album_id, meta) values ({}, {}, {}, "
                       "'{{\"original_file_name\":\"a.jpg\"}}');",
                       id, file, album);
}

// The text arguments go between SQL quotes without escaping, so they must not contain a single
// quote; pieces is the comma-separated item list exactly as stored. Two tickets in one case are
// given different ids.
std::string ticket(int id, int album, std::string_view pieces, std::string_view resolution = "original",
                   std::string_view type = "download", std::string_view expires = far_future) {
    return fmt::format("insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, "
                       "expires_at, type) values ({}, {}, 'https://t/{}', '{}', '{}', {}, '{}');",
                       id, album, id, pieces, resolution, expires, type);
}

// The counting rules written plainly, one containment test per missing piece
// and live ticket: the fast statement must always agree with it.
constexpr std::string_view plain_counts_sql = R"sql(
    with
    eligible_album_files as (
        select af.id as album_file_id, af.album_id, af.file_id
        from album_files af join albums a on a.id = af.album_id
        where a.web_id is not null and a.mode = 'filesystem'
    ),
    upload_files as (
        select distinct e.file_id from eligible_album_files e
        join recently_requested_pieces rr on rr.album_file_id = e.album_file_id
    ),
    file_fingerprints as (
        select id, lower(substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-' || substr(h, 13, 4)
            || '-' || substr(h, 17, 4) || '-' || substr(h, 21)) as fingerprint
        from (select id, hex(web_content_fingerprint) as h from files)
    ),
    download_states as (
        select e.file_id, max(exists (
            select 1 from transfer_tickets t
            where t.album_id = e.album_id and t.type = 'download' and t.expires_at > ?1
            and t.resolution = fp.resolution
            and instr(',' || t.serialized_file_pieces || ',', ',' || f.fingerprint || ':' || fp.piece_index || ',') > 0
        )) as has_ticket
        from eligible_album_files e
        join file_fingerprints f on f.id = e.file_id
        join file_pieces fp on fp.file_id = e.file_id
        where fp.payload is null
        group by e.file_id
    )
    select (select count(*) from upload_files) || ',' ||
           (select count(*) from download_states where has_ticket = 1) || ',' ||
           (select count(*) from download_states where has_ticket = 0) || ',' ||
           (select count(*) from pending_files)
)sql";

// Holds the connection lock until it returns, so it must not be called while the same thread
// already holds that lock. A failed EXPECT does not leave the function, which is why a failed
// prepare needs its own return before the statement is used.
std::string plain_counts(const SharedConnection& connection) {
    auto locked = connection.lock();
    auto statement = locked->prepare(plain_counts_sql);
    EXPECT_TRUE(statement.has_value());
    if (!statement) return {};
    // This reads the clock separately from the function under test. The small gap cannot change a
    // result, as the tickets in the table expire either at 0 or far ahead.
    EXPECT_TRUE(statement->bind_all(timestamp_to_sql_millis(now_utc())).has_value());
    // An error and a missing row both become false here, so either one fails the test.
    EXPECT_TRUE(statement->step().value_or(false));
    return std::string(statement->value(0).text);
}

// Field order and commas must match the final select of plain_counts_sql, because the two are
// compared as text: {0, 1, 0, 0} becomes "0,1,0,0".
std::string text_of(const SyncCounts& c) {
    return fmt::format("{},{},{},{}", c.planned_for_upload, c.planned_for_download, c.waiting_for_peer,
                       c.pending_files);
}

// Names piece 1 of file 1 in the form tickets use. With missing_pieces_sql it covers one of the
// three missing pieces, which is enough to move the file from waiting to planned for download.
constexpr std::string_view piece_1 = "00000000-0000-0000-0000-000000000001:1";

// One row of the table: sql runs after base_sql, and expected is filled by position as upload,
// download, waiting, pending. The name is printed when a check fails.
struct Case {
    const char* name;
    std::string sql;
    SyncCounts expected;
};

TEST(SyncCounts, CountsEachCaseInOneStatement) {
    // A std::string copy, so that it can be joined with + to the strings the helpers return.
    const std::string missing(missing_pieces_sql);
    // Most cases change one condition of the covered-ticket case, so a failure points to a single
    // rule. In the exact-item case file 1 meets four misspelt items and file 3 an upper-case A
    // where its item has a lower-case one; neither is covered, so two files wait. In the
    // requested-pieces case three rows lead to file 1 through two albums and one to file 2, which
    // gives 2; the row whose if_recently_requested is 0 counts as well.
    const Case cases[] = {
        {"nothing", "", {0, 0, 0, 0}},
        {"pending files of any album, offline ones too",
         "insert into pending_files (album_id, path) values (4, '/a.jpg'), (1, '/b.jpg');", {0, 0, 0, 2}},
        {"missing pieces without a ticket wait for a peer", album_file(1, 1, 1) + missing, {0, 0, 1, 0}},
        {"one missing piece covered by a live ticket", album_file(1, 1, 1) + missing + ticket(1, 1, piece_1),
         {0, 1, 0, 0}},
        {"a ticket listing the piece among others",
         album_file(1, 1, 1) + missing +
             ticket(1, 1, fmt::format("00000000-0000-0000-0000-000000000002:1,{},x:3", piece_1)),
         {0, 1, 0, 0}},
        {"an expired ticket", album_file(1, 1, 1) + missing + ticket(1, 1, piece_1, "original", "download", "0"),
         {0, 0, 1, 0}},
        {"piece 1 of a ticket is not piece 11 and piece 11 not piece 1",
         album_file(1, 1, 1) + "insert into file_pieces (file_id, resolution, piece_index, last_request_time, "
                               "request_count) values (1, 'original', 1, 0, 0);" +
             ticket(1, 1, "00000000-0000-0000-0000-000000000001:11"),
         {0, 0, 1, 0}},
        {"only the exact hyphenated lower-case item covers a piece",
         album_file(1, 1, 1) + missing +
             ticket(1, 1, "00000000000000000000000000000001:1,00000000-0000-0000-0000-000000000001:01,"
                          "{00000000-0000-0000-0000-000000000001}:1,00000000-0000-0000-0000-000000000001:+1") +
             "insert into files (id, key, web_content_fingerprint, piece_counts) values "
             "(3, zeroblob(32), x'0000000000000000000000000000000a', '{}');" +
             album_file(3, 1, 3) +
             "insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count) values "
             "(3, 'original', 0, 0, 0);" +
             ticket(2, 1, "00000000-0000-0000-0000-00000000000A:0"),
         {0, 0, 2, 0}},
        {"a ticket of another resolution", album_file(1, 1, 1) + missing + ticket(1, 1, piece_1, "full"),
         {0, 0, 1, 0}},
        {"an upload ticket", album_file(1, 1, 1) + missing + ticket(1, 1, piece_1, "original", "upload"),
         {0, 0, 1, 0}},
        {"a ticket of an album that does not hold the file",
         album_file(1, 1, 1) + missing + ticket(1, 2, piece_1), {0, 0, 1, 0}},
        {"a ticket of the other eligible album holding the file counts once",
         album_file(1, 1, 1) + album_file(2, 2, 1) + missing + ticket(1, 2, piece_1), {0, 1, 0, 0}},
        {"a ticket of an archived album holding the file does not count",
         album_file(1, 1, 1) + album_file(2, 3, 1) + missing + ticket(1, 3, piece_1), {0, 0, 1, 0}},
        {"files of archived, offline and master albums never count",
         album_file(1, 3, 1) + album_file(2, 4, 1) + album_file(3, 0, 1) + missing, {0, 0, 0, 0}},
        {"a file with every payload, or no pieces at all",
         album_file(1, 1, 1) + album_file(2, 1, 2) +
             "insert into file_pieces (file_id, resolution, piece_index, payload) values (1, 'original', 0, x'00');",
         {0, 0, 0, 0}},
        {"requested pieces count each file once",
         album_file(1, 1, 1) + album_file(2, 2, 1) + album_file(3, 1, 2) +
             "insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, piece_index) "
             "values (1, 'original', 1, 0), (1, 'screen', 1, 0), (2, 'original', 1, 0), (3, 'thumbnail', 0, 0);",
         {2, 0, 0, 0}},
        {"requested pieces of an archived album do not count",
         album_file(1, 3, 1) +
             "insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, piece_index) "
             "values (1, 'original', 1, 0);",
         {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps rows from leaking between cases and lets them reuse
        // the same ids.
        vantro_test::db::DaoFixture fixture;
        // The base rows go in first, because the case's SQL refers to their album and file ids.
        exec(fixture.dao.conn, base_sql);
        exec(fixture.dao.conn, c.sql);
        EXPECT_EQ(vantro_test::read_ok(common::get_sync_counts(fixture.dao.conn)), c.expected) << c.name;
        EXPECT_EQ(plain_counts(fixture.dao.conn), text_of(c.expected)) << c.name;
        EXPECT_EQ(vantro_test::read_ok(fixture.dao.get_sync_counts()), c.expected) << c.name;
        EXPECT_TRUE(fixture.events->events().empty()) << c.name;
    }
}

}  // namespace
}  // namespace vantro_core::db
