// Writing transfer blobs from an upload ticket's cached payloads.
#include "core/sync/upload/transfer_blob.hpp"

#include "tests/support/journal_test_util.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantro_core::sync::upload {
namespace {

using vantro_test::db::exec;
using Bytes = std::vector<std::uint8_t>;

TEST(TransferBlobWrite, LaysOutEachEntryBehindTheVersionByte) {
    const auto fingerprint = vantro_test::stepped_fingerprint();
    const std::vector<dao::TicketPayload> entries = {
        {fingerprint, Resolution::Full, 0x0203, Bytes(40, 0xaa)},
        {fingerprint, Resolution::Thumbnail, 0, {}},
    };
    const auto blob = write_transfer_blob(entries);
    // A head takes 4 bytes of length, 16 of fingerprint, 1 of resolution and 2 of piece index, 23
    // in all. With the version byte and 40 payload bytes that makes 87.
    ASSERT_EQ(blob.size(), 1u + 23 + 40 + 23);
    Bytes expected{0x31, 40, 0, 0, 0};
    expected.insert(expected.end(), fingerprint.bytes.begin(), fingerprint.bytes.end());
    // Resolution::Full is stored as 2, and the piece index 0x0203 comes low byte first.
    expected.insert(expected.end(), {2, 0x03, 0x02});
    expected.insert(expected.end(), 40, 0xaa);
    // An empty payload still has its full head, with a length of 0.
    expected.insert(expected.end(), {0, 0, 0, 0});
    expected.insert(expected.end(), fingerprint.bytes.begin(), fingerprint.bytes.end());
    expected.insert(expected.end(), {0, 0, 0});
    EXPECT_EQ(blob, expected);
    // No entries still give the version byte here, whereas a ticket without payloads gives no blob
    // at all.
    EXPECT_EQ(write_transfer_blob({}), Bytes{0x31});
}

struct TransferBlobBuild : vantro_test::db::DaoFixture, ::testing::Test {
    void SetUp() override {
        // Two upload tickets, 5 and 6, share one album, so a test can give rows to ticket 6 and
        // check that they stay out of ticket 5's blob. Album file 11 leads to the fingerprint
        // ending in 1, and 12 to the one ending in 2.
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, web_id, sync_cursor, mode) values (1, 'a', 0, 100, 0, 'filesystem');
            insert into files (id, key, web_content_fingerprint, piece_counts) values
              (1, zeroblob(32), x'00000000000000000000000000000001', '{}'),
              (2, zeroblob(32), x'00000000000000000000000000000002', '{}');
            insert into album_files (id, file_id, album_id, meta) values (11, 1, 1, '{}'), (12, 2, 1, '{}');
            insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type)
              values (5, 1, 'u5', '', 'original', 0, 'upload'), (6, 1, 'u6', '', 'original', 0, 'upload');
        )sql");
    }
};

TEST_F(TransferBlobBuild, NoBlobWithoutACachedPayload) {
    EXPECT_EQ(vantro_test::read_ok(build_transfer_blob(5, dao.conn)), std::nullopt);
    // Ticket 5 now has a request but no payload for it, and the one cached payload belongs to
    // ticket 6. The listing joins requests to payloads, so ticket 5 still has no entry.
    exec(dao.conn, "insert into recently_requested_pieces (id, album_file_id, resolution, if_recently_requested, "
                   "piece_index, ticket_id) values (1, 11, 'original', 1, 0, 5), (2, 12, 'original', 1, 0, 6); "
                   "insert into upload_payloads (id, payload) values (2, x'07')");
    EXPECT_EQ(vantro_test::read_ok(build_transfer_blob(5, dao.conn)), std::nullopt);
}

// Piece 0 of both files, then piece 1 of both, each pair in the order cached.
TEST_F(TransferBlobBuild, OrdersByPieceIndexThenByCachedRow) {
    // The ids run against the expected order: by id alone the payloads would come as 21, 11, 20,
    // 10, while piece index first gives 20, 10, 21, 11. Within each piece, album file 12 has the
    // lower request id, so sorting by file would fail too. Request 5 belongs to ticket 6, and its
    // 0x99 must not appear.
    exec(dao.conn, "insert into recently_requested_pieces (id, album_file_id, resolution, if_recently_requested, "
                   "piece_index, ticket_id) values (1, 12, 'original', 1, 1, 5), "
                   "(2, 11, 'original', 1, 1, 5), (3, 12, 'original', 1, 0, 5), "
                   "(4, 11, 'original', 1, 0, 5), (5, 11, 'screen', 1, 0, 6); "
                   "insert into upload_payloads (id, payload) values "
                   "(1, x'21'), (2, x'11'), (3, x'20'), (4, x'10'), (5, x'99')");
    const auto blob = vantro_test::read_ok(build_transfer_blob(5, dao.conn));
    ASSERT_TRUE(blob.has_value());
    const std::vector<dao::TicketPayload> expected = {
        {vantro_test::fingerprint_ending(2), Resolution::Original, 0, {0x20}},
        {vantro_test::fingerprint_ending(1), Resolution::Original, 0, {0x10}},
        {vantro_test::fingerprint_ending(2), Resolution::Original, 1, {0x21}},
        {vantro_test::fingerprint_ending(1), Resolution::Original, 1, {0x11}},
    };
    // Compares the blob read from the database with the one written from memory, so the two ways
    // must agree on every byte: 1 + 4 * (23 + 1) = 97 of them.
    EXPECT_EQ(*blob, write_transfer_blob(expected));
}

}  // namespace
}  // namespace vantro_core::sync::upload
