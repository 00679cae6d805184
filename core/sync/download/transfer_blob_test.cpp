// Reading transfer blobs: malformed bodies, unknown files, payloads that do
// not open, and blobs written by the upload side read back.
#include "core/sync/download/transfer_blob.hpp"

#include "core/crypto/stream.hpp"
#include "core/sync/upload/transfer_blob.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace vantro_core::sync::download {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::fingerprint_ending;
using vantro_test::key_of;
using vantro_test::LogCapture;
using vantro_test::db::exec;
using Bytes = std::vector<std::uint8_t>;

// LogsEachSkippedEntry filters the captured lines by this exact target. If the reader logged under
// another one, the filtered list would be empty and the test would fail.
constexpr std::string_view log_target = "vantro_core::sync::download";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An entry opens only when the fill byte here matches the key stored for its fingerprint:
// sealed("x", 2) in an entry of file 1 is how the tests get DecryptFailed. The stream is copied
// into a plain vector so that it can be spliced into an entry.
Bytes sealed(std::string_view plaintext, std::uint8_t key_fill) {
    const auto stream = crypto::encrypt_stream(bytes_of(plaintext), key_of(key_fill).bytes);
    return Bytes(stream.begin(), stream.end());
}

// One entry as written on the wire; `length` replaces the true payload length.
Bytes entry(std::uint8_t fingerprint_last, std::uint8_t resolution, std::uint16_t piece, const Bytes& payload,
            std::optional<std::uint32_t> length = std::nullopt) {
    // Only the number in the head changes; the payload is appended in full either way. That is how
    // a case declares one byte more than the body holds.
    const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(payload.size()));
    Bytes out;
    // The head takes 23 bytes: 4 of length, 16 of fingerprint, 1 of resolution and 2 of piece
    // index.
    out.reserve(23 + payload.size());
    // Lowest byte first: a length of 258 (0x0102) goes out as 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    const auto fingerprint = fingerprint_ending(fingerprint_last);
    out.insert(out.end(), fingerprint.bytes.begin(), fingerprint.bytes.end());
    out.push_back(resolution);
    // The index is also written low byte first, so piece 0x0102 becomes 02 01. A reader that
    // swapped the two would give 513 instead of 258.
    out.push_back(static_cast<std::uint8_t>(piece));
    out.push_back(static_cast<std::uint8_t>(piece >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Nothing separates or counts the parts, so a part need not be an entry: {0x00} becomes a stray
// byte after the last one. The default is the version byte the reader accepts; 0x32 makes a blob
// it must refuse.
Bytes blob(std::initializer_list<Bytes> parts, std::uint8_t version = 0x31) {
    Bytes out{version};
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Works on its own copy, so the caller's bytes stay whole. The argument must not be empty, since
// pop_back on an empty vector is undefined.
Bytes without_last_byte(Bytes b) {
    b.pop_back();
    return b;
}

// A parse result as text: the error's name, or one line per decoded entry.
std::vector<std::string> shown(const ParsedBlob& parsed) {
    // A rejected blob gives one line and an accepted blob without known entries gives none, so the
    // two cannot be mistaken for each other in a comparison.
    if (!parsed) return {std::string(to_string(parsed.error()))};
    std::vector<std::string> lines;
    for (const auto& e : parsed.value()) {
        // An empty plaintext leaves the space before it at the end of the line, as in "2 Thumbnail
        // 0 ".
        lines.push_back(fmt::format("{} {} {} {}", e.file.value, debug_name(e.resolution), e.piece_index,
                                    std::string(e.plaintext.begin(), e.plaintext.end())));
    }
    return lines;
}

// Files 1 and 2 with keys of their own byte; file 3's key is 16 bytes long.
// Fingerprint 9 belongs to no file.
struct TransferBlobRead : vantro_test::db::DaoFixture, ::testing::Test {
    void SetUp() override {
        exec(dao.conn, R"sql(
            insert into files (id, key, web_content_fingerprint, piece_counts) values
              (1, x'0101010101010101010101010101010101010101010101010101010101010101',
                  x'00000000000000000000000000000001', '{}'),
              (2, x'0202020202020202020202020202020202020202020202020202020202020202',
                  x'00000000000000000000000000000002', '{}'),
              (3, x'03030303030303030303030303030303', x'00000000000000000000000000000003', '{}');
        )sql");
    }

    // A const Bytes cannot bind to the overload that takes the buffer over, so this reads through
    // the span one. read_ok takes off the outer layer, the look-up's error, and shown sees only
    // the verdict on the blob.
    std::vector<std::string> read(const Bytes& body) {
        return shown(vantro_test::read_ok(parse_transfer_blob(body, dao.conn)));
    }
};

// A blob and what reading it gives: its entries as shown, or the error.
struct BlobCase {
    // Put into each failed expectation, since all cases run through the same line of the loop.
    std::string name;
    Bytes body;
    std::vector<std::string> expected;
};

TEST_F(TransferBlobRead, AcceptsOrRejectsTheWholeBlob) {
    // Resolution byte 2 is shown as Full and 0 as Thumbnail, so these two read back as "1 Full 3
    // tile" and "2 Thumbnail 0 thumb".
    const Bytes good1 = entry(1, 2, 3, sealed("tile", 1));
    const Bytes good2 = entry(2, 0, 0, sealed("thumb", 2));
    // Some bodies sit right on a limit. An entry without payload is 23 bytes, so dropping one cuts
    // the head itself; a trailing 0x00 is too short to be a head. An empty payload is not a valid
    // stream and fails to open, unlike the sealed empty text in the round trip below.
    const std::vector<BlobCase> cases = {
        {"empty body", {}, {"InvalidData"}},
        {"lone version byte", {0x31}, {}},
        {"wrong version", blob({good1}, 0x32), {"UnknownVersion"}},
        {"wrong version, nothing else", {0x30}, {"UnknownVersion"}},
        {"one entry", blob({good1}), {"1 Full 3 tile"}},
        {"a piece index above 255", blob({entry(1, 3, 0x0102, sealed("o", 1))}), {"1 Original 258 o"}},
        {"resolution byte 4", blob({entry(1, 4, 0, sealed("x", 1))}), {"InvalidData"}},
        {"head cut short", without_last_byte(blob({entry(1, 0, 0, {})})), {"InvalidData"}},
        {"length one past the end",
         blob({entry(1, 2, 3, sealed("tile", 1), static_cast<std::uint32_t>(sealed("tile", 1).size() + 1))}),
         {"InvalidData"}},
        {"trailing byte", blob({good1, {0x00}}), {"InvalidData"}},
        {"unknown file skipped though it would not open", blob({entry(9, 1, 0, bytes_of("not a stream")), good1}),
         {"1 Full 3 tile"}},
        {"unknown file's entry cut short", without_last_byte(blob({entry(9, 1, 0, bytes_of("not a stream"))})),
         {"InvalidData"}},
        {"key not 32 bytes counts as unknown", blob({entry(3, 1, 0, sealed("s", 3)), good2}), {"2 Thumbnail 0 thumb"}},
        {"empty payload of a known file", blob({entry(1, 0, 0, {})}), {"DecryptFailed"}},
        {"payload under another file's key", blob({entry(1, 0, 0, sealed("x", 2))}), {"DecryptFailed"}},
        {"bad third entry after two good ones", blob({good1, good2, entry(1, 2, 4, sealed("tile", 2))}),
         {"DecryptFailed"}},
        {"malformed entry after a good one", blob({good1, entry(2, 7, 0, sealed("x", 2))}), {"InvalidData"}},
        {"repeated entries are all handed on", blob({good1, good1}), {"1 Full 3 tile", "1 Full 3 tile"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.body), c.expected) << c.name;
    }
}

// A blob handed over whole opens its largest entry in its own buffer: the
// entries and their plaintexts are those of the same bytes read from a view,
// wherever that entry sits and whatever comes after it.
TEST_F(TransferBlobRead, ABlobHandedOverWholeReadsAsItsBytes) {
    // Two full chunks and 300 bytes more, so opening in place has to cross chunk borders and
    // finish on a partial chunk.
    std::string large(crypto::stream_chunk_size * 2 + 300, ' ');
    // The letters repeat every 23 bytes, so plaintext shifted by any distance that is not a
    // multiple of 23 shows up as a mismatch.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
    const Bytes big = entry(1, 3, 0, sealed(large, 1));
    const Bytes small1 = entry(2, 0, 0, sealed("thumb", 2));
    const Bytes small2 = entry(1, 2, 5, sealed("tile", 1));
    // Where the big entry sits decides what surrounds it in the buffer that becomes its plaintext.
    // Two equal entries of n bytes make a blob of 2n + 1 with the version byte, so each stays just
    // under half of it; a small entry alone is well over half, whatever its size.
    const std::vector<BlobCase> cases = {
        {"alone", blob({big}), {"1 Original 0 " + large}},
        {"after small ones", blob({small1, small2, big}),
         {"2 Thumbnail 0 thumb", "1 Full 5 tile", "1 Original 0 " + large}},
        {"before small ones", blob({big, small1, small2}),
         {"1 Original 0 " + large, "2 Thumbnail 0 thumb", "1 Full 5 tile"}},
        {"between small ones", blob({small1, big, small2}),
         {"2 Thumbnail 0 thumb", "1 Original 0 " + large, "1 Full 5 tile"}},
        {"a small entry alone", blob({small1}), {"2 Thumbnail 0 thumb"}},
        {"two large entries", blob({big, big}), {"1 Original 0 " + large, "1 Original 0 " + large}},
        {"after an unknown file's", blob({entry(9, 1, 0, bytes_of("not a stream")), big}),
         {"1 Original 0 " + large}},
        {"under another key", blob({small1, entry(1, 3, 0, sealed(large, 2))}), {"DecryptFailed"}},
        {"followed by a bad entry", blob({big, entry(1, 2, 4, sealed("tile", 2))}), {"DecryptFailed"}},
        {"followed by a malformed entry", blob({big, entry(2, 7, 0, sealed("x", 2))}), {"InvalidData"}},
        {"cut short", without_last_byte(blob({small1, big})), {"InvalidData"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.body), c.expected) << c.name;
        // The copy must not be const: moving from c.body, which is const here, would quietly pick
        // the span overload and test the same path twice.
        Bytes whole = c.body;
        EXPECT_EQ(shown(vantro_test::read_ok(parse_transfer_blob(std::move(whole), dao.conn))), c.expected) << c.name;
    }
}

TEST_F(TransferBlobRead, LogsEachSkippedEntry) {
    // Has to exist before the read, whose lines it collects.
    LogCapture logs;
    // An empty list means that the blob was accepted with nothing to hand on; a rejection would
    // show as one line with the error's name. File 3 has a row, but its 16-byte key gets it the
    // same message as fingerprint 9, which has none.
    EXPECT_THAT(read(blob({entry(9, 1, 0, {}), entry(3, 0, 1, sealed("s", 3))})), IsEmpty());
    EXPECT_THAT(logs.messages(log_target),
                ElementsAre("Skipping entry for unknown file "
                            "WebContentFingerprint(00000000-0000-0000-0000-000000000009)",
                            "Skipping entry for unknown file "
                            "WebContentFingerprint(00000000-0000-0000-0000-000000000003)"));
}

TEST(TransferBlobLookup, LooksUpOnlyWellFormedEntriesAndHandsOnItsFailure) {
    std::vector<WebContentFingerprint> asked;
    const db::DbError busy = db::DbError::sqlite(5, 5, "database is locked");
    // Records each fingerprint before failing, so `asked` shows whether the reader got as far as a
    // look-up, and for which entry.
    const FileKeyLookup failing = [&](const WebContentFingerprint& f) -> std::expected<std::optional<dao::FileIdAndKey>, db::DbError> {
        asked.push_back(f);
        return std::unexpected(busy);
    };
    // A cut entry is rejected before its file is looked up.
    const auto cut = parse_transfer_blob(without_last_byte(blob({entry(1, 0, 0, sealed("x", 1))})), failing);
    // The look-up here can only fail, so an outer value already shows that no failure of it came
    // through; the rejection sits in the inner layer.
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->error(), TransferBlobError::InvalidData);
    EXPECT_THAT(asked, IsEmpty());

    // A failed look-up is not a bad blob: the caller may read it again later.
    const auto failed = parse_transfer_blob(blob({entry(1, 0, 0, sealed("x", 1))}), failing);
    ASSERT_FALSE(failed.has_value());
    // The error must arrive unchanged, codes and text included, for the caller to tell a locked
    // database from other failures.
    EXPECT_EQ(failed.error(), busy);
    EXPECT_THAT(asked, ElementsAre(fingerprint_ending(1)));
}

// The upload side's blob of a ticket's cached payloads, read back here.
TEST_F(TransferBlobRead, RoundTripsWhatTheUploadSideWrites) {
    Bytes large(crypto::stream_chunk_size + 100);
    // Since 7 is odd, i * 7 runs through all 256 byte values, zero included. The text is built
    // from iterators and keeps its length past such zeros.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
    const std::string large_text(large.begin(), large.end());
    exec(dao.conn, R"sql(
        insert into albums (id, caption, last_opened, web_id, sync_cursor, mode) values (1, 'a', 0, 100, 0, 'filesystem');
        insert into album_files (id, file_id, album_id, meta) values (11, 1, 1, '{}'), (12, 2, 1, '{}');
        insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type)
          values (5, 1, 'u', '', 'original', 0, 'upload');
    )sql");
    // `key` must be the fill byte of the file that `album_file` leads to: 11 is file 1 and 12 is
    // file 2. With the wrong one, the blob would be written but not open again.
    struct Cached {
        int id, album_file;
        std::string_view resolution;
        int piece;
        std::string plaintext;
        std::uint8_t key;
    };
    // The rows go in by id, but the expected order is by piece index and then id: 2, 3 and 4 with
    // index 0, then 1 with index 1.
    const std::vector<Cached> cached = {
        {1, 11, "original", 1, large_text, 1},
        {2, 12, "full", 0, "tile 0", 2},
        {3, 11, "original", 0, "head", 1},
        {4, 12, "thumbnail", 0, "", 2},
    };
    for (const auto& c : cached) {
        const auto auth = sealed(c.plaintext, c.key);
        std::string hex;
        // Two digits for each byte, with a leading zero: 0x0a written as "a" would shift the rest
        // of the SQL blob literal.
        for (auto b : auth) hex += fmt::format("{:02x}", b);
        // A payload belongs to the request with the same id, so both rows are written with c.id.
        exec(dao.conn, fmt::format("insert into recently_requested_pieces (id, album_file_id, resolution, "
                                   "if_recently_requested, piece_index, ticket_id) values "
                                   "({}, {}, '{}', 1, {}, 5); "
                                   "insert into upload_payloads (id, payload) values ({}, x'{}')",
                                   c.id, c.album_file, c.resolution, c.piece, c.id, hex));
    }
    const auto written = vantro_test::read_ok(upload::build_transfer_blob(5, dao.conn));
    ASSERT_TRUE(written.has_value());
    EXPECT_THAT(read(*written), ElementsAre("2 Full 0 tile 0", "1 Original 0 head", "2 Thumbnail 0 ",
                                            "1 Original 1 " + large_text));
}

}  // namespace
}  // namespace vantro_core::sync::download
