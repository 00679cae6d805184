/*
 * Runs the ticket queries and join_album against a fixture database and compares the resulting
 * rows, returned values and emitted events. The ticket tests start with album 1 in place, because
 * a ticket needs an album row to refer to; the join tests start without it. Failures are provoked
 * in two ways: an album id that has no row, and statements refused for the length of a block.
 * Snapshots taken before and after show that a failed insert left nothing behind.
 */
#include "core/db/queries/tickets.hpp"

#include "core/codec/uuid.hpp"
#include "core/db/queries/albums.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/sql_faults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace vantro_core::db::common {
namespace {

using client::FilePieceDto;
using client::TransferTicket;
using vantro_test::db::exec;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::db::value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The same value appears below in two more forms: as dashed text inside serialized_file_pieces and
// as a 16-byte blob in the files rows. All of them must change together.
const WebContentFingerprint fp_a = *codec::uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const WebContentFingerprint fp_b = *codec::uuid::parse("00000000-0000-0000-0000-000000000002");

// The expiry is fixed at 2'000'000'000 seconds, which the expires_at column shows as
// 2000000000000, in milliseconds. Tests that compare rows rely on this value.
TransferTicket ticket(std::int64_t id, std::string url, Resolution resolution, std::vector<FilePieceDto> files = {}) {
    return TransferTicket{std::move(url), std::move(files), id, Timestamp{2'000'000'000, 0}, resolution};
}

struct Tickets : vantro_test::db::DaoFixture, ::testing::Test {
    void SetUp() override {
        exec(dao.conn, "insert into albums (id, caption, last_opened, web_id, sync_cursor, mode) values "
                       "(1, 'one', 0, 100, 0, 'filesystem')");
    }
    // Reads through TransferTicketRow, so a test also covers turning the stored piece text back
    // into a list. Gives nullopt when no ticket has the id.
    std::optional<TransferTicketRow> stored_ticket(std::int64_t id) {
        return vantro_test::read_ok(select_at_most_one_helper(
            dao.conn, fmt::format("select {} from transfer_tickets where id = ?1", TransferTicketRow::columns),
            std::tuple{id}, [](const Row& row) { return TransferTicketRow::from_row(row); }));
    }
};

TEST_F(Tickets, StoredTicketsReadBackAndDuplicatesAreSkipped) {
    // Two pieces share a fingerprint and differ only by index, so the text has to keep both, in
    // the order given.
    auto stored = insert_transfer_tickets(
        dao.conn, 1, {ticket(5, "https://s/5", Resolution::Full, {{fp_a, 0}, {fp_a, 1}, {fp_b, 65535}})},
        TransferTicketType::Download);
    EXPECT_TRUE(stored.has_value());
    EXPECT_EQ(value(dao.conn, "select serialized_file_pieces from transfer_tickets"),
              "0f8fad5b-d9cb-469f-a165-70867728950e:0,0f8fad5b-d9cb-469f-a165-70867728950e:1,"
              "00000000-0000-0000-0000-000000000002:65535");

    // The second ticket has the url of a stored one, the third its id.
    stored = insert_transfer_tickets(dao.conn, 1,
                                     {ticket(6, "https://s/6", Resolution::Screen), ticket(7, "https://s/5", Resolution::Screen),
                                      ticket(5, "https://s/8", Resolution::Screen)},
                                     TransferTicketType::Download);
    // Skipped tickets do not count as a failure: two of the three are dropped here and the call
    // still succeeds.
    EXPECT_TRUE(stored.has_value());
    // Ticket 5 keeps its url and stays "full" although both colliding tickets were Screen, so a
    // conflict leaves the stored row as it was. Ticket 6, listed before them, is stored as usual.
    EXPECT_THAT(rows(dao.conn, "select id, url, resolution, expires_at, type from transfer_tickets order by id"),
                ElementsAre("5|https://s/5|full|2000000000000|download", "6|https://s/6|screen|2000000000000|download"));

    const auto read = stored_ticket(5);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (TransferTicketRow{5, 1, "https://s/5", {{fp_a, 0}, {fp_a, 1}, {fp_b, 65535}}, Resolution::Full,
                                        Timestamp{2'000'000'000, 0}, TransferTicketType::Download}));
    // Storing tickets announces nothing to event listeners.
    EXPECT_EQ(events->events(), std::vector<std::string>{});
}

TEST_F(Tickets, TicketsOfAnUnknownAlbumAreRefusedWhole) {
    // Album 2 is for the insert at the end of the test. It is added before the snapshot so that it
    // does not show up as a difference.
    exec(dao.conn, "insert into albums (id, caption, last_opened, sync_cursor, mode) values (2, 't', 0, 0, 'filesystem')");
    const auto before = snapshot(dao.conn);
    auto stored = insert_transfer_tickets(dao.conn, 404, {ticket(1, "https://s/1", Resolution::Full),
                                                          ticket(2, "https://s/2", Resolution::Full)},
                                          TransferTicketType::Upload);
    // The plain form returns this failure instead of stopping the program, so the test can go on.
    EXPECT_EQ(stored, std::unexpected(ForeignKeyViolation{}));
    EXPECT_EQ(fmt::format("{}", ForeignKeyViolation{}), "ForeignKeyViolation");
    EXPECT_EQ(snapshot(dao.conn), before);
    // The connection is usable again: no transaction was left open.
    EXPECT_TRUE(insert_transfer_tickets(dao.conn, 2, {ticket(1, "https://s/1", Resolution::Full)},
                                        TransferTicketType::Upload)
                    .has_value());
}

TEST_F(Tickets, DeletingRequestedPiecesMatchesAlbumFingerprintResolutionAndIndex) {
    // File 1 has fingerprint fp_a and is in both albums, as album file 1 in album 1 and album file
    // 2 in album 2. Request 1 is the one meant to go; requests 2, 3 and 4 each differ from it in
    // one respect: index, resolution and album.
    exec(dao.conn, R"sql(
        insert into albums (id, caption, last_opened, web_id, sync_cursor, mode) values (2, 'two', 0, 200, 0, 'filesystem');
        insert into files (id, key, web_content_fingerprint, piece_counts) values
          (1, zeroblob(32), x'0f8fad5bd9cb469fa16570867728950e', '{}');
        insert into album_files (id, file_id, album_id, meta) values
          (1, 1, 1, '{"original_file_name":"a.jpg"}'), (2, 1, 2, '{"original_file_name":"a.jpg"}');
        insert into recently_requested_pieces (id, album_file_id, resolution, if_recently_requested, piece_index) values
          (1, 1, 'full', 1, 0), (2, 1, 'full', 1, 1), (3, 1, 'original', 1, 0), (4, 2, 'full', 1, 0);
    )sql");
    // The first piece matches request 1. The second has the index of request 2 but a fingerprint
    // no file has, so request 2 would vanish if the fingerprint were ignored. The third names a
    // known file with an index nobody requested.
    const std::vector<FilePieceDto> pieces{{fp_a, 0}, {fp_b, 1}, {fp_a, 3}};
    delete_recently_requested_piece(dao.conn, 1, pieces, Resolution::Full);
    EXPECT_THAT(rows(dao.conn, "select id from recently_requested_pieces order by id"), ElementsAre("2", "3", "4"));
}

// The try forms hand every failure back, with nothing half-stored.
TEST_F(Tickets, TheTryFormsGiveDatabaseFailuresBack) {
    using vantro_test::db::RefusedStatements;
    struct Case {
        std::string name;
        RefusedStatements::Rule refuse;
    };
    // One case for each stage that can fail. When COMMIT is refused both inserts have already run,
    // so that case shows that written rows are undone too.
    const Case cases[] = {
        {"begin", RefusedStatements::transaction("BEGIN")},
        {"insert", RefusedStatements::insert("transfer_tickets")},
        {"commit", RefusedStatements::transaction("COMMIT")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(dao.conn);
        {
            // The refusal lasts until the end of this block, so the snapshot after it and the next
            // case run unhindered.
            RefusedStatements refused(dao.conn, c.refuse);
            auto stored = try_insert_transfer_tickets(
                dao.conn, 1, {ticket(1, "https://s/1", Resolution::Full), ticket(2, "https://s/2", Resolution::Full)},
                TransferTicketType::Download);
            ASSERT_FALSE(stored.has_value());
            // A null pointer would mean the failure was reported as a missing album. SQLITE_AUTH
            // is SQLite's code for a statement that was not authorized, which ties the failure to
            // the refusal set up above.
            const auto* failure = std::get_if<DbError>(&stored.error());
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->code, SQLITE_AUTH);
        }
        EXPECT_EQ(snapshot(dao.conn), before);
    }
    // No transaction was left open; a missing album is still told apart.
    EXPECT_TRUE(try_insert_transfer_tickets(dao.conn, 1, {ticket(1, "https://s/1", Resolution::Full)},
                                            TransferTicketType::Download)
                    .has_value());
    auto refused = try_insert_transfer_tickets(dao.conn, 404, {ticket(3, "https://s/3", Resolution::Full)},
                                               TransferTicketType::Download);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(std::holds_alternative<ForeignKeyViolation>(refused.error()));

    // One request that matches the piece below exactly, so the refusal alone can keep it from
    // being deleted.
    exec(dao.conn, R"sql(
        insert into files (id, key, web_content_fingerprint, piece_counts) values
          (1, zeroblob(32), x'0f8fad5bd9cb469fa16570867728950e', '{}');
        insert into album_files (id, file_id, album_id, meta) values (1, 1, 1, '{"original_file_name":"a.jpg"}');
        insert into recently_requested_pieces (id, album_file_id, resolution, if_recently_requested, piece_index) values
          (1, 1, 'full', 1, 0);
    )sql");
    const std::vector<FilePieceDto> pieces{{fp_a, 0}};
    {
        RefusedStatements refused_delete(dao.conn, RefusedStatements::remove("recently_requested_pieces"));
        auto deleted = try_delete_recently_requested_piece(dao.conn, 1, pieces, Resolution::Full);
        ASSERT_FALSE(deleted.has_value());
        EXPECT_EQ(deleted.error().code, SQLITE_AUTH);
    }
    // The refused delete left the request in place. The same call then removes it once the refusal
    // has ended, which shows the arguments were right all along.
    EXPECT_EQ(value(dao.conn, "select count(*) from recently_requested_pieces"), "1");
    EXPECT_TRUE(try_delete_recently_requested_piece(dao.conn, 1, pieces, Resolution::Full).has_value());
    EXPECT_EQ(value(dao.conn, "select count(*) from recently_requested_pieces"), "0");
}

// Has no SetUp of its own, so each test inserts the albums it needs and can count rows and events
// from a known start.
struct JoiningAlbums : vantro_test::db::DaoFixture, ::testing::Test {};

TEST_F(JoiningAlbums, AKnownGroupIsReactivatedAsItWas) {
    // The album already has web id 77 but is archived. Its caption, last_opened and is_encrypted
    // are set to values that would reveal an overwrite.
    exec(dao.conn, "insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, is_encrypted) values "
                   "(5, 'Kept', 3, 77, 9, 'archived', 1)");
    const auto id =
        join_album(dao.conn, dao.sink, "Recovering...", 77, std::nullopt, true, false, Timestamp{50, 0}).value();
    EXPECT_EQ(id, 5);
    // Only the mode moves, from archived to filesystem. The caption "Recovering..." and the time
    // 50 passed to the join are not taken over: the row still says Kept and 3.
    EXPECT_EQ(value(dao.conn, "select caption, mode, is_encrypted, last_opened, has_cover_photo from albums where id = 5"),
              "Kept|filesystem|1|3|0");
    // Rejoining a known album writes no journal entry, unlike the new album in the next test, but
    // the list change is still announced.
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries"), "0");
    EXPECT_THAT(events->events(), ElementsAre("album_list_changed"));
}

TEST_F(JoiningAlbums, ANewGroupGetsTheDefaultNicknameInTheSameTransaction) {
    // The signed-in user 12 and the global nickname are what the new member row and the journal
    // command are built from, so both are set before the join.
    sign_in(12);
    exec(dao.conn, "update config set global_nickname = 'Me'");
    const auto id = join_album(dao.conn, dao.sink, "Trip", 88, crypto::AlbumSecret{}, false, true,
                               Timestamp{1'700'000'000, 0}).value();
    // The one timestamp passed in fills both join_time and last_activity, 1'700'000'000 seconds
    // becoming 1700000000000. The secret is checked by its length of 32 bytes, not its content.
    EXPECT_EQ(value(dao.conn, fmt::format("select caption, web_id, mode, sync_cursor, is_encrypted, has_cover_photo, "
                                          "join_time, last_activity, length(secret) from albums where id = {}",
                                          id)),
              "Trip|88|filesystem|0|1|0|1700000000000|1700000000000|32");
    // The nickname has to appear twice, in the members table and as a SetNickname command in the
    // album's journal.
    EXPECT_EQ(value(dao.conn, fmt::format("select user_id, nickname from members where album_id = {}", id)), "12|Me");
    EXPECT_THAT(vantro_test::db::local_journal(dao.conn, id),
                ElementsAre(command::GroupCommand{command::GroupCommand::SetNickname{12, "Me"}}));
    EXPECT_THAT(events->events(), ElementsAre("album_list_changed"));
}

TEST_F(JoiningAlbums, TwoJoinsOfOneGroupAtOnceGiveOneAlbum) {
    AlbumId first = -1;
    AlbumId second = -1;
    // A failed join would throw from value() inside the thread and end the whole test program, so
    // equal ids below cannot come from two failures that both left -1.
    std::thread a(
        [&] { first = join_album(dao.conn, dao.sink, "A", 99, std::nullopt, false, false, Timestamp{}).value(); });
    std::thread b(
        [&] { second = join_album(dao.conn, dao.sink, "B", 99, std::nullopt, false, false, Timestamp{}).value(); });
    // Both threads must have finished before first and second are read, as nothing else orders
    // those reads after the writes.
    a.join();
    b.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(value(dao.conn, "select count(*) from albums where web_id = 99"), "1");
    // The join that finds the album already there announces the change as well, hence two events
    // for one row. The caption is not checked, because either thread may come first.
    EXPECT_THAT(events->events(), ElementsAre("album_list_changed", "album_list_changed"));
}

}  // namespace
}  // namespace vantro_core::db::common
