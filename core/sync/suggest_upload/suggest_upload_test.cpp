/*
 * Runs the suggest-upload step against a test database and a fake service, then checks the request
 * it sent, the payloads it cached, the rows and tickets it left and the lines it logged. A test
 * builds its state from the top down, because each helper needs the id the one before gave: album,
 * photo, album file, requested piece. The service's reply has to be in place before the step runs,
 * since the step sends its offer and handles the answer in one call. Table tests build a fresh
 * device per case, so no rows, log lines or replies pass between cases. Ending a device also
 * checks that the service saw no violation and that no line logged on it holds a ticket's
 * signature.
 */
#include "core/sync/suggest_upload/suggest_upload.hpp"

#include "core/base/sink_log.hpp"
#include "core/codec/base64.hpp"
#include "core/codec/rfc3339.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/crypto/fallback_key.hpp"
#include "core/crypto/file_key_mask.hpp"
#include "core/crypto/stream.hpp"
#include "core/file/fingerprint.hpp"
#include "core/pieces/pieces.hpp"
#include "core/sync/suggest_upload/dao.hpp"
#include "core/sync/upload_payload_files.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace vantro_core::sync::suggest_upload {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using nlohmann::json;
using vantro_test::Bytes;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::db::exec;
using vantro_test::db::rows;
using vantro_test::db::value;

// The step's budget is 0xE00000 bytes, which is 14 * MiB = 14,680,064, so the budget cases below
// can be written in whole MiB and reach the limit exactly.
constexpr std::uint64_t MiB = 1024 * 1024;

// An answer that grants nothing and forgets nothing.
const json granted_nothing = {{"tickets", json::array()}, {"not_recently_requested", json::array()}};

// Two calls with the same fill give equal secrets, so a test can store one in the album and name
// the other as the expected mask.
crypto::AlbumSecret secret_of(std::uint8_t fill) {
    crypto::AlbumSecret secret;
    secret.bytes.fill(fill);
    return secret;
}

// Gives two digits per byte, leading zero included (7 becomes "07"), because an SQLite blob
// literal x'...' needs an even number of digits.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// A signed-in device with online albums, photos and requested pieces, and
// ways to read what the step offered and kept.
struct Offering : vantro_test::sync::StepFixture {
    Offering() { sign_in_with_fake(); }
    ~Offering() {
        // These checks sit in the destructor so that they cover whatever a test logged up to its
        // end, once per case in the table tests. They have to be EXPECT and not ASSERT, because
        // GoogleTest's ASSERT macros return from the function, which a destructor does not allow.
        EXPECT_THAT(fake.violations(), IsEmpty());
        // A ticket's pre-signed query is its signature: never in a log line.
        for (const auto& line : log.lines()) EXPECT_THAT(line.message, Not(HasSubstr("sig="))) << line.target;
    }

    StepResult run_step() { return run(&suggest_upload); }
    // The step made its offer and got an answer: work done, or NoProgress for
    // an answer that granted and refused nothing.
    static bool answered(const StepResult& result) {
        // A plain false, the step's idle result, passes here too, because the expected then holds
        // a value. Tests that must tell idle from work done compare the result itself or count the
        // requests. A ClientError or a DbError does not pass.
        return result.has_value() || std::holds_alternative<NoProgress>(result.error());
    }

    // Kept apart from the local id on purpose: album 2 must be offered as group 102, so a request
    // that carried the local id would fail the comparison.
    static std::int64_t web_id(AlbumId album) { return 100 + album; }

    // An album with its server group (web id 100 + id).
    void online_album(AlbumId id, bool encrypted = false, std::optional<crypto::AlbumSecret> secret = std::nullopt) {
        add_album(id, fmt::format("Album {}", id));
        // The secret is stored even when the album is not encrypted. The key-masking test needs
        // that combination, to show that the step ignores such a secret.
        exec(dao.conn, fmt::format("update albums set web_id = {}, is_encrypted = {}, secret = {} where id = {}",
                                   web_id(id), encrypted ? 1 : 0, secret ? "x'" + hex(secret->bytes) + "'" : "null",
                                   id));
    }

    // What a test needs to foresee the step's output for one photo. The fingerprint is derived
    // from the key by the same call the offer uses, so it can be compared directly with the one in
    // a request or placed in a scripted answer.
    struct Photo {
        FileId file;
        Bytes original;
        std::filesystem::path path;
        Checksum key;  // the checksum of the original
        WebContentFingerprint fingerprint;
    };

    // A file whose original (a JPEG unless given) lies in the photo folders,
    // recorded as a healthy original copy unless told otherwise.
    Photo add_photo(int seed, bool with_copy = true, std::optional<Bytes> content = std::nullopt) {
        Photo p;
        p.original = content ? *content : photo(seed);
        // The seed names the file, so two photos of one device need different seeds, or the second
        // would overwrite the first on disk.
        p.path = photos.path() / fmt::format("photo{}.jpg", seed);
        write(p.path, p.original);
        p.file = add_file(p.original);
        // Without this row the original still lies on disk, but the step cannot find it, since it
        // looks for copies through the database. Such a photo suits pieces with a cached payload,
        // or tests where deriving a copy has to fail with NoSource.
        if (with_copy) add_copy(p.file, "original", p.path, p.original);
        p.key = checksum::checksum_bytes(p.original);
        p.fingerprint = file::web_content_fingerprint(p.key.bytes);
        return p;
    }

    // A requested piece of the photo in the album; a cached payload of
    // `cached` zero bytes when given. Gives the row id.
    std::int64_t request(std::int64_t album_file, std::string_view resolution, int index,
                         std::optional<std::uint64_t> cached = std::nullopt, bool recently = true) {
        exec(dao.conn, fmt::format("insert into recently_requested_pieces (album_file_id, resolution, "
                                   "if_recently_requested, piece_index) values ({}, '{}', {}, {})",
                                   album_file, resolution, recently ? 1 : 0, index));
        // SQLite by default numbers a new row one past the largest id, and nothing else writes
        // between the two statements, so the maximum is the row just added. Ids therefore rise in
        // the order of the request calls, which the lists read back by id rely on.
        const std::int64_t row = std::stoll(value(dao.conn, "select max(id) from recently_requested_pieces"));
        if (cached) {
            // The payload shares the id of its request row. Its zeros are no real ciphertext, but
            // the step takes the size of a cached payload and asks for neither copy nor key
            // stream, so a piece prepared this way can be offered without a readable photo.
            exec(dao.conn, fmt::format("insert into upload_payloads (id, payload) values ({}, zeroblob({}))", row, *cached));
        }
        return row;
    }

    // Has to be called before run_step, which sends the request and reads the reply before it
    // returns.
    void answer(const json& body) {
        fake.script(Rule::post("blob/suggest-uploads").respond(Reply::json(200, body)));
    }

    // Counts this device's offers from 0, so offer(1) is what a second run sent. Asking for an
    // offer that was never sent throws and so fails the test.
    json offer(std::size_t index = 0) const {
        return json::parse(fake.requests("blob/suggest-uploads").at(index).body);
    }

    // The offered pieces as "resolution/piece_index/size".
    static std::vector<std::string> offered_pieces(const json& offer) {
        // Keeps the order of the request: resolutions in enum order, because the step gathers them
        // in a map, and within one the order in which pieces were accepted. The size is that of
        // the encrypted payload, so a cached payload of 10 bytes for the first original piece
        // reads "original/0/10".
        std::vector<std::string> out;
        for (const auto& item : offer["items"]) {
            for (const auto& piece : item["files"]) {
                out.push_back(fmt::format("{}/{}/{}", item["resolution"].get<std::string>(),
                                          piece["piece_index"].get<int>(), piece["size"].get<std::uint64_t>()));
            }
        }
        return out;
    }

    std::optional<Bytes> payload(std::int64_t row) const {
        // The left join keeps two cases apart: a request row without payload bytes gives a Null
        // cell and so nullopt, while a missing request row fails the test. A payload kept in a
        // file also gives nullopt here, as its row holds no bytes.
        auto locked = dao.conn.lock();
        auto statement = locked->prepare(
            "select up.payload from recently_requested_pieces rrp left join upload_payloads up on up.id = rrp.id "
            "where rrp.id = ?1");
        // EXPECT is used with an explicit return further down, because ASSERT cannot leave a
        // function that returns a value.
        EXPECT_TRUE(statement.has_value());
        EXPECT_TRUE(statement->bind_all(row).has_value());
        auto stepped = statement->step();
        EXPECT_TRUE(stepped.has_value() && *stepped) << "no row " << row;
        if (!stepped || !*stepped) return std::nullopt;
        const auto cell = statement->value(0);
        if (cell.type == vantro_core::db::ValueType::Null) return std::nullopt;
        // The bytes are copied while the statement and the lock are still alive, since SQLite's
        // column memory does not outlive the statement.
        return Bytes(cell.blob.begin(), cell.blob.end());
    }

    // Every requested piece as "album_file|resolution|piece_index|ticket", by id.
    std::vector<std::string> requested() const {
        return rows(dao.conn,
                    "select album_file_id, resolution, piece_index, coalesce(ticket_id, '-') "
                    "from recently_requested_pieces order by id");
    }
};

// Serves the tests with a single scenario. The table tests use plain TEST and make their own
// Offering inside the loop, so that each case starts from an empty device and has its closing
// checks run under its own trace.
struct SuggestUpload : Offering, ::testing::Test {};

// The album is online and holds a photo, so the missing request is the one thing that keeps the
// step idle. It must answer false before it contacts the service.
TEST_F(SuggestUpload, IsIdleWithoutRequestedPieces) {
    online_album(1);
    add_album_file(1, add_photo(1).file, "a.jpg");

    EXPECT_EQ(run_step(), StepResult(false));
    EXPECT_EQ(fake.count("blob/suggest-uploads"), 0u);
}

TEST(SuggestUploadAlbumChoice, OffersTheOnlineAlbumWithTheMostUnticketedPieces) {
    struct Case {
        std::string name;
        std::function<void(Offering&)> arrange;  // album 1 has 3 requested pieces, album 2 has 5
        std::optional<std::int64_t> offered_group;
    };
    // Unless a case changes something, album 2 wins with 5 pieces against 3 and is offered as
    // group 102. A case that rules it out, or lowers its count, must bring up album 1 as group
    // 101, which shows that the step moves on to the next album rather than giving up.
    const std::vector<Case> cases = {
        {"more pieces win", [](Offering&) {}, 102},
        {"ticketed pieces do not count",
         [](Offering& f) {
             // Three of album 2's five pieces get a ticket, which leaves 2 without one against
             // album 1's 3. The ticket is inserted first so that the rows have something to point
             // at. Its own piece list is empty: the count goes by the rows' ticket_id.
             exec(f.dao.conn,
                  "insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, "
                  "type) values (9, 2, 'https://s/9', '', 'original', 0, 'upload');"
                  "update recently_requested_pieces set ticket_id = 9 where id in "
                  "(select id from recently_requested_pieces where album_file_id in "
                  "(select id from album_files where album_id = 2) limit 3)");
         },
         101},
        {"an album without server group is passed over",
         [](Offering& f) { exec(f.dao.conn, "update albums set web_id = null where id = 2"); }, 101},
        {"an encrypted album without secret is passed over",
         [](Offering& f) { exec(f.dao.conn, "update albums set is_encrypted = 1, secret = null where id = 2"); },
         101},
        {"nothing eligible",
         [](Offering& f) { exec(f.dao.conn, "update albums set web_id = null where id in (1, 2)"); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offering f;
        f.online_album(1);
        f.online_album(2);
        // Both albums hold the same file, so the choice can depend only on the albums and their
        // request rows. The payloads are cached below because this photo has no copy to cut from.
        const auto photo = f.add_photo(1, false);
        const auto in_one = f.add_album_file(1, photo.file, "a.jpg");
        const auto in_two = f.add_album_file(2, photo.file, "a.jpg");
        for (int i = 0; i < 3; ++i) f.request(in_one, "original", i, 10);
        for (int i = 0; i < 5; ++i) f.request(in_two, "original", i, 10);
        // Runs after the rows exist, because the cases alter albums and pieces already there.
        c.arrange(f);
        f.answer(granted_nothing);

        const auto result = f.run_step();
        ASSERT_TRUE(Offering::answered(result));
        // With no album to choose, the step stops at its first query: it sends no offer and the
        // query logs no choice.
        if (!c.offered_group) {
            EXPECT_EQ(f.fake.count("blob/suggest-uploads"), 0u);
            EXPECT_THAT(f.log.messages(dao::log_target), IsEmpty());
            continue;
        }
        ASSERT_EQ(f.fake.count("blob/suggest-uploads"), 1u);
        EXPECT_EQ(f.offer()["group_id"], *c.offered_group);
        EXPECT_THAT(f.log.messages(dao::log_target), ElementsAre("Some album for next upload suggestion"));
    }
}

TEST(SuggestUploadPayloads, CutFromTheHealthyCopyWithTheDimensionPrefixOnFirstPiecesOnly) {
    struct Case {
        std::string name;
        std::string resolution;
        int piece_index;
        bool with_full_copy;  // a healthy 40 x 24 full copy
        bool big_original;    // an original of two pieces (not an image)
        std::optional<std::pair<std::uint32_t, std::uint32_t>> prefix;
    };
    // The prefix goes with piece 0 of thumbnail, screen and original, and holds the full copy's
    // width and height, or zeros when there is no full copy. The last case has a full copy at hand
    // and still expects none, so it shows that the piece index decides and not whether the size is
    // known.
    const std::vector<Case> cases = {
        {"thumbnail, no full copy: zeros", "thumbnail", 0, false, false, std::pair{0u, 0u}},
        {"thumbnail with a full copy", "thumbnail", 0, true, false, std::pair{40u, 24u}},
        {"screen with a full copy", "screen", 0, true, false, std::pair{40u, 24u}},
        {"original with a full copy", "original", 0, true, false, std::pair{40u, 24u}},
        {"a tile carries its own position", "full", 0, true, false, std::nullopt},
        {"the second piece of an original", "original", 1, true, true, std::nullopt},
    };
    // Width and height differ so that a prefix with the two swapped would not match.
    const Bytes full_copy = vantro_test::jpeg_file(vantro_test::quadrant_image(40, 24));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offering f;
        f.online_album(1);
        std::optional<Bytes> content;
        // A hundred bytes more than one original piece holds, so piece 1 exists and is exactly
        // those last 100 bytes.
        if (c.big_original) content = Bytes(pieces::kOriginalPieceBytes + 100, 0x5a);
        const auto photo = f.add_photo(1, true, content);
        if (c.with_full_copy) {
            const auto location = f.photos.path() / "full.jpg";
            f.write(location, full_copy);
            f.add_copy(photo.file, "full", location, full_copy);
        }
        const auto row = f.request(f.add_album_file(1, photo.file, "a.jpg"), c.resolution, c.piece_index);
        f.answer(granted_nothing);

        ASSERT_TRUE(Offering::answered(f.run_step()));

        const Resolution resolution = *vantro_core::from_text<Resolution>(c.resolution);
        // Looked up after the run, because thumbnail and screen copies do not exist before it: the
        // step derives them from the original while preparing the piece.
        const auto copy = vantro_test::read_ok(dao::healthy_copy(f.dao.conn, photo.file, resolution));
        ASSERT_TRUE(copy.has_value()) << "the step derives a missing copy";
        auto expected = pieces::piece_from_copy(f.read(copy->location), resolution,
                                                static_cast<PieceIndex>(c.piece_index));
        ASSERT_FALSE(expected.empty());
        // The prefix is joined to the plaintext before comparing, because the step encrypts prefix
        // and piece as one stream, so decrypting gives them back in one run of bytes.
        if (c.prefix) expected = pieces::prefix_dimensions(std::move(expected), c.prefix->first, c.prefix->second);

        const auto cached = f.payload(row);
        ASSERT_TRUE(cached.has_value());
        const auto plain = crypto::decrypt_stream(*cached, photo.key.bytes);
        ASSERT_TRUE(plain.has_value()) << "encrypted under the file key";
        EXPECT_EQ(Bytes(plain->begin(), plain->end()), expected);
        // The size offered must be that of the encrypted payload, which is what will be uploaded,
        // and not that of the plaintext piece.
        EXPECT_THAT(Offering::offered_pieces(f.offer()),
                    ElementsAre(fmt::format("{}/{}/{}", c.resolution, c.piece_index, cached->size())));
        EXPECT_THAT(f.log.messages(log_target),
                    ElementsAre("Suggesting upload", fmt::format("this file enc payload size is {}", cached->size()),
                                "received 0 ticket(s)"));
    }
}

// The tiles of a full copy are cut from one decode per run; with the tiles of
// two photos asked for in one run, each tile still comes from its own copy,
// exactly as cutting it alone gives it.
TEST_F(SuggestUpload, EachTileOfSeveralFullCopiesIsCutFromItsOwnCopy) {
    online_album(1);
    // One requested tile with what is needed to check it later: the bytes of its own full copy and
    // the key it must be encrypted under.
    struct Requested {
        std::int64_t row;
        Bytes full_copy;
        Checksum key;
        PieceIndex index;
    };
    std::vector<Requested> rows_asked;
    std::vector<std::pair<std::int64_t, Bytes>> album_files;
    for (int seed = 1; seed <= 2; ++seed) {
        const auto photo = add_photo(seed);
        // The copies are 1600 and 1700 pixels wide, so the two photos differ in content and a tile
        // taken from the wrong decode would not match. Both are large enough to have a tile with
        // index 1, which the check for a non-empty expected piece confirms.
        const Bytes full_copy = vantro_test::jpeg_file(vantro_test::quadrant_image(1500 + 100 * seed, 700));
        const auto location = photos.path() / fmt::format("full{}.jpg", seed);
        write(location, full_copy);
        add_copy(photo.file, "full", location, full_copy);
        const auto album_file = add_album_file(1, photo.file, fmt::format("{}.jpg", seed));
        album_files.emplace_back(album_file, full_copy);
        // The row id stays 0 until the piece is requested below. Entries 0 and 1 are the tiles of
        // the first photo, 2 and 3 those of the second.
        rows_asked.push_back({0, full_copy, photo.key, 0});
        rows_asked.push_back({0, full_copy, photo.key, 1});
    }
    // Interleaved: a tile of one photo, then of the other.
    rows_asked[0].row = request(album_files[0].first, "full", 0);
    // The ids are filled in the order 0, 2, 1, 3, so the rows alternate between the photos. A
    // cutter that kept just the last tiles it made, without comparing the copy, would be caught
    // here.
    rows_asked[2].row = request(album_files[1].first, "full", 0);
    rows_asked[1].row = request(album_files[0].first, "full", 1);
    rows_asked[3].row = request(album_files[1].first, "full", 1);
    answer(granted_nothing);

    ASSERT_TRUE(answered(run_step()));

    for (const auto& asked : rows_asked) {
        SCOPED_TRACE(asked.row);
        const auto cached = payload(asked.row);
        ASSERT_TRUE(cached.has_value());
        const auto plain = crypto::decrypt_stream(*cached, asked.key.bytes);
        ASSERT_TRUE(plain.has_value());
        // Each expected tile is cut on its own from the whole copy, with no decode shared between
        // tiles, so it is independent of what the step keeps during a run.
        const auto expected = pieces::piece_from_copy(asked.full_copy, Resolution::Full, asked.index);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Bytes(plain->begin(), plain->end()), expected);
    }
}

TEST_F(SuggestUpload, AFailedOfferKeepsThePayloadsAndTheNextOfferReusesThem) {
    online_album(1);
    const auto photo = add_photo(1);
    const auto row = request(add_album_file(1, photo.file, "a.jpg"), "original", 0);
    // The connection breaks after the payload has been made and stored but before any answer,
    // which is the point where a retry could lose that work.
    fake.script(Rule::post("blob/suggest-uploads").close_before_head());

    const auto failed = run_step();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(std::get<client::ClientError>(failed.error()).kind(), client::ClientError::Kind::ConnectionFailure);
    const auto cached = payload(row);
    ASSERT_TRUE(cached.has_value());

    // Made again, the piece could not be read: the offer uses the cached payload.
    std::filesystem::remove(photo.path);
    answer(granted_nothing);
    EXPECT_EQ(run_step(), StepResult(std::unexpected(PassError(NoProgress{"blob/suggest-uploads granted nothing"}))));
    // The whole request must be the same, ordering_time included. The photo has no capture time,
    // so that field is the clock's time, and the comparison also relies on the fixture's clock
    // standing still between the runs.
    EXPECT_EQ(offer(1), offer(0));
    EXPECT_EQ(payload(row), cached);
    // The copy is still marked healthy although its file is gone. Had the second run tried to read
    // it, the row would now say file_missing.
    EXPECT_THAT(copies(), ElementsAre(fmt::format("{}|original|{}|healthy|{}", photo.file.value, photo.path.string(),
                                                  photo.original.size())));
}

// A payload of a megabyte or more is kept out of the database, in a file
// beside it named by its row: offered at its size, and made only once.
TEST_F(SuggestUpload, ALargePayloadIsCachedInAFileBesideTheDatabase) {
    online_album(1);
    // Two MiB is past the size at which a payload goes to a file, yet fits in one original piece,
    // so piece 0 is the whole photo. No full copy is recorded, so its dimension prefix is zeros.
    const auto photo = add_photo(1, true, Bytes(2 * MiB, 0x5a));
    const auto row = request(add_album_file(1, photo.file, "a.jpg"), "original", 0);
    answer(granted_nothing);
    ASSERT_TRUE(answered(run_step()));

    // The lock is a temporary that ends with this statement, so the queries and the second run
    // below can take it again.
    const auto folder = upload_payload_files::folder_of(*dao.conn.lock());
    ASSERT_TRUE(folder.has_value());
    const Bytes stored = read(upload_payload_files::file_of(*folder, row));
    // The row must hold no bytes but must give the size of the file. Reading "none" and the size
    // in one value checks both at once.
    EXPECT_EQ(value(dao.conn, fmt::format("select iif(payload is null, 'none', hex(payload)) || '|' || file_size "
                                          "from upload_payloads where id = {}",
                                          row)),
              fmt::format("none|{}", stored.size()));
    const auto plain = crypto::decrypt_stream(stored, photo.key.bytes);
    ASSERT_TRUE(plain.has_value()) << "encrypted under the file key";
    EXPECT_EQ(Bytes(plain->begin(), plain->end()), pieces::prefix_dimensions(photo.original, 0, 0));
    EXPECT_THAT(offered_pieces(offer()), ElementsAre(fmt::format("original/0/{}", stored.size())));

    // Not made again: the original is gone, the file is offered as it is.
    std::filesystem::remove(photo.path);
    answer(granted_nothing);
    ASSERT_TRUE(answered(run_step()));
    EXPECT_EQ(offer(1), offer(0));
    EXPECT_EQ(read(upload_payload_files::file_of(*folder, row)), stored);
}

// The file is written before its row; a request row that went meanwhile
// takes no payload, and leaves no file behind.
TEST_F(SuggestUpload, ALargePayloadOfARowThatWentLeavesNoFile) {
    // Exactly the threshold, the smallest payload that goes to a file. No request was ever made on
    // this device, so row 77 does not exist. The call must still succeed, because a request that
    // disappeared is no database failure.
    const Bytes payload(upload_payload_files::file_threshold_bytes, 0x33);
    ASSERT_TRUE(dao::cache_payload(dao.conn, 77, payload).has_value());
    EXPECT_EQ(value(dao.conn, "select count(*) from upload_payloads"), "0");
    const auto folder = upload_payload_files::folder_of(*dao.conn.lock());
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(std::filesystem::exists(upload_payload_files::file_of(*folder, 77)));
}

// A payload handed over piece by piece lands where a whole one of its size
// would: a small one in its row, a large one in its file, and a large one
// whose file cannot be written in its row after all, whole.
TEST_F(SuggestUpload, APayloadMadePieceByPieceIsKeptWhereAWholeOneWouldBe) {
    online_album(1);
    const auto folder = upload_payload_files::folder_of(*dao.conn.lock());
    ASSERT_TRUE(folder.has_value());
    struct Case {
        std::string name;
        std::size_t size;
        bool folder_blocked;  // a plain file where the folder belongs
        std::string where;
    };
    // The threshold itself belongs to the file side, so the cases one byte below it and exactly at
    // it fix the comparison. The last case shows that a failed file write is not an error to the
    // caller: the bytes end up in the row instead.
    const std::vector<Case> cases = {
        {"small", 1000, false, "row"},
        {"just under the threshold", upload_payload_files::file_threshold_bytes - 1, false, "row"},
        {"at the threshold", upload_payload_files::file_threshold_bytes, false, "file"},
        {"large", 3 * MiB + 5, false, "file"},
        {"large, no folder to write in", 3 * MiB + 5, true, "row"},
    };
    int seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case wrote, so a file found afterwards can only come from this
        // one. It must come before the plain file is put in the folder's place, which makes
        // creating the folder fail.
        std::filesystem::remove_all(*folder);
        if (c.folder_blocked) write(*folder, Bytes{1});
        ++seed;
        // The fill differs per case so that each photo has its own checksum and so counts as a
        // file of its own. Its content is not used otherwise: the payload below is handed to the
        // cache directly.
        const auto photo = add_photo(seed, true, Bytes(100, static_cast<std::uint8_t>(seed)));
        const auto row = request(add_album_file(1, photo.file, c.name + ".jpg"), "original", 0);
        Bytes content(c.size);
        // The first term repeats every 256 bytes and the second shifts the pattern by one every
        // 4099, so a piece that is lost, repeated or misplaced shows. Byte 4099 is 40, for
        // example, where the first term alone would give 39.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 13 + i / 4099);
        const auto made = dao::cache_payload_made(dao.conn, row, c.size, [&](const upload_payload_files::PieceWriter& put) {
            // Pieces of uneven sizes, as a stream's header and messages are.
            for (std::size_t at = 0, n = 24; at < content.size(); at += n, n = 700'001) {
                // For 3 MiB + 5 bytes the writer gets 24 bytes, four pieces of 700,001 and a last
                // one of 345,705. For 1000 bytes it gets 24 and 976. A false from the writer ends
                // the production at once and is passed on. A new call starts again at byte 0, so
                // the producer can be run more than once.
                if (!put(std::span(content).subspan(at, std::min(n, content.size() - at)))) return false;
            }
            return true;
        });
        ASSERT_TRUE(made.has_value());
        const auto in_row = payload(row);
        const auto file = upload_payload_files::file_of(*folder, row);
        if (c.where == "row") {
            EXPECT_EQ(in_row, content);
            // Also holds when the folder is blocked: a path below a plain file counts as not
            // found, so the check gives false and does not throw.
            EXPECT_FALSE(std::filesystem::is_regular_file(file));
        } else {
            EXPECT_EQ(in_row, std::nullopt);
            EXPECT_EQ(read(file), content);
            EXPECT_EQ(value(dao.conn, fmt::format("select file_size from upload_payloads where id = {}", row)),
                      std::to_string(c.size));
        }
        if (c.folder_blocked) std::filesystem::remove(*folder);
    }
}

TEST(SuggestUploadBudget, OffersAtMost14MiBPerResolutionAndStopsTheWalkAtTheFirstPieceOverIt) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::uint64_t>> cached;  // resolution, payload size
        std::map<std::string, int> offered;                          // pieces offered per resolution
    };
    // A piece is refused when the running total plus its size is greater than 14 MiB. So 7 + 7 is
    // accepted, one byte more is not, and a first piece of 20 MiB goes because there is no total
    // yet. In the last case the second thumbnail would make 20 MiB, which ends the whole walk: the
    // original is not offered although its own budget is untouched.
    const std::vector<Case> cases = {
        {"three of 6 MiB: two", {{"original", 6 * MiB}, {"original", 6 * MiB}, {"original", 6 * MiB}}, {{"original", 2}}},
        {"exactly the budget", {{"original", 7 * MiB}, {"original", 7 * MiB}}, {{"original", 2}}},
        {"one byte over it", {{"original", 7 * MiB}, {"original", 7 * MiB + 1}}, {{"original", 1}}},
        {"a piece over the budget goes alone", {{"original", 20 * MiB}}, {{"original", 1}}},
        {"and nothing after it", {{"original", 20 * MiB}, {"original", 20 * MiB}}, {{"original", 1}}},
        {"each resolution has its own budget",
         {{"thumbnail", 10 * MiB}, {"screen", 10 * MiB}, {"original", 10 * MiB}},
         {{"thumbnail", 1}, {"screen", 1}, {"original", 1}}},
        {"the walk stops at the first piece over",
         {{"thumbnail", 10 * MiB}, {"thumbnail", 10 * MiB}, {"original", 1024}},
         {{"thumbnail", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offering f;
        f.online_album(1);
        const auto album_file = f.add_album_file(1, f.add_photo(1, false).file, "a.jpg");
        std::map<std::string, int> next_index;
        // Pieces are numbered from 0 within their resolution, so two pieces of the same resolution
        // are different pieces and not one asked for twice.
        for (const auto& [resolution, size] : c.cached) f.request(album_file, resolution, next_index[resolution]++, size);
        f.answer(granted_nothing);

        ASSERT_TRUE(Offering::answered(f.run_step()));

        const json offer = f.offer();
        std::map<std::string, int> offered;
        for (const auto& item : offer["items"]) {
            offered[item["resolution"].get<std::string>()] += static_cast<int>(item["files"].size());
        }
        EXPECT_EQ(offered, c.offered);
        // However many pieces and resolutions are offered, they belong to one photo, and the
        // request names each file once with its key and time.
        EXPECT_EQ(offer["files"].size(), 1u);
        // Pieces left out keep their payloads for a later offer.
        EXPECT_EQ(value(f.dao.conn, "select sum(length(up.payload)) from recently_requested_pieces rrp "
                                    "join upload_payloads up on up.id = rrp.id where rrp.ticket_id is null"),
                  std::to_string(std::accumulate(c.cached.begin(), c.cached.end(), std::uint64_t{0},
                                                 [](std::uint64_t sum, const auto& p) { return sum + p.second; })));
    }
}

TEST(SuggestUploadKeys, MasksTheFileKeyUnderTheAlbumSecretOnlyWhenTheAlbumIsEncrypted) {
    struct Case {
        std::string name;
        bool encrypted;
        std::optional<crypto::AlbumSecret> stored_secret;
        crypto::AlbumSecret mask;
        std::optional<Timestamp> capture_time;
    };
    // The mask is what the step should have used, not what is stored. In the second case the album
    // has a secret but is not encrypted, so the fallback key must still be the mask.
    const std::vector<Case> cases = {
        {"encrypted", true, secret_of(7), secret_of(7), Timestamp{1'700'000'000, 0}},
        {"not encrypted, with a secret stored", false, secret_of(7), crypto::fallback_journal_key(), std::nullopt},
        {"not encrypted, no secret", false, std::nullopt, crypto::fallback_journal_key(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offering f;
        f.online_album(1, c.encrypted, c.stored_secret);
        const auto photo = f.add_photo(1, false);
        if (c.capture_time) {
            exec(f.dao.conn, fmt::format("update files set capture_time = {} where id = {}", c.capture_time->millis(),
                                         photo.file.value));
        }
        const auto album_file = f.add_album_file(1, photo.file, "a.jpg");
        // The two pieces carry different flags, so a flag that was fixed, or taken from the other
        // piece, would be noticed. Two resolutions of one photo also show that its file entry is
        // not doubled.
        f.request(album_file, "thumbnail", 0, 10, false);
        f.request(album_file, "original", 0, 10);
        f.answer(granted_nothing);

        ASSERT_TRUE(Offering::answered(f.run_step()));

        const auto offer = f.offer();
        ASSERT_EQ(offer["files"].size(), 1u) << "one entry per file";
        const auto& offered = offer["files"][0];
        EXPECT_EQ(offered["content_fingerprint"], photo.fingerprint.to_string());
        // A photo without a capture time is ordered by the time of the run, the one the step takes
        // from its clock before the walk.
        EXPECT_EQ(offered["ordering_time"], codec::rfc3339::to_text(c.capture_time.value_or(f.clock.now_utc())));
        const auto key_xor = codec::base64::decode_strict(offered["key_xor"].get<std::string>(),
                                                          codec::base64::Alphabet::UrlSafe,
                                                          codec::base64::Padding::Canonical);
        ASSERT_TRUE(key_xor.has_value());
        ASSERT_EQ(key_xor->size(), 32u);
        // XOR undoes itself: applying the same mask and fingerprint to the masked key gives the
        // key back. With another mask the result would not be the photo's checksum.
        const auto unmasked =
            crypto::xor_file_key(std::span<const std::uint8_t, 32>(key_xor->data(), 32), c.mask, photo.fingerprint);
        EXPECT_EQ(unmasked, photo.key.bytes);
        // The flag goes with each piece as recorded.
        std::map<std::string, bool> recently;
        for (const auto& item : offer["items"]) {
            recently[item["resolution"].get<std::string>()] = item["files"].at(0)["if_recently_requested"].get<bool>();
        }
        EXPECT_EQ(recently, (std::map<std::string, bool>{{"thumbnail", false}, {"original", true}}));
    }
}

TEST_F(SuggestUpload, StoresTheGrantedTicketsAndLinksTheOfferedPiecesOfThisAlbum) {
    online_album(1);
    online_album(2);
    const auto photo = add_photo(1, false);
    const auto in_one = add_album_file(1, photo.file, "a.jpg");
    const auto in_two = add_album_file(2, photo.file, "a.jpg");
    // Album 1 holds four pieces and album 2 two, so album 1 is the one offered. Thumbnail and
    // original both have a piece 0, and album 2 asks for the same originals, so file and index
    // alone are not enough to pick the rows to link.
    request(in_one, "thumbnail", 0, 10);
    request(in_one, "original", 0, 10);
    request(in_one, "original", 1, 10);
    request(in_one, "original", 2, 10);
    request(in_two, "original", 0, 10);
    request(in_two, "original", 1, 10);  // album 2 now holds fewer pieces
    const std::string fp = photo.fingerprint.to_string();
    answer({{"tickets",
             {{{"url", "https://storage.example/b/700001?sig=secret1"},
               {"files", {{{"content_fingerprint", fp}, {"piece_index", 0}}}},
               {"id", 700001},
               {"expires_at", "2027-01-16T00:00:00+00:00"},
               {"resolution", "thumbnail"}},
              {{"url", "https://storage.example/b/700002?sig=secret2"},
               {"files", {{{"content_fingerprint", fp}, {"piece_index", 0}}, {{"content_fingerprint", fp}, {"piece_index", 2}}}},
               {"id", 700002},
               {"expires_at", "2027-01-16T00:00:00+00:00"},
               {"resolution", "original"}}}},
            {"not_recently_requested", json::array()}});

    EXPECT_EQ(run_step(), StepResult(true));

    // The URL is stored with its signature, since the upload needs it complete, while the
    // fixture's closing check makes sure that it appears in no log line.
    EXPECT_THAT(rows(dao.conn, "select id, album_id, url, serialized_file_pieces, resolution, type "
                               "from transfer_tickets order by id"),
                ElementsAre(fmt::format("700001|1|https://storage.example/b/700001?sig=secret1|{}:0|thumbnail|upload", fp),
                            fmt::format("700002|1|https://storage.example/b/700002?sig=secret2|{0}:0,{0}:2|original|upload",
                                        fp)));
    // Original piece 1 was offered but no ticket names it, so it stays free for a later offer. The
    // rows of album 2 match a ticket in file, resolution and index and still stay unlinked,
    // because linking is limited to the offered album.
    EXPECT_THAT(requested(), ElementsAre(fmt::format("{}|thumbnail|0|700001", in_one),
                                         fmt::format("{}|original|0|700002", in_one),
                                         fmt::format("{}|original|1|-", in_one),
                                         fmt::format("{}|original|2|700002", in_one),
                                         fmt::format("{}|original|0|-", in_two),
                                         fmt::format("{}|original|1|-", in_two)));
    EXPECT_THAT(log.messages(log_target), Contains("received 2 ticket(s)"));
}

TEST_F(SuggestUpload, TicketsOfAnAlbumThatWentMeanwhileAreNotStored) {
    online_album(1);
    const auto photo = add_photo(1, false);
    request(add_album_file(1, photo.file, "a.jpg"), "original", 0, 10);
    const json answer_body = {{"tickets",
                               {{{"url", "https://storage.example/b/700001?sig=secret"},
                                 {"files", {{{"content_fingerprint", photo.fingerprint.to_string()}, {"piece_index", 0}}}},
                                 {"id", 700001},
                                 {"expires_at", "2027-01-16T00:00:00+00:00"},
                                 {"resolution", "original"}}}},
                              {"not_recently_requested", json::array()}};
    // The user deletes the album while the offer is on its way.
    fake.serve("POST", "blob/suggest-uploads", [&](const vantro_test::RecordedRequest&, vantro_test::ServiceModel&) {
        // Runs while the step waits for its answer. That works because each database function of
        // the step holds the lock for its own duration alone, so none is held across the request,
        // and the album can really go at this point.
        exec(dao.conn, "delete from albums where id = 1");
        return Reply::json(200, answer_body);
    });

    // The foreign key refuses the tickets, which counts as nothing granted. The answer forgets
    // nothing either, so the pass ends with NoProgress and not with a database error.
    EXPECT_EQ(run_step(), StepResult(std::unexpected(PassError(NoProgress{"blob/suggest-uploads granted nothing"}))));
    EXPECT_EQ(value(dao.conn, "select count(*) from transfer_tickets"), "0");
    EXPECT_THAT(log.messages(vantro_core::sink_log::log_target), ElementsAre("Ignored error: ForeignKeyViolation"));
}

TEST_F(SuggestUpload, ForgetsThePiecesNobodyRequestsAnyMorePerResolution) {
    online_album(1);
    online_album(2);
    const auto photo = add_photo(1, false);
    const auto in_one = add_album_file(1, photo.file, "a.jpg");
    const auto in_two = add_album_file(2, photo.file, "a.jpg");
    request(in_one, "thumbnail", 0, 10);
    request(in_one, "screen", 0, 10);
    request(in_one, "original", 0, 10);
    request(in_one, "original", 1, 10);
    request(in_two, "original", 0, 10);
    const std::string fp = photo.fingerprint.to_string();
    const auto piece = [](const std::string& fingerprint, const char* resolution, int index) {
        return json{{"content_fingerprint", fingerprint}, {"resolution", resolution}, {"piece_index", index}};
    };
    // Well formed, but the fingerprint of no photo on this device. It must be counted in the log
    // line without disturbing the deletion of the others.
    const std::string unknown = "00000000-0000-4000-8000-000000000001";
    answer({{"tickets", json::array()},
            {"not_recently_requested",
             {piece(fp, "original", 1), piece(fp, "thumbnail", 0), piece(unknown, "original", 0),
              piece(fp, "original", 0)}}});

    // Three rows are deleted, one thumbnail and two originals, and that alone makes the run count
    // as work done, although no ticket was granted.
    EXPECT_EQ(run_step(), StepResult(true));

    // The screen piece stays because the answer did not name it, and album 2's original because
    // the deletion covers the offered album alone.
    EXPECT_THAT(requested(), ElementsAre(fmt::format("{}|screen|0|-", in_one), fmt::format("{}|original|0|-", in_two)));
    // The counts are those of the answer, not of the rows deleted: it names three originals, one
    // of them unknown here, so the line says 3 while two rows go. Thumbnail comes first although
    // the answer starts with an original, because the pieces are grouped in enum order.
    EXPECT_THAT(log.messages(log_target),
                ElementsAre("Suggesting upload", "this file enc payload size is 10", "this file enc payload size is 10",
                            "this file enc payload size is 10", "this file enc payload size is 10",
                            "received 0 ticket(s)", "1 file pieces are not recently requested (res : Thumbnail)",
                            "3 file pieces are not recently requested (res : Original)"));
}

TEST(SuggestUploadNoWork, AnOfferThatMovesNothingIsNoWork) {
    struct Case {
        std::string name;
        std::function<void(Offering&, std::int64_t album_file, const Offering::Photo&)> arrange;
        std::size_t offers;
        std::vector<std::string> requested_after;  // "resolution|ticket"
        StepResult result;
    };
    // Answered with nothing, the same offer would go again every idle pause.
    const StepResult no_progress = std::unexpected(PassError(NoProgress{"blob/suggest-uploads granted nothing"}));
    // Names a piece this device does not have, so the answer is not empty but deletes 0 rows.
    // Progress is measured by the rows deleted, which is why this ends like an answer that grants
    // nothing.
    const auto forget_unknown = json{
        {"tickets", json::array()},
        {"not_recently_requested",
         {{{"content_fingerprint", "00000000-0000-4000-8000-000000000001"}, {"resolution", "original"}, {"piece_index", 0}}}}};
    const std::vector<Case> cases = {
        {"no piece could be prepared", [](Offering&, std::int64_t, const Offering::Photo&) {}, 0, {}, false},
        {"the answer grants nothing",
         [](Offering& f, std::int64_t album_file, const Offering::Photo&) {
             f.request(album_file, "thumbnail", 0, 10);
             f.answer(granted_nothing);
         },
         1,
         {"thumbnail|-"},
         no_progress},
        {"the answer forgets only pieces unknown here",
         [&](Offering& f, std::int64_t album_file, const Offering::Photo&) {
             f.request(album_file, "thumbnail", 0, 10);
             f.answer(forget_unknown);
         },
         1,
         {"thumbnail|-"},
         no_progress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offering f;
        f.online_album(1);
        // No copy of any resolution: the original cannot be made.
        const auto photo = f.add_photo(1, false);
        const auto album_file = f.add_album_file(1, photo.file, "a.jpg");
        // Present in each case and never offered: it has no cached payload and no copy to derive
        // one from, so its row is dropped. A thumbnail added by a case has its payload cached,
        // needs no copy and is offered all the same, so one failed piece does not stop the walk.
        f.request(album_file, "original", 0);
        c.arrange(f, album_file, photo);

        EXPECT_EQ(f.run_step(), c.result);

        EXPECT_EQ(f.fake.count("blob/suggest-uploads"), c.offers);
        EXPECT_EQ(rows(f.dao.conn, "select resolution, coalesce(ticket_id, '-') from recently_requested_pieces"),
                  c.requested_after);
        EXPECT_THAT(f.log.messages(log_target),
                    Contains(fmt::format("Failed to derive Original of FileId({}): NoSource", photo.file.value)));
    }
}

TEST(SuggestUploadCopies, ACopyThatCannotBeReadOrMadeDropsItsRequestedPieces) {
    struct Case {
        std::string name;
        std::function<void(Offering&, const Offering::Photo&)> arrange;
        std::string status_after;  // of the original copy; "" when there is none
        std::string log_line;      // beside "Suggesting upload"
    };
    // With no copy at all, the failure at piece 0 drops both rows of album 1, and piece 1 is
    // skipped without a second attempt, so the derive failure is logged once. When the copy is
    // unreadable, piece 0 marks it and loses its row. Piece 1 then finds no healthy copy and
    // nothing to derive one from, and goes as well.
    const std::vector<Case> cases = {
        {"no copy and no better one",
         [](Offering& f, const Offering::Photo& p) {
             exec(f.dao.conn, fmt::format("delete from file_resolutions where file_id = {}", p.file.value));
         },
         "", "Failed to derive Original of FileId({}): NoSource"},
        {"the copy is gone", [](Offering&, const Offering::Photo& p) { std::filesystem::remove(p.path); },
         "file_missing", ""},
        {"the copy has changed", [](Offering& f, const Offering::Photo& p) { f.write(p.path, f.photo(9)); },
         "bad_checksum", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offering f;
        f.online_album(1);
        f.online_album(2);
        const auto photo = f.add_photo(1);
        const auto in_one = f.add_album_file(1, photo.file, "a.jpg");
        const auto in_two = f.add_album_file(2, photo.file, "a.jpg");
        // Album 1 asks for two pieces and album 2 for one, so album 1 is chosen and its rows are
        // the ones at risk.
        f.request(in_one, "original", 0);
        f.request(in_one, "original", 1);
        f.request(in_two, "original", 0);
        c.arrange(f, photo);

        EXPECT_EQ(f.run_step(), StepResult(false));

        EXPECT_EQ(f.fake.count("blob/suggest-uploads"), 0u);
        // Only the chosen album's rows go; the other album keeps its request.
        EXPECT_THAT(f.requested(), ElementsAre(fmt::format("{}|original|0|-", in_two)));
        EXPECT_EQ(rows(f.dao.conn, "select status from file_resolutions where resolution = 'original'"),
                  c.status_after.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.status_after});
        if (!c.log_line.empty()) {
            // The format string comes from the case table and is not a compile-time constant, so
            // fmt needs it wrapped in runtime().
            EXPECT_THAT(f.log.messages(log_target),
                        ElementsAre("Suggesting upload", fmt::format(fmt::runtime(c.log_line), photo.file.value)));
        }
    }
}

TEST(SuggestUploadFailures, AFailedOfferEndsThePassWithTheRowsUnticketedAndTheirPayloadsKept) {
    struct Case {
        std::string name;
        std::function<void(Offering&)> arrange;
        client::ClientError error;
        std::string warning;  // logged by the step; "" for none
    };
    const std::string parse_failure(parse_failure_text);
    // The first two cases fail in the request itself, so their errors come through unchanged and
    // the step logs no warning. In the others an answer arrives but cannot be read, which becomes
    // one fixed server error plus a warning. A 204 is among these: without a body there is no
    // answer to read.
    const std::vector<Case> cases = {
        {"no answer", [](Offering& f) { f.fake.script(Rule::post("blob/suggest-uploads").close_before_head()); },
         client::ClientError::connection_failure(), ""},
        {"5xx", [](Offering& f) { f.fake.script(vantro_test::faults::server_error("blob/suggest-uploads", 500, "no")); },
         client::ClientError::server_error("no"), ""},
        {"JSON that is not the answer", [](Offering& f) { f.answer({{"tickets", 1}}); },
         client::ClientError::server_error(parse_failure), parse_failure},
        {"204", [](Offering& f) {
             f.fake.script(Rule::post("blob/suggest-uploads").respond(Reply::no_content()));
         },
         client::ClientError::server_error(parse_failure), parse_failure},
        {"a ticket with a bad field",
         [](Offering& f) {
             // One bad field, an id that is text, makes the whole answer unreadable, so no ticket
             // is stored. The URL carries a signature on purpose: the reader's message may quote
             // the answer, and the fixture's closing check would find it in the warning.
             f.answer({{"tickets",
                        {{{"url", "https://storage.example/b/1?sig=secret"},
                          {"files", json::array()},
                          {"id", "one"},
                          {"expires_at", "2027-01-16T00:00:00+00:00"},
                          {"resolution", "original"}}}},
                       {"not_recently_requested", json::array()}});
         },
         client::ClientError::server_error(parse_failure), parse_failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offering f;
        f.online_album(1);
        const auto photo = f.add_photo(1);
        const auto row = f.request(f.add_album_file(1, photo.file, "a.jpg"), "original", 0);
        c.arrange(f);

        const auto result = f.run_step();

        ASSERT_FALSE(result.has_value());
        ASSERT_TRUE(std::holds_alternative<client::ClientError>(result.error()));
        EXPECT_EQ(std::get<client::ClientError>(result.error()), c.error);
        EXPECT_TRUE(f.payload(row).has_value());
        EXPECT_EQ(value(f.dao.conn, "select count(*) from transfer_tickets"), "0");
        EXPECT_THAT(f.requested(), ElementsAre(EndsWith("|-")));
        std::vector<std::string> warnings;
        for (const auto& line : f.log.lines()) {
            // Filtered by level and target so that a warning from another part of the program does
            // not count as one of the step's.
            if (line.level == log::Level::Warn && line.target == log_target) warnings.push_back(line.message);
        }
        if (c.warning.empty()) {
            EXPECT_THAT(warnings, IsEmpty());
        } else {
            // Only the start is compared, because the text after the colon is the reader's own
            // message.
            EXPECT_THAT(warnings, ElementsAre(::testing::StartsWith(c.warning + ": ")));
        }
    }
}

TEST(SuggestUploadDatabase, ADatabaseFailureEndsThePassWithItsError) {
    using vantro_test::db::RefusedStatements;
    struct Case {
        std::string name;
        RefusedStatements::Rule refuse;
        std::size_t offers;
    };
    // The thumbnail is cached and accepted first, then the original needs a payload. If that
    // insert is refused, the pass ends before anything is sent, even though a piece was already
    // accepted: 0 offers. If the ticket insert is refused, the offer has gone out once, but the
    // pass ends before any row is linked.
    const std::vector<Case> cases = {
        {"the payload cannot be cached", RefusedStatements::insert("upload_payloads"), 0},
        {"the tickets cannot be stored", RefusedStatements::insert("transfer_tickets"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Offering f;
        f.online_album(1);
        const auto photo = f.add_photo(1);
        const auto album_file = f.add_album_file(1, photo.file, "a.jpg");
        // Added before the refusal starts, because it inserts into upload_payloads itself.
        f.request(album_file, "thumbnail", 0, 10);
        f.request(album_file, "original", 0);
        f.answer({{"tickets",
                   {{{"url", "https://storage.example/b/700001?sig=secret"},
                     {"files", {{{"content_fingerprint", photo.fingerprint.to_string()}, {"piece_index", 0}}}},
                     {"id", 700001},
                     {"expires_at", "2027-01-16T00:00:00+00:00"},
                     {"resolution", "thumbnail"}}}},
                  {"not_recently_requested", json::array()}});
        // Declared outside the inner block so that the refusal is over when the checks below query
        // the database, while the result is still there to examine.
        StepResult result;
        {
            RefusedStatements refused(f.dao.conn, c.refuse);
            result = f.run_step();
        }

        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(std::holds_alternative<vantro_core::db::DbError>(result.error()));
        EXPECT_EQ(f.fake.count("blob/suggest-uploads"), c.offers);
        EXPECT_EQ(value(f.dao.conn, "select count(*) from recently_requested_pieces where ticket_id is not null"), "0");
    }
}

}  // namespace
}  // namespace vantro_core::sync::suggest_upload
