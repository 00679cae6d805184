// The fixed reads of the sync steps and of the modules that record stored
// copies and album files.
#include "core/db/queries/file_module_queries.hpp"
#include "core/sync/append_journal/dao.hpp"
#include "core/sync/delete_file/dao.hpp"
#include "core/sync/download/dao.hpp"
#include "core/sync/next_ticket.hpp"
#include "core/sync/poll_server/dao.hpp"
#include "core/sync/prepare_file/dao.hpp"
#include "core/sync/put_album_online/dao.hpp"
#include "core/sync/read_journal/dao.hpp"
#include "core/sync/report_held_files/dao.hpp"
#include "core/sync/request_file/dao.hpp"
#include "core/sync/suggest_upload/dao.hpp"
#include "core/sync/upload/dao.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

namespace vantro_core {
namespace {

using vantro_test::fingerprint_ending;
using vantro_test::secret_of;
using vantro_test::db::exec;
using vantro_test::db::rows;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Albums: 1 and 2 online filesystem (2 encrypted with its secret), 3 online
// encrypted without secret, 4 online archived, 5 offline. Files 1 to 3, each
// with the fingerprint ending in its id and the key filled with its id.
struct SyncQueries : vantro_test::db::DaoFixture, ::testing::Test {
    // Runs before each test, so a test may change or delete these rows freely. Album 0, the master
    // album that one test below updates, is not inserted here: the fixture's database already
    // holds it. Tests count on the exact cursors, web ids and key bytes, so a changed value here
    // shifts expected results further down.
    void SetUp() override {
        // Album 1 stores a secret although it is not encrypted, which shows that a read gives out
        // a secret by is_encrypted and not by the column being filled. The piece_counts of file 2
        // are broken on purpose, as a row that cannot be read; the empty object of file 3 is
        // readable and means no counts.
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, is_encrypted, secret) values
              (1, 'one', 0, 100, 7, 'filesystem', 0, x'0101010101010101010101010101010101010101010101010101010101010101'),
              (2, 'two', 0, 200, 3, 'filesystem', 1, x'0202020202020202020202020202020202020202020202020202020202020202'),
              (3, 'three', 0, 300, 9, 'filesystem', 1, null),
              (4, 'four', 0, 400, 1, 'archived', 0, null),
              (5, 'five', 0, null, 0, 'filesystem', 0, null);
            insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values
              (1, x'0101010101010101010101010101010101010101010101010101010101010101',
                  x'00000000000000000000000000000001', 5000, '{"original":2}'),
              (2, x'0202020202020202020202020202020202020202020202020202020202020202',
                  x'00000000000000000000000000000002', null, 'not json'),
              (3, x'0303030303030303030303030303030303030303030303030303030303030303',
                  x'00000000000000000000000000000003', null, '{}');
        )sql");
    }

    // The doubled braces are fmt's escape for the literal braces of the JSON. The name goes into
    // the SQL text unescaped, so it must hold no quote, apostrophe or backslash. Ids are given by
    // the caller so that a test can name the row later.
    void album_file(int id, int file, int album, std::string_view name = "a.jpg") {
        exec(dao.conn, fmt::format("insert into album_files (id, file_id, album_id, meta) values ({}, {}, {}, "
                                   "'{{\"original_file_name\":\"{}\"}}')",
                                   id, file, album, name));
    }
};

TEST_F(SyncQueries, PollCursorAndInterval) {
    // The online albums have the cursors 7, 3, 9 and 1, and the lowest is the answer. Album 5 has
    // the lower cursor 0 but no web id, so it does not count; album 4 does, though it is archived.
    EXPECT_EQ(vantro_test::read_ok(sync::poll_server::dao::poll_cursor(dao.conn)), 1);
    // With no album online there is nothing to poll for, and the answer is empty instead of a
    // cursor of 0.
    exec(dao.conn, "update albums set web_id = null");
    EXPECT_EQ(vantro_test::read_ok(sync::poll_server::dao::poll_cursor(dao.conn)), std::nullopt);
    EXPECT_EQ(vantro_test::read_ok(sync::poll_server::dao::poll_interval(dao.conn)), 10);
}

TEST_F(SyncQueries, NextPendingFile) {
    EXPECT_EQ(sync::prepare_file::dao::next_pending_file(dao.conn), std::nullopt);
    exec(dao.conn, "insert into pending_files (id, album_id, path) values (4, 1, '/a/b.jpg')");
    EXPECT_EQ(sync::prepare_file::dao::next_pending_file(dao.conn),
              (sync::prepare_file::dao::PendingFile{4, 1, "/a/b.jpg"}));
}

TEST_F(SyncQueries, ReadJournalPicksTheOnlineAlbumWithMostPlaceholders) {
    namespace d = sync::read_journal::dao;
    EXPECT_EQ(vantro_test::read_ok(d::album_with_most_leeched_entries(dao.conn)), std::nullopt);
    // The recursive select yields 300 to 400 inclusive, 101 rows, because 399 still produces 400.
    // With index 7, album 1 has 102 placeholders against three in album 5 and one in album 2.
    // Index 7 is inserted last so that insertion order and index order differ.
    exec(dao.conn, R"sql(
        insert into journal_entries (album_id, journal_index, status) values
          (5, 0, 'leeched'), (5, 1, 'leeched'), (5, 2, 'leeched'), (2, 0, 'leeched');
        insert into journal_entries (album_id, journal_index, status, content) values (2, 1, 'executed', 'x');
        insert into journal_entries (album_id, journal_index, status)
          with recursive n(i) as (select 300 union all select i + 1 from n where i < 400) select 1, i, 'leeched' from n;
        insert into journal_entries (album_id, journal_index, status) values (1, 7, 'leeched');
    )sql");
    EXPECT_EQ(vantro_test::read_ok(d::album_with_most_leeched_entries(dao.conn)), 1);
    // One read is capped at 100 indexes, lowest first. Position 0 holds 7 and position k after it
    // holds 299 + k, so the last one, at position 99, is 398; 399 and 400 stay behind for a later
    // read.
    const auto indexes = vantro_test::read_ok(d::leeched_indexes(dao.conn, 1));
    ASSERT_THAT(indexes, SizeIs(100));
    EXPECT_EQ(indexes.front(), 7);
    EXPECT_EQ(indexes[1], 300);
    EXPECT_EQ(indexes.back(), 398);
    // Index 1 of album 2 is already executed and has content, so it is no placeholder.
    EXPECT_THAT(vantro_test::read_ok(d::leeched_indexes(dao.conn, 2)), ElementsAre(0));
    EXPECT_EQ(vantro_test::read_ok(d::album_web_id_and_secret(dao.conn, 2)), (d::AlbumKeys{200, secret_of(2)}));
    // Two kinds of empty must stay apart: a known album without a secret gives keys whose secret
    // is empty, while an unknown album, as in the next check, gives no keys at all.
    EXPECT_EQ(vantro_test::read_ok(d::album_web_id_and_secret(dao.conn, 4)), (d::AlbumKeys{400, std::nullopt}));
    EXPECT_EQ(vantro_test::read_ok(d::album_web_id_and_secret(dao.conn, 404)), std::nullopt);
}

TEST_F(SyncQueries, AppendJournalPicksPushableEntriesOldestFirst) {
    namespace d = sync::append_journal::dao;
    using command::GroupCommand;
    // The content is a real serialized command because unpushed_entries parses it back. The JSON
    // is placed between single quotes in the SQL, so a title must hold no apostrophe. No
    // journal_index is set: these entries have no place in the shared journal yet.
    auto entry = [&](int album, std::string_view title, std::string_view status = "executed") {
        command::GroupCommandLog log{Timestamp{}, GroupCommand{GroupCommand::SetTitle{std::string(title)}}, std::nullopt};
        exec(dao.conn, fmt::format("insert into journal_entries (album_id, content, status) values ({}, '{}', '{}')",
                                   album, log.to_json_text(), status));
    };
    EXPECT_EQ(vantro_test::read_ok(d::album_with_most_unpushed_entries(dao.conn)), std::nullopt);
    for (int i = 0; i < 3; ++i) entry(3, "no secret");  // encrypted without secret: cannot be pushed
    for (int i = 0; i < 3; ++i) entry(5, "offline");
    // Refused entries must not count. With them album 1 would have four entries and win; without
    // them it has one, and album 2 wins with two.
    for (int i = 0; i < 3; ++i) entry(1, "refused", "push_denied");
    entry(1, "first");
    entry(2, "a");
    entry(2, "b");
    // Albums 3 and 5 have three entries each, more than album 2, so this also fails if an album
    // that cannot be pushed is let through.
    EXPECT_EQ(vantro_test::read_ok(d::album_with_most_unpushed_entries(dao.conn)),
              (d::AlbumToPush{2, 200, secret_of(2), true}));
    const auto entries = vantro_test::read_ok(d::unpushed_entries(dao.conn, 2));
    ASSERT_THAT(entries, SizeIs(2));
    // Ids grow with insertion, so rising ids mean that "a" is pushed before "b".
    EXPECT_LT(entries[0].id, entries[1].id);
    // The log is checked before it is dereferenced, since it can be without a value for an entry
    // whose content does not parse.
    ASSERT_TRUE(entries[1].log.has_value());
    EXPECT_EQ(entries[1].log->command, GroupCommand{GroupCommand::SetTitle{"b"}});
    EXPECT_THAT(vantro_test::read_ok(d::unpushed_entries(dao.conn, 1)), SizeIs(1));

    album_file(10, 1, 1, "x.jpg");
    album_file(11, 2, 1, "y.jpg");
    album_file(12, 3, 1, "z.jpg");
    // Written by hand because album_file builds valid JSON. File 3 itself reads well, so the fault
    // lies in the album file's row alone.
    exec(dao.conn, "insert into album_files (id, file_id, album_id, meta) values (13, 3, 2, 'not json')");
    // A gone album file is absent; an id given twice is read once.
    const std::int64_t ids[] = {11, 404, 10, 11, 12, 13};
    // Of the six ids, 404 has no row and 11 is repeated, which leaves the four keys 10, 11, 12 and
    // 13. Each key has its own value or error, so one bad row does not fail the whole read.
    const auto facts = vantro_test::read_ok(d::album_files_meta_key_and_piece_counts(dao.conn, ids));
    ASSERT_THAT(facts, SizeIs(4));
    ASSERT_TRUE(facts.at(10).has_value());
    const auto& x = *facts.at(10);
    EXPECT_EQ(x.meta.original_file_name, "x.jpg");
    // The key of file 1 is filled with the byte 1, so its first byte shows that the key came from
    // the right file.
    EXPECT_EQ(x.key.bytes[0], 1);
    EXPECT_EQ(x.piece_counts.get(Resolution::Original), 2u);
    ASSERT_TRUE(facts.at(12).has_value());
    EXPECT_EQ(facts.at(12)->piece_counts, command::PieceCounts{});
    // Rows that do not read are named, and do not hide the others.
    ASSERT_FALSE(facts.at(11).has_value());
    // The error names the row that holds the bad text, not the id that was asked for: album file
    // 11 is fine, but its file 2 has unreadable piece_counts.
    EXPECT_EQ(facts.at(11).error().table, "files");
    EXPECT_EQ(facts.at(11).error().id, 2);
    ASSERT_FALSE(facts.at(13).has_value());
    EXPECT_EQ(facts.at(13).error().table, "album_files");
    EXPECT_EQ(facts.at(13).error().id, 13);
    // An empty id list is valid input and gives an empty map, not an error.
    EXPECT_THAT(vantro_test::read_ok(d::album_files_meta_key_and_piece_counts(dao.conn, {})), IsEmpty());
}

TEST_F(SyncQueries, DownloadTakesOnlyAResolutionWithEveryPayload) {
    namespace d = sync::download::dao;
    // File 1 has one of its two original pieces, so that resolution is incomplete; file 2 has both
    // screen pieces. Rows with a payload carry null for request time and count, rows without one
    // carry numbers. Piece 1 of file 2 is inserted before piece 0.
    exec(dao.conn, R"sql(
        insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count, payload) values
          (1, 'original', 0, null, null, x'aa'), (1, 'original', 1, 0, 0, null),
          (2, 'screen', 1, null, null, x'bb'), (2, 'screen', 0, null, null, x'cc');
    )sql");
    EXPECT_EQ(vantro_test::read_ok(d::first_complete_resolution(dao.conn)),
              (d::FileResolution{FileId{2}, Resolution::Screen}));
    auto payloads = vantro_test::read_ok(d::piece_payloads(dao.conn, FileId{2}, Resolution::Screen));
    // The read promises no order, so the payloads are sorted by index before they are compared.
    std::ranges::sort(payloads, {}, &d::PiecePayload::piece_index);
    EXPECT_THAT(payloads, ElementsAre(d::PiecePayload{0, {0xcc}}, d::PiecePayload{1, {0xbb}}));
    // What remains is the half-filled original of file 1, which must not be offered even when
    // nothing else is there.
    exec(dao.conn, "delete from file_pieces where file_id = 2");
    EXPECT_EQ(vantro_test::read_ok(d::first_complete_resolution(dao.conn)), std::nullopt);
}

// Expired tickets are answered too; a ticket whose row does not read is
// answered once, as the error naming it, and left aside.
TEST_F(SyncQueries, NextTicketIsTheSmallestResolutionOfItsType) {
    EXPECT_EQ(vantro_test::read_ok(sync::next_transfer_ticket(dao.conn, TransferTicketType::Upload)), std::nullopt);
    // The ids run against the order of resolutions, so picking by id would give a different
    // sequence. Ticket 4 is a download ticket and must not turn up among the uploads.
    exec(dao.conn, R"sql(
        insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type) values
          (1, 1, 'u1', '', 'original', 0, 'upload'), (2, 1, 'u2', '', 'thumbnail', 0, 'upload'),
          (3, 1, 'u3', '', 'full', 0, 'upload'), (4, 1, 'u4', '', 'thumbnail', 0, 'download'),
          (5, 1, 'u5', 'not a piece', 'screen', 0, 'upload');
    )sql");
    std::vector<std::int64_t> order;
    // Each round has three outcomes: an error, an empty answer that ends the loop, or a ticket. A
    // ticket is deleted after it is noted, or the next round would return it again.
    for (;;) {
        auto next = sync::next_transfer_ticket(dao.conn, TransferTicketType::Upload);
        if (!next) {
            EXPECT_EQ(next.error().kind, db::DbError::Kind::Conversion);
            // The text has the form that set_aside gives a conversion error: the column, then the
            // table and row.
            EXPECT_EQ(next.error().column, "serialized_file_pieces of transfer_tickets row 5");
            // Ticket 5 is noted as -5 to mark its place in the order. Its row is not deleted here,
            // so the loop ends only because the read skips a row it has already reported.
            order.push_back(-5);
            continue;
        }
        if (!*next) break;
        order.push_back((*next)->id);
        exec(dao.conn, fmt::format("delete from transfer_tickets where id = {}", (*next)->id));
    }
    // Thumbnail, screen, full, original: the unreadable screen ticket takes its normal turn and
    // does not hold up the two behind it.
    EXPECT_THAT(order, ElementsAre(2, -5, 3, 1));
    EXPECT_EQ(vantro_test::read_ok(sync::next_transfer_ticket(dao.conn, TransferTicketType::Download))->id, 4);
}

TEST_F(SyncQueries, RequestedPiecesTheirTicketsAndUploads) {
    album_file(10, 1, 1);
    album_file(11, 2, 1);
    album_file(20, 3, 2);
    album_file(30, 3, 3);
    // Pieces 1, 2 and 3 hang on ticket 9, the others on none. Payloads exist for pieces 1, 2 and
    // 5, so piece 3 has a ticket but no payload, and piece 5 a payload but no ticket.
    exec(dao.conn, R"sql(
        insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type)
          values (9, 1, 'u', '', 'original', 0, 'upload');
        insert into recently_requested_pieces (id, album_file_id, resolution, if_recently_requested, piece_index,
                                               ticket_id) values
          (1, 10, 'original', 1, 1, 9), (2, 11, 'original', 0, 0, 9), (3, 10, 'original', 1, 0, 9),
          (4, 10, 'screen', 1, 0, null), (5, 10, 'thumbnail', 0, 0, null), (6, 11, 'full', 1, 3, null),
          (7, 20, 'original', 1, 0, null), (8, 30, 'original', 1, 0, null),
          (10, 30, 'original', 1, 1, null), (11, 30, 'original', 1, 2, null);
        insert into upload_payloads (id, payload) values (1, x'01'), (2, x'02'), (5, x'05');
    )sql");
    namespace u = sync::upload::dao;
    // Piece 3 is left out for lack of a payload. Piece 2 has index 0 and comes before piece 1 with
    // index 1, although their row ids run the other way.
    EXPECT_THAT(vantro_test::read_ok(u::upload_ticket_payloads(dao.conn, 9)),
                ElementsAre(u::TicketPayload{fingerprint_ending(2), Resolution::Original, 0, {2}},
                            u::TicketPayload{fingerprint_ending(1), Resolution::Original, 1, {1}}));

    namespace s = sync::suggest_upload::dao;
    // Album 3 has the most requested pieces but no secret; album 1 has three.
    EXPECT_EQ(vantro_test::read_ok(s::album_with_most_requested_pieces(dao.conn)),
              (s::AlbumToOffer{1, 100, std::nullopt}));
    // Pieces that have a ticket no longer count. Album 1 drops from three open pieces to none, and
    // album 2 wins with its single piece 7, while album 3 is still passed over.
    exec(dao.conn, "update recently_requested_pieces set ticket_id = 9 where album_file_id in (10, 11)");
    EXPECT_EQ(vantro_test::read_ok(s::album_with_most_requested_pieces(dao.conn)),
              (s::AlbumToOffer{2, 200, secret_of(2)}));
    // Frees pieces 4, 5 and 6 again; 1, 2 and 3 keep their ticket and must be missing from the
    // next read.
    exec(dao.conn, "update recently_requested_pieces set ticket_id = null where id in (4, 5, 6)");

    const auto pieces = vantro_test::read_ok(s::requested_pieces(dao.conn, 1));
    ASSERT_THAT(pieces, SizeIs(3));
    // The smallest resolution comes first, so piece 5 precedes 4 and 6. The capture time 5000 is
    // in milliseconds and becomes 5 seconds. The final 1 belongs to its stored one-byte payload;
    // piece 6 has no payload, and its file no capture time, so both are empty there.
    EXPECT_EQ(pieces[0], (s::RequestedPiece{Resolution::Thumbnail, FileId{1}, false, Timestamp{5, 0},
                                            Checksum{secret_of(1).bytes}, 0, 5, 1u}));
    EXPECT_EQ(pieces[1].resolution, Resolution::Screen);
    EXPECT_EQ(pieces[2], (s::RequestedPiece{Resolution::Full, FileId{2}, true, std::nullopt,
                                            Checksum{secret_of(2).bytes}, 3, 6, std::nullopt}));

    exec(dao.conn, "insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status, "
                   "last_file_write, size) values (1, 'original', '/p/1.jpg', zeroblob(32), 'healthy', 1, 1234), "
                   "(1, 'screen', '/p/1s.jpg', zeroblob(32), 'bad_checksum', 1, 5)");
    EXPECT_EQ(vantro_test::read_ok(s::healthy_copy(dao.conn, FileId{1}, Resolution::Original)),
              (s::HealthyCopy{"/p/1.jpg", Checksum{}}));
    // A row with a known path is not enough: the status bad_checksum rules this copy out, for its
    // location and for its size.
    EXPECT_EQ(vantro_test::read_ok(s::healthy_copy(dao.conn, FileId{1}, Resolution::Screen)), std::nullopt);
    EXPECT_EQ(vantro_test::read_ok(s::healthy_copy_size(dao.conn, FileId{1}, Resolution::Original)), 1234u);
    EXPECT_EQ(vantro_test::read_ok(s::healthy_copy_size(dao.conn, FileId{1}, Resolution::Screen)), std::nullopt);
}

TEST_F(SyncQueries, PiecesToRequestTakeTheBestMissingResolutionOnce) {
    album_file(10, 1, 1);
    album_file(11, 1, 2);
    album_file(12, 1, 4);  // archived: not named
    album_file(20, 2, 5);  // offline only: not requested
    // File 1 lacks both original pieces and a screen piece, and has its full copy. File 2 lacks
    // its original too, but no online album holds it.
    exec(dao.conn, R"sql(
        insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count, payload) values
          (1, 'original', 0, 500, 1, null), (1, 'original', 1, 100, 1, null), (1, 'screen', 0, 0, 0, null),
          (1, 'full', 0, null, null, x'00'), (2, 'original', 0, 0, 0, null);
    )sql");
    namespace d = sync::request_file::dao;
    // The limit 1000 lies above all request times here, so the screen piece is held back by the
    // missing original, not by its time. File 1 is in two online albums, yet each piece comes
    // once, with both web ids.
    auto pieces = vantro_test::read_ok(d::pieces_to_request(dao.conn, 1000));
    ASSERT_THAT(pieces, SizeIs(2));
    // The order of the web ids is not fixed, so they are sorted before the comparison. The order
    // of the pieces is: the one asked for longest ago, at 100, precedes the one at 500.
    std::ranges::sort(pieces[0].web_ids);
    EXPECT_EQ(pieces[0],
              (d::PieceToRequest{{100, 200}, Resolution::Original, fingerprint_ending(1), FileId{1}, 100, 1}));
    EXPECT_EQ(pieces[1].piece_index, 0);
    EXPECT_EQ(pieces[1].last_request_time, 500);
    // The limit is exclusive: a piece last requested at exactly 500 is not due, which leaves the
    // one from 100.
    EXPECT_THAT(vantro_test::read_ok(d::pieces_to_request(dao.conn, 500)), SizeIs(1));
    // Once the original is complete, the screen pieces qualify.
    exec(dao.conn, "update file_pieces set payload = x'00', last_request_time = null, request_count = null "
                   "where resolution = 'original'");
    pieces = vantro_test::read_ok(d::pieces_to_request(dao.conn, 1000));
    ASSERT_THAT(pieces, SizeIs(1));
    EXPECT_EQ(pieces[0].resolution, Resolution::Screen);
}

TEST_F(SyncQueries, HeldFilesDeletionsOrphansAndOfflineAlbums) {
    // File 1 has two copies of its original, file 2 only a screen copy, and file 3 an original but
    // nothing pending to report. Only file 1 qualifies, and its two copies must give one
    // fingerprint.
    exec(dao.conn, R"sql(
        update files set pending_report_held = 0 where id = 3;
        insert into file_resolutions (id, file_id, resolution, payload_last_known_location, checksum, status,
                                      last_file_write, size) values
          (1, 1, 'original', '/1a', zeroblob(32), 'healthy', 1, 1), (2, 1, 'original', '/1b', zeroblob(32), 'healthy', 1, 1),
          (3, 2, 'screen', '/2', zeroblob(32), 'healthy', 1, 1), (4, 3, 'original', '/3', zeroblob(32), 'healthy', 1, 1);
        insert into pending_deletions (path, not_before) values ('/later', 5000), ('/due', 1000);
    )sql");
    EXPECT_THAT(vantro_test::read_ok(sync::report_held_files::dao::held_files_to_report(dao.conn)), ElementsAre(fingerprint_ending(1)));

    namespace del = sync::delete_file::dao;
    // The due time is 1000 milliseconds and the bound is inclusive: at 999 nothing is due, at one
    // full second the path is. The deletion set for 5000 stays out of both answers.
    EXPECT_EQ(del::due_deletion(dao.conn, Timestamp{0, 999'000'000}), std::nullopt);
    EXPECT_EQ(del::due_deletion(dao.conn, Timestamp{1, 0}), std::filesystem::path("/due"));
    {
        // This read takes an already locked connection. The braces release the lock before
        // dao.conn is used again below.
        auto locked = dao.conn.lock();
        auto orphan = del::orphan_copy(*locked);
        ASSERT_TRUE(orphan.has_value());
        EXPECT_EQ(*orphan, std::nullopt);
    }
    // A copy without a file is an orphan; the row keeps its path, so the file on disk can still be
    // found.
    exec(dao.conn, "update file_resolutions set file_id = null where id = 3");
    {
        auto locked = dao.conn.lock();
        auto orphan = del::orphan_copy(*locked);
        ASSERT_TRUE(orphan.has_value());
        EXPECT_EQ(*orphan, (del::OrphanCopy{3, "/2"}));
    }

    namespace online = sync::put_album_online::dao;
    // Album 5 is offline already, but nothing is returned until the master album has a web id
    // itself.
    EXPECT_EQ(online::offline_album_while_master_online(dao.conn), std::nullopt);
    exec(dao.conn, "update albums set web_id = 1 where id = 0");
    EXPECT_EQ(online::offline_album_while_master_online(dao.conn), 5);
    exec(dao.conn, "update albums set web_id = 500 where id = 5");
    EXPECT_EQ(online::offline_album_while_master_online(dao.conn), std::nullopt);
}

TEST_F(SyncQueries, StoredCopyReads) {
    album_file(10, 1, 1);
    album_file(11, 1, 4, "b.jpg");
    // Copy 4 belongs to no file. Its checksum and its screen resolution would make it a match in
    // the reads below if that were overlooked.
    exec(dao.conn, R"sql(
        update albums set cover_album_file_id = 10 where id = 1;
        insert into file_resolutions (id, file_id, resolution, payload_last_known_location, checksum, status,
                                      last_file_write, size) values
          (1, 1, 'thumbnail', '/t', zeroblob(32), 'healthy', 1, 1),
          (2, 1, 'full', '/f', x'0101010101010101010101010101010101010101010101010101010101010101', 'healthy', 1, 1),
          (3, 1, 'original', '/o', zeroblob(32), 'healthy', 1, 1),
          (4, null, 'screen', '/orphan', x'0202020202020202020202020202020202020202020202020202020202020202', 'healthy', 1, 1);
    )sql");
    EXPECT_EQ(
        vantro_test::read_ok(db::reeval_path::known_copy_with_checksum(dao.conn, Checksum{secret_of(1).bytes}))->id, 2);
    EXPECT_EQ(vantro_test::read_ok(db::reeval_path::known_copy_with_checksum(dao.conn, Checksum{secret_of(2).bytes})),
              std::nullopt);

    // A source must be at least as large as the wanted resolution, and the nearest such size wins:
    // for a screen copy that is the full one, not the original. A copy of the wanted resolution
    // itself also qualifies, as the next check shows.
    EXPECT_EQ(vantro_test::read_ok(db::derive::best_source_copy(dao.conn, FileId{1}, Resolution::Screen))->id, 2);
    EXPECT_EQ(vantro_test::read_ok(db::derive::best_source_copy(dao.conn, FileId{1}, Resolution::Thumbnail))->id, 1);
    exec(dao.conn, "update file_resolutions set status = 'file_missing' where id = 2");
    EXPECT_EQ(vantro_test::read_ok(db::derive::best_source_copy(dao.conn, FileId{1}, Resolution::Screen))->id, 3);
    // The thumbnail is still healthy, but too small to make a screen copy from, so no source is
    // left.
    exec(dao.conn, "update file_resolutions set status = 'file_missing' where id = 3");
    EXPECT_EQ(vantro_test::read_ok(db::derive::best_source_copy(dao.conn, FileId{1}, Resolution::Screen)),
              std::nullopt);

    namespace w = db::safe_write_file_resolution_content_everywhere;
    EXPECT_EQ(vantro_test::read_ok(w::current_healthy_location(dao.conn, FileId{1}, Resolution::Thumbnail)),
              std::filesystem::path("/t"));
    EXPECT_EQ(vantro_test::read_ok(w::current_healthy_location(dao.conn, FileId{1}, Resolution::Full)), std::nullopt);
    EXPECT_TRUE(vantro_test::read_ok(w::healthy_copy_exists(dao.conn, FileId{1}, Resolution::Thumbnail)));
    EXPECT_FALSE(vantro_test::read_ok(w::healthy_copy_exists(dao.conn, FileId{1}, Resolution::Original)));
    auto albums = vantro_test::read_ok(w::albums_holding_file(dao.conn, FileId{1}));
    // Neither this list nor the next has a fixed order, so both are sorted before their elements
    // are compared by position.
    std::ranges::sort(albums, {}, &w::AlbumHoldingFile::album);
    EXPECT_THAT(albums, ElementsAre(w::AlbumHoldingFile{1, true}, w::AlbumHoldingFile{4, false}));
    auto album_files = vantro_test::read_ok(w::album_files_of_file(dao.conn, FileId{1}));
    std::ranges::sort(album_files, {}, &w::AlbumFileOfFile::album_file_id);
    ASSERT_THAT(album_files, SizeIs(2));
    // After sorting, position 1 is album file 11 in album 4. The mode comes from the album and the
    // name from the album file, so one file can have another name in each album.
    EXPECT_EQ(album_files[1].album_mode, AlbumMode::Archived);
    EXPECT_EQ(album_files[1].meta.original_file_name, "b.jpg");

    namespace del = db::delete_for_everyone;
    EXPECT_EQ(vantro_test::read_ok(del::album_file_and_fingerprint(dao.conn, 1, FileId{1})),
              (del::AlbumFileAndFingerprint{10, fingerprint_ending(1)}));
    // File 1 exists and so does album 2, but the file is not in that album, so the answer is
    // empty.
    EXPECT_EQ(vantro_test::read_ok(del::album_file_and_fingerprint(dao.conn, 2, FileId{1})), std::nullopt);
}

TEST_F(SyncQueries, AlbumFileInsertAndItsConflict) {
    namespace add = db::add_album_file;
    // The lock is held to the end because both statements are prepared on this connection. Until
    // then nothing here calls a helper that takes dao.conn.
    auto locked = dao.conn.lock();
    auto insert = locked->prepare(add::insert_album_file_sql);
    auto conflict = locked->prepare(add::conflicting_album_file_sql);
    ASSERT_TRUE(insert && conflict);
    const command::FileMeta meta{"a.jpg", std::nullopt, std::nullopt};
    auto first = add::query_inserted_album_file_id(*insert, FileId{1}, 1, meta, 7, Timestamp{2, 0});
    ASSERT_TRUE(first.has_value());
    // Two layers: the outer value says that the statement ran, the inner one that a row was
    // inserted and has an id.
    ASSERT_TRUE(first->has_value());
    // The same file and album again, with other values for the rest: the pair alone decides the
    // conflict. It is reported as an empty success, not as an error, and the prepared statement is
    // used anew for each call.
    auto again = add::query_inserted_album_file_id(*insert, FileId{1}, 1, meta, std::nullopt, Timestamp{3, 0});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, std::nullopt);
    EXPECT_EQ(add::query_conflicting_album_file_id(*conflict, FileId{1}, 1), **first);
    // Asking for a conflict that does not exist is an error, unlike the empty answers of other
    // reads: the caller asks after an insert that gave no id, so a row is expected.
    EXPECT_EQ(add::query_conflicting_album_file_id(*conflict, FileId{2}, 1).error().kind, db::DbError::Kind::NoRow);
    auto refused = add::query_inserted_album_file_id(*insert, FileId{1}, 404, meta, std::nullopt, Timestamp{});
    ASSERT_FALSE(refused.has_value());
    // The conflict handling covers duplicates only; an unknown album still fails. The extended
    // code is checked because the plain constraint code would not tell a foreign key failure from
    // other constraint failures.
    EXPECT_EQ(refused.error().extended_code, SQLITE_CONSTRAINT_FOREIGNKEY);
}

}  // namespace
}  // namespace vantro_core
