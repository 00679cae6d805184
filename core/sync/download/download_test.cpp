// The download step against the fake service's blob storage: what each
// storage answer does to the ticket, unreadable blobs, local derivation in
// place of a download, which decoded pieces are stored, an original written
// in the pass that completes it, and finishing a complete resolution
// (written, refused, or fetched again later).
#include "core/sync/download/download.hpp"

#include "core/crypto/checksum_hasher.hpp"
#include "core/crypto/stream.hpp"
#include "core/db/queries/tickets.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/file/fingerprint.hpp"
#include "core/pieces/pieces.hpp"
#include "core/sync/request_file/dao.hpp"
#include "core/sync/upload/transfer_blob.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/sync_step_fixture.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace vantro_core::sync::download {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vantro_test::Bytes;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::db::exec;
using vantro_test::db::rows;
using vantro_test::db::value;
using Kind = client::ClientError::Kind;

// Album 1 is the one add_ticket files tickets under by default. Tests that need another album
// state pass their own id instead: 2 for an archived one, 0 for the master album.
constexpr AlbumId album = 1;

// Upper-case hex, as SQLite's hex() writes it.
std::string hex(const Bytes& bytes) {
    std::string out;
    // Two digits per byte, zero-padded: byte 10 gives "0A". Without the padding the text would
    // differ from SQLite's for every byte below 16.
    for (const auto b : bytes) out += fmt::format("{:02X}", b);
    return out;
}

// Album 1 "Holidays" holds photo 1 as IMG_1.jpg; the policy places a photo at
// <photos>/<album>/<original name>. The fake serves blobs from its storage.
struct DownloadWorld : vantro_test::sync::StepFixture {
    // These members are initialised in declaration order, each from the one before: the key is the
    // checksum of the original's bytes and the fingerprint comes from the key. Moving one above
    // its source would read it uninitialised.
    Bytes original = photo(1);
    Checksum key = checksum::checksum_bytes(original);
    WebContentFingerprint fingerprint = file::web_content_fingerprint(key.bytes);
    FileId file;
    // Tests that serve a blob before adding its ticket pass 700001 to serve() as a literal. That
    // is correct only while it equals this starting value, because add_ticket takes its default id
    // from here.
    std::int64_t next_ticket = 700001;

    // Each world has its own database, fake service and clock, so a table test that builds one per
    // case starts every case from the same state.
    DownloadWorld() {
        sign_in_with_fake();
        exec(dao.conn,
             "update config set download_policy = 'fn get_download_location() { root_folder + \"/\" + album.name + "
             "\"/\" + photo.original_file_name }'");
        exec(dao.conn, fmt::format("update config set local_storage_root = '{}'", photos.path().string()));
        add_album(album, "Holidays");
        // Expected log texts below spell this file as FileId(1), so no other file may be added
        // before it.
        file = add_file(original);
        add_album_file(album, file, "IMG_1.jpg");
    }

    // Where the policy puts the original. This only computes the path: some tests expect the step
    // to create the file, others write it themselves beforehand to act as a held copy.
    fs::path place() const { return photos / "Holidays" / "IMG_1.jpg"; }

    // Runs one pass, which does at most one unit of work: finishing one complete resolution or
    // settling one ticket. True means something was done, false that there was nothing to do, so
    // tests call it repeatedly to see what the next pass finds.
    StepResult run_step() { return run(&download); }

    // Scheduled pieces to fetch, as the journal replay leaves them.
    void want(Resolution resolution, std::initializer_list<PieceIndex> indexes, FileId of = {}) {
        for (const PieceIndex index : indexes) {
            // Both request columns start at 0, so an untouched row reads "wanted|0|0" in pieces(),
            // while one the step has scheduled again shows the time of that pass and a count of 1.
            // An `of` whose value is 0 stands for the world's own file.
            exec(dao.conn, fmt::format("insert into file_pieces (file_id, resolution, piece_index, last_request_time, "
                                       "request_count) values ({}, '{}', {}, 0, 0)",
                                       (of.value ? of : file).value, sql_name(resolution), index));
        }
    }
    // A piece that arrived already (its plaintext stored).
    void arrived(Resolution resolution, PieceIndex index, const Bytes& plaintext) {
        auto locked = dao.conn.lock();
        // The request columns are left out, so the row reads "arrived|NULL|NULL" in pieces(), the
        // same as a row the step filled from a blob. The payload is bound as a parameter because
        // it is raw bytes.
        auto inserted = locked->execute(
            "insert into file_pieces (file_id, resolution, piece_index, payload) values (?1, ?2, ?3, ?4)", file,
            resolution, index, plaintext);
        // A fatal assertion leaves only this helper, not the calling test, which goes on and fails
        // later on the missing row.
        ASSERT_TRUE(inserted.has_value()) << inserted.error().to_string();
    }

    static std::string_view sql_name(Resolution resolution) {
        // Indexed by the enumerator's number, so the order must follow Resolution. A name out of
        // place would put rows under the wrong resolution without any error.
        static constexpr std::string_view names[] = {"thumbnail", "screen", "full", "original"};
        return names[static_cast<int>(resolution)];
    }

    // Every piece as "resolution|index|payload?|last_request_time|request_count".
    std::vector<std::string> pieces() const {
        // Resolutions sort by their stored names, not by quality: full, original, screen,
        // thumbnail. Expected lists must follow that order, for example "original|2|..." before
        // "screen|0|...".
        return rows(dao.conn,
                    "select resolution, piece_index, case when payload is null then 'wanted' else 'arrived' end, "
                    "last_request_time, request_count from file_pieces order by resolution, piece_index");
    }
    std::string payload_of(Resolution resolution, PieceIndex index) const {
        // The file is not part of the condition, so the answer is clear only while a single file
        // has a piece with this resolution and index.
        return value(dao.conn, fmt::format("select hex(payload) from file_pieces where resolution = '{}' and "
                                           "piece_index = {}",
                                           sql_name(resolution), index));
    }
    // Every ticket as "id|type".
    std::vector<std::string> tickets() const { return rows(dao.conn, "select id, type from transfer_tickets order by id"); }

    upload::dao::TicketPayload sealed(Resolution resolution, PieceIndex index, const Bytes& plaintext,
                                      const Checksum& under = {}) const {
        // Leaving `under` out means this file's own key. Passing another key yields an entry that
        // is both named and encrypted for a different file.
        const Checksum& k = under == Checksum{} ? key : under;
        const auto stream = crypto::encrypt_stream(plaintext, k.bytes);
        // The fingerprint is taken from the same key that encrypted the stream, because the
        // receiver finds the file by its fingerprint and then decrypts with the key stored for it.
        return {file::web_content_fingerprint(k.bytes), resolution, index, Bytes(stream.begin(), stream.end())};
    }

    // Stores the blob in the fake's storage and answers a signed GET URL.
    std::string serve(const Bytes& blob, std::int64_t ticket, std::int64_t expires_in_seconds = 3600) {
        const std::string object = fmt::format("blob-{}", ticket);
        fake.model().store_object(object, std::string(blob.begin(), blob.end()));
        // The grant's expiry counts from the storage's own clock, which is separate from the
        // engine's `clock` that judges the stored ticket. A test can therefore let one run out
        // while the other is still good.
        return fake.presign_get(object, ticket, fake.model().now().seconds + expires_in_seconds);
    }

    // A download ticket for `listed` pieces of our file, stored as the polling
    // task stores one; answers its id.
    std::int64_t add_ticket(const std::string& url, Resolution resolution, std::vector<PieceIndex> listed,
                            std::optional<Timestamp> expires_at = std::nullopt, AlbumId of_album = album,
                            std::optional<std::int64_t> id = std::nullopt) {
        client::TransferTicket ticket;
        ticket.url = url;
        ticket.id = id.value_or(next_ticket);
        // Only the world's own file is ever listed. The ticket's list and the blob's entries are
        // built separately, so they may disagree, and several tests rely on that.
        for (const PieceIndex index : listed) ticket.files.push_back({fingerprint, index});
        // One hour ahead by the engine's clock, so the expiry check does not drop the ticket
        // before the behaviour under test is reached.
        ticket.expires_at = expires_at.value_or(Timestamp::from_millis(clock.now_utc().millis() + 3'600'000));
        ticket.resolution = resolution;
        auto stored = db::common::insert_transfer_tickets(dao.conn, of_album, {ticket}, TransferTicketType::Download);
        // Not a fatal assertion, since those need a function returning void and this one answers
        // the id.
        EXPECT_TRUE(stored.has_value());
        // Taking the larger value keeps a small explicit id from pulling the counter back: with
        // 700001 next, an explicit id of 9 still leaves 700002 as the following one.
        next_ticket = std::max(next_ticket, ticket.id) + 1;
        return ticket.id;
    }

    // A served blob with these entries and its ticket for `listed` pieces.
    std::int64_t ticket_for(std::vector<upload::dao::TicketPayload> entries, Resolution resolution,
                            std::vector<PieceIndex> listed) {
        // The id is read before the ticket exists because the URL is signed for it. The add_ticket
        // call then takes the same value from next_ticket, so no other ticket may be added in
        // between.
        const std::int64_t id = next_ticket;
        return add_ticket(serve(upload::write_transfer_blob(entries), id), resolution, std::move(listed));
    }

    std::size_t storage_gets() const {
        // Counts storage GETs alone, so a test can assert that a ticket was dropped unfetched
        // whatever else was sent to the fake.
        return static_cast<std::size_t>(std::ranges::count_if(
            fake.requests(), [](const auto& r) { return r.storage && r.method == "GET"; }));
    }

    // No breach of the wire rules (no Authorization on storage calls), no
    // header of our own on them, and no log line with a storage signature.
    void expect_clean() const {
        EXPECT_THAT(fake.violations(), IsEmpty());
        for (const auto& request : fake.requests()) {
            if (!request.storage) continue;
            std::set<std::string> names;
            for (auto [name, v] : request.headers) {
                // HTTP header names are case-insensitive, so they are lowered before the
                // comparison.
                std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
                names.insert(name);
            }
            // The set has to match exactly: an added header of any name fails here, not only
            // Authorization.
            EXPECT_EQ(names, (std::set<std::string>{"accept", "host"})) << request.target;
        }
        // Looks at the lines of every log target, not just the step's own, since a signed URL
        // could also leak from a layer below it.
        for (const auto& line : log.lines()) {
            EXPECT_THAT(line.message, AllOf(Not(HasSubstr("sig=")), Not(HasSubstr("?ticket=")))) << line.target;
        }
    }
};

// Tests written with TEST_F get the final wire and log check from TearDown. The table tests use
// plain TEST with a DownloadWorld per case, so they have to call expect_clean themselves before
// each world goes.
struct Download : DownloadWorld, ::testing::Test {
    void TearDown() override { expect_clean(); }
};

// A thumbnail of our file: the piece plaintext is the copy behind the
// width-and-height prefix.
Bytes thumbnail_copy() { return vantro_test::db::StoredCopyFixture::photo(5); }
// Made from a different photo than the file's original. That is accepted because the step compares
// only originals with the file's key; a thumbnail just has to rebuild.
Bytes thumbnail_piece() { return pieces::prefix_dimensions(thumbnail_copy(), 17, 16); }

// One wanted thumbnail piece and one ticket meet each kind of storage answer. Three things are
// checked together: what the step answers, whether the ticket survives, and whether the piece was
// stored. A failure that ends the pass must keep the ticket, while a refusal is finished work and
// removes it.
TEST(DownloadStorageAnswers, EachAnswerDecidesTheTicketsFate) {
    struct Case {
        std::string name;
        // Called once the blob is built and before the step runs. It receives the blob so that a
        // case can send part of the real bytes.
        std::function<void(DownloadWorld&, const Bytes& blob)> fault;  // scripts the storage
        std::optional<Kind> failure;                                   // none: work done
        std::string failure_text;
        bool ticket_kept;
        bool stored;
    };
    const auto storage_get = [] { return Rule::path_matching("/storage/.*", "GET"); };
    const auto respond = [&](int status) {
        // The status is captured by value because it is a parameter of the outer lambda and is
        // gone when the case runs. The rule factory is a local of the test and outlives the cases,
        // so a reference to it is enough.
        return [&storage_get, status](DownloadWorld& w, const Bytes&) {
            w.fake.script(storage_get().respond(Reply::bytes(status, "text/plain", "no")));
        };
    };
    // 500 and 599 are the two ends of the range that keeps the ticket. 302 lands in the same
    // branch as 403 and 404: any status outside 200-299 that is not a 5xx deletes the ticket and
    // counts as work done.
    const std::vector<Case> cases{
        {"200", [](DownloadWorld&, const Bytes&) {}, std::nullopt, "", false, true},
        {"500", respond(500), Kind::ServerError, "blob storage 5xx", true, false},
        {"503", respond(503), Kind::ServerError, "blob storage 5xx", true, false},
        {"599", respond(599), Kind::ServerError, "blob storage 5xx", true, false},
        {"403", respond(403), std::nullopt, "", false, false},
        {"404", respond(404), std::nullopt, "", false, false},
        {"302", respond(302), std::nullopt, "", false, false},
        {"body cut short",
         [&](DownloadWorld& w, const Bytes& blob) {
             // The status is a good 200 and only the body fails, at half its length. The step must
             // therefore look at the body failure before parsing; otherwise it would mark the
             // ticket corrupted for what is only a broken transfer.
             w.fake.script(storage_get().truncate(
                 Reply::bytes(200, "application/octet-stream", std::string(blob.begin(), blob.end())), blob.size() / 2));
         },
         Kind::IncompleteBody, "", true, false},
        {"no answer", [&](DownloadWorld& w, const Bytes&) { w.fake.script(storage_get().close_before_head()); },
         Kind::ConnectionFailure, "", true, false},
        {"delayed answer",
         [&](DownloadWorld& w, const Bytes&) { w.fake.script(storage_get().delay(std::chrono::milliseconds(200))); },
         std::nullopt, "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadWorld w;
        w.want(Resolution::Thumbnail, {0});
        const Bytes blob = upload::write_transfer_blob({{w.sealed(Resolution::Thumbnail, 0, thumbnail_piece())}});
        c.fault(w, blob);
        // The ticket gets its default id, which in a fresh world is the same 700001 the URL was
        // signed for.
        const std::int64_t id = w.add_ticket(w.serve(blob, 700001), Resolution::Thumbnail, {0});

        const StepResult result = w.run_step();

        if (c.failure) {
            ASSERT_FALSE(result.has_value());
            const auto& error = std::get<client::ClientError>(result.error());
            EXPECT_EQ(error.kind(), *c.failure);
            EXPECT_EQ(error.server_text(), c.failure_text);
        } else {
            EXPECT_EQ(result, StepResult(true));
        }
        // A kept ticket must still have the type 'download', since that is what lets a later pass
        // pick it up again.
        EXPECT_EQ(w.tickets(), c.ticket_kept ? std::vector<std::string>{fmt::format("{}|download", id)}
                                             : std::vector<std::string>{});
        // When nothing is stored the row stays at "wanted|0|0": the step leaves the request stamps
        // alone, so asking again is left to the request step.
        EXPECT_THAT(w.pieces(), ElementsAre(c.stored ? "thumbnail|0|arrived|NULL|NULL" : "thumbnail|0|wanted|0|0"));
        // Exactly one GET in every case, so the step does not retry within a pass, not even after
        // a connection failure.
        EXPECT_EQ(w.storage_gets(), 1u);
        w.expect_clean();
    }
}

// Separates the two expiries. A ticket expired by the engine's clock costs no request, while one
// that is still good here but whose grant has run out at the storage is fetched once, refused and
// deleted.
TEST(DownloadStorageAnswers, ExpiryIsStrict) {
    struct Case {
        std::string name;
        std::int64_t expires_from_now_ms;    // of the stored ticket, by the engine's clock
        std::int64_t grant_expires_in_s;     // of the signed URL, by the storage's clock
        bool fetched;
        bool stored;
    };
    const std::vector<Case> cases{
        {"expired a millisecond ago: dropped unfetched", -1, 3600, false, false},
        {"expiring exactly now: used", 0, 3600, true, true},
        {"grant already expired at the storage: refused and dropped", 1000, -1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadWorld w;
        w.want(Resolution::Thumbnail, {0});
        const Bytes blob = upload::write_transfer_blob({{w.sealed(Resolution::Thumbnail, 0, thumbnail_piece())}});
        // With an offset of -1 the expiry is below now and the ticket is dropped. With 0 the
        // strict comparison is false and it is fetched, which holds only because the fixture's
        // clock stands still between this call and the run.
        w.add_ticket(w.serve(blob, 700001, c.grant_expires_in_s), Resolution::Thumbnail, {0},
                     Timestamp::from_millis(w.clock.now_utc().millis() + c.expires_from_now_ms));

        EXPECT_EQ(w.run_step(), StepResult(true));

        EXPECT_THAT(w.tickets(), IsEmpty());
        EXPECT_EQ(w.storage_gets(), c.fetched ? 1u : 0u);
        EXPECT_THAT(w.pieces(), ElementsAre(c.stored ? "thumbnail|0|arrived|NULL|NULL" : "thumbnail|0|wanted|0|0"));
        w.expect_clean();
    }
}

// A wanted piece alone starts nothing: the step acts on tickets and complete resolutions, and
// asking for pieces belongs to the request step.
TEST_F(Download, NothingToDoWithoutTicketsOrCompleteResolutions) {
    want(Resolution::Original, {0});
    EXPECT_EQ(run_step(), StepResult(false));
    EXPECT_EQ(fake.requests().size(), 0u);
}

TEST_F(Download, FetchesTheBlobLoggingItsUrlWithoutTheSignature) {
    want(Resolution::Thumbnail, {0});
    const std::string url = serve(upload::write_transfer_blob({{sealed(Resolution::Thumbnail, 0, thumbnail_piece())}}),
                                  700001);
    add_ticket(url, Resolution::Thumbnail, {0});

    EXPECT_EQ(run_step(), StepResult(true));

    // The stored payload still carries the width-and-height prefix, which comes off only when the
    // resolution is rebuilt.
    EXPECT_EQ(payload_of(Resolution::Thumbnail, 0), hex(thumbnail_piece()));
    const std::string unsigned_url = url.substr(0, url.find('?'));
    // ElementsAre pins the whole list, so an extra line under the step's target fails the test as
    // well.
    EXPECT_THAT(log.messages(log_target),
                ElementsAre(fmt::format("Initiating download of {}, files : [FilePieceDto {{ content_fingerprint: "
                                        "WebContentFingerprint({}), piece_index: PieceIndex(0) }}], res Thumbnail",
                                        unsigned_url, fingerprint.to_string()),
                            "Downloaded a file piece: PieceIndex(0) Thumbnail of FileId(1)"));
}

TEST(DownloadUnreadableBlobs, TheTicketIsMarkedCorruptedAndNeverFetchedAgain) {
    struct Case {
        std::string name;
        // Takes the blob by value, changes its own copy and hands that back to be served.
        std::function<Bytes(Bytes)> spoil;
        std::string error;
    };
    const std::vector<Case> cases{
        {"wrong version byte", [](Bytes b) { b[0] = 0x32; return b; }, "UnknownVersion"},
        {"flipped payload byte", [](Bytes b) { b[b.size() - 5] ^= 0x01; return b; }, "DecryptFailed"},
        {"cut last entry", [](Bytes b) { b.pop_back(); return b; }, "InvalidData"},
        {"trailing byte", [](Bytes b) { b.push_back(0); return b; }, "InvalidData"},
    };
    // Each case spoils the same readable blob in one place. A cut end and a surplus byte both
    // count as InvalidData, so the entries have to fill the blob exactly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadWorld w;
        w.want(Resolution::Thumbnail, {0});
        const Bytes blob =
            c.spoil(upload::write_transfer_blob({{w.sealed(Resolution::Thumbnail, 0, thumbnail_piece())}}));
        const std::int64_t id = w.add_ticket(w.serve(blob, 700001), Resolution::Thumbnail, {0});

        EXPECT_EQ(w.run_step(), StepResult(true));
        // The second and third runs find nothing, because the ticket lookup no longer returns a
        // ticket of type 'corrupted_download'. The piece stays wanted, so another ticket can still
        // deliver it.
        EXPECT_EQ(w.run_step(), StepResult(false));
        EXPECT_EQ(w.run_step(), StepResult(false));

        EXPECT_EQ(w.storage_gets(), 1u);
        EXPECT_EQ(w.tickets(), std::vector<std::string>{fmt::format("{}|corrupted_download", id)});
        EXPECT_THAT(w.pieces(), ElementsAre("thumbnail|0|wanted|0|0"));
        EXPECT_THAT(w.log.messages(log_target), Contains("Download failed, parsing error " + c.error));
        w.expect_clean();
    }
}

// A blob is read up to what its ticket's pieces can fill (one piece here);
// beyond that the connection is dropped and the ticket marked corrupted, as
// a blob that can never be read, whether storage announced the length or
// streamed without one.
TEST(DownloadUnreadableBlobs, ABlobLargerThanItsTicketAllowsIsDroppedAndTheTicketMarkedCorrupted) {
    // The same bound the step computes from its ticket, which lists one piece here. The flood
    // offers four times as much.
    const std::uint64_t limit = client::answer_limits::blob(1);
    for (const bool declare_length : {true, false}) {
        SCOPED_TRACE(declare_length ? "length announced" : "streamed");
        DownloadWorld w;
        w.want(Resolution::Thumbnail, {0});
        const Bytes blob = upload::write_transfer_blob({{w.sealed(Resolution::Thumbnail, 0, thumbnail_piece())}});
        // Shared with the fake, which adds up what it has sent. It is atomic because the fake may
        // still be sending while the test reads it.
        auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
        // The scripted flood answers in place of the stored blob, which by itself would be
        // readable, so size is the only thing that can spoil this ticket.
        w.fake.script(Rule::path_matching("/storage/.*", "GET")
                          .flood(Reply::bytes(200, "application/octet-stream", "1"), 4 * limit, declare_length, sent));
        const std::int64_t id = w.add_ticket(w.serve(blob, 700001), Resolution::Thumbnail, {0});

        EXPECT_EQ(w.run_step(), StepResult(true));
        EXPECT_EQ(w.run_step(), StepResult(false));

        // The bound is twice the limit rather than the limit itself, to leave room for bytes
        // already on their way when the connection is dropped.
        EXPECT_LT(sent->load(), 2 * limit) << "the step kept reading";
        EXPECT_EQ(w.storage_gets(), 1u);
        EXPECT_EQ(w.tickets(), std::vector<std::string>{fmt::format("{}|corrupted_download", id)});
        EXPECT_THAT(w.pieces(), ElementsAre("thumbnail|0|wanted|0|0"));
        EXPECT_THAT(w.log.messages(log_target),
                    Contains(fmt::format("Download failed, blob larger than its ticket allows: the answer is larger "
                                         "than {} bytes; connection dropped",
                                         limit)));
        w.expect_clean();
    }
}

TEST_F(Download, TicketsOfMissingOrArchivedAlbumsOrWithoutWantedPiecesAreDroppedUnfetched) {
    // This piece is wanted throughout, so the archived album's ticket would be worth fetching. It
    // is dropped all the same because the album's mode is checked before the pieces.
    want(Resolution::Thumbnail, {0});
    add_album(2, "Old", "archived");
    const std::string url = serve(upload::write_transfer_blob({{sealed(Resolution::Thumbnail, 0, thumbnail_piece())}}),
                                  700001);
    add_ticket(url, Resolution::Thumbnail, {0}, std::nullopt, 2);
    add_ticket(url + "&again", Resolution::Screen, {0});  // no screen piece is wanted
    // A ticket whose album row is gone (only a database without its foreign
    // keys can hold one).
    exec(dao.conn, "pragma foreign_keys = off");
    // The expiry lies far ahead on purpose: expiry is checked before the album, and an expired
    // ticket would be deleted without the message expected below.
    exec(dao.conn,
         "insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type) "
         "values (9, 77, 'http://x/storage/y?sig=0', '', 'thumbnail', 9000000000000, 'download')");
    exec(dao.conn, "pragma foreign_keys = on");

    // One ticket is settled per pass, so three tickets take three runs, and the fourth finds
    // nothing. The messages are checked without regard to the order in which the tickets were
    // taken.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(run_step(), StepResult(false));

    EXPECT_THAT(tickets(), IsEmpty());
    EXPECT_EQ(storage_gets(), 0u);
    const auto messages = log.messages(log_target);
    EXPECT_THAT(messages, Contains("Skipping download ticket coming from not found album"));
    EXPECT_THAT(messages, Contains("Skipping download ticket on archived album"));
    EXPECT_THAT(messages, Contains(fmt::format("Skipping download since no file_resolutions are leeched for "
                                               "[FilePieceDto {{ content_fingerprint: WebContentFingerprint({}), "
                                               "piece_index: PieceIndex(0) }}]",
                                               fingerprint.to_string())));
}

TEST_F(Download, MasterAlbumTicketsAreUsed) {
    want(Resolution::Thumbnail, {0});
    // Album 0 is not added by this test, yet the step must find a mode for it; without one the
    // ticket would be dropped as coming from a not found album.
    add_ticket(serve(upload::write_transfer_blob({{sealed(Resolution::Thumbnail, 0, thumbnail_piece())}}), 700001),
               Resolution::Thumbnail, {0}, std::nullopt, 0);
    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_THAT(pieces(), ElementsAre("thumbnail|0|arrived|NULL|NULL"));
}

TEST_F(Download, AResolutionHeldInBetterQualityIsDerivedInsteadOfDownloaded) {
    write(place(), original);
    add_copy(file, "original", place(), original);
    want(Resolution::Screen, {0});
    // No object is stored under this name, so a fetch could not succeed. The piece can be
    // satisfied only from the original held on disk.
    const std::int64_t id = add_ticket(fake.presign_get("never-fetched", 700001, fake.model().now().seconds + 60),
                                       Resolution::Screen, {0});

    EXPECT_EQ(run_step(), StepResult(true));  // derived; the ticket stays for now
    EXPECT_EQ(tickets(), std::vector<std::string>{fmt::format("{}|download", id)});
    // Deriving the screen copy took away its wanted row. That is why the next pass finds nothing
    // wanted in the ticket and deletes it without a request.
    EXPECT_THAT(pieces(), IsEmpty());
    EXPECT_THAT(copies(), Contains(AllOf(HasSubstr(fmt::format("{}|screen|", file.value)), HasSubstr("|healthy|"))));

    EXPECT_EQ(run_step(), StepResult(true));  // nothing wanted any more
    EXPECT_THAT(tickets(), IsEmpty());
    EXPECT_EQ(storage_gets(), 0u);
}

TEST_F(Download, AFailingDerivationIsTriedOncePerFileThenTheBlobIsFetched) {
    // The held original is no image: it cannot give a full copy.
    const Bytes broken{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    // The copy is recorded as a held original, so a source exists but cannot be decoded. That
    // makes the failure something other than NoSource, which is the kind that gets logged.
    write(photos / "broken.jpg", broken);
    add_copy(file, "original", photos / "broken.jpg", broken);
    // Three wanted pieces of one file lead the loop to the same file three times. The set of tried
    // files must cut that down to a single attempt, and so to a single warning.
    want(Resolution::Full, {0, 1, 2});
    const Bytes tile = pieces::prefix_dimensions(thumbnail_copy(), 0, 0);
    ticket_for({sealed(Resolution::Full, 0, tile), sealed(Resolution::Full, 1, tile), sealed(Resolution::Full, 2, tile)},
               Resolution::Full, {0, 1, 2});

    EXPECT_EQ(run_step(), StepResult(true));

    const auto messages = log.messages(log_target);
    EXPECT_EQ(std::ranges::count_if(messages, [](const std::string& m) { return m.starts_with("Failed to derive Full of FileId(1): "); }),
              1);
    EXPECT_EQ(storage_gets(), 1u);
    // All three pieces are in, yet nothing is rebuilt in this pass: only originals are written
    // straight from a blob, and the other resolutions wait for the next run.
    EXPECT_THAT(pieces(), ElementsAre("full|0|arrived|NULL|NULL", "full|1|arrived|NULL|NULL", "full|2|arrived|NULL|NULL"));
}

TEST_F(Download, OnlyPiecesStillWantedAreStoredEachUnderItsOwnResolution) {
    const Bytes screen_piece = pieces::prefix_dimensions(photo(6), 0, 0);
    const Bytes earlier = pieces::prefix_dimensions(photo(7), 0, 0);
    want(Resolution::Thumbnail, {0});
    want(Resolution::Screen, {0});
    // Originals 0 and 1 are wanted but the blob brings neither for this file. The blob therefore
    // does not complete the original, and its entry for piece 2 goes through the ordinary store,
    // which leaves a filled row alone.
    want(Resolution::Original, {0, 1});
    arrived(Resolution::Original, 2, earlier);
    const Checksum stranger = vantro_test::key_of(0x5a);  // a file unknown here
    ticket_for({sealed(Resolution::Thumbnail, 0, thumbnail_piece()),
                sealed(Resolution::Screen, 0, screen_piece),      // wanted, though not the ticket's resolution
                sealed(Resolution::Full, 0, screen_piece),        // never scheduled
                sealed(Resolution::Original, 2, screen_piece),    // arrived already: never overwritten
                sealed(Resolution::Original, 0, screen_piece, stranger)},
               Resolution::Thumbnail, {0});

    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_THAT(tickets(), IsEmpty());
    // Original 0 remains wanted although the blob has an entry with that resolution and index,
    // because that entry belongs to the stranger's key.
    EXPECT_THAT(pieces(), ElementsAre("original|0|wanted|0|0", "original|1|wanted|0|0", "original|2|arrived|NULL|NULL",
                                      "screen|0|arrived|NULL|NULL", "thumbnail|0|arrived|NULL|NULL"));
    EXPECT_EQ(payload_of(Resolution::Original, 2), hex(earlier));
    const auto messages = log.messages(log_target);
    EXPECT_THAT(messages, Contains("Ignoring file FileId(1) at res Full, since we were not leeching it"));
    EXPECT_THAT(messages, Contains("Ignoring file FileId(1) at res Original, since we were not leeching it"));
    EXPECT_THAT(messages, Contains("Downloaded a file piece: PieceIndex(0) Screen of FileId(1)"));
}

TEST_F(Download, ADatabaseFailureWhileStoringKeepsTheTicketAndStoresNothing) {
    want(Resolution::Thumbnail, {0});
    want(Resolution::Screen, {0});
    const std::int64_t id = ticket_for({sealed(Resolution::Thumbnail, 0, thumbnail_piece()),
                                        sealed(Resolution::Screen, 0, thumbnail_piece())},
                                       Resolution::Thumbnail, {0});
    {
        // Refuses the ticket's delete, which comes after both piece stores in the same
        // transaction. The stores have already been made at that point, so finding both rows still
        // wanted shows that they were rolled back.
        vantro_test::db::RefusedStatements refused(
            dao.conn, [](int action, std::string_view table, std::string_view) {
                return action == SQLITE_DELETE && table == "transfer_tickets";
            });
        const StepResult result = run_step();
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(std::holds_alternative<db::DbError>(result.error()));
    }
    EXPECT_EQ(tickets(), std::vector<std::string>{fmt::format("{}|download", id)});
    EXPECT_THAT(pieces(), ElementsAre("screen|0|wanted|0|0", "thumbnail|0|wanted|0|0"));

    // The refusal ended with its scope. The blob was not kept anywhere, so recovering costs a
    // second GET.
    EXPECT_EQ(run_step(), StepResult(true));  // the next pass fetches it again
    EXPECT_THAT(pieces(), ElementsAre("screen|0|arrived|NULL|NULL", "thumbnail|0|arrived|NULL|NULL"));
    EXPECT_EQ(storage_gets(), 2u);
}

// ---- Finishing a complete resolution ----------------------------------------

TEST(DownloadOriginalPieces, AnOriginalIsJoinedInIndexOrderAndWrittenInThePassThatCompletesIt) {
    struct Case {
        std::string name;
        bool first_held;         // piece 0 arrived in an earlier blob
        bool second_in_blob;     // piece 1 comes with this one
    };
    const std::vector<Case> cases{
        {"both pieces in one blob, listed in reverse", false, true},
        {"the last missing piece arrives", true, true},
        {"a piece still missing after the blob", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadWorld w;
        // The photo is cut in two, and only the first half gets the dimension prefix; the second
        // is plain bytes. Joining them in the wrong order would misplace the prefix and fail the
        // comparison with the key.
        const std::size_t half = w.original.size() / 2;
        const Bytes first = pieces::prefix_dimensions(Bytes(w.original.begin(), w.original.begin() + half), 17, 16);
        const Bytes second(w.original.begin() + half, w.original.end());
        w.want(Resolution::Original, {1});
        std::vector<upload::dao::TicketPayload> entries;
        // Piece 1 goes in ahead of piece 0, so the step has to order the pieces by index and not
        // by their place in the blob.
        if (c.second_in_blob) entries.push_back(w.sealed(Resolution::Original, 1, second));
        if (c.first_held) {
            w.arrived(Resolution::Original, 0, first);
        } else {
            w.want(Resolution::Original, {0});
            entries.push_back(w.sealed(Resolution::Original, 0, first));
        }
        // The ticket lists both pieces in all cases, even when one is already held or missing from
        // the blob. What counts is the set still wanted: in the last case that is {0, 1} and only
        // 0 is delivered, so piece 0 is stored instead of written.
        w.ticket_for(entries, Resolution::Original, {0, 1});

        EXPECT_EQ(w.run_step(), StepResult(true));
        EXPECT_THAT(w.tickets(), IsEmpty());

        if (!c.second_in_blob) {
            // Kept in the database until the rest comes.
            EXPECT_FALSE(fs::exists(w.place()));
            EXPECT_THAT(w.pieces(), ElementsAre("original|0|arrived|NULL|NULL", "original|1|wanted|0|0"));
            EXPECT_EQ(w.payload_of(Resolution::Original, 0), hex(first));
            // The ticket is gone and piece 1 still lacks its payload, so there is neither a ticket
            // nor a complete resolution to work on.
            EXPECT_EQ(w.run_step(), StepResult(false));
            w.expect_clean();
            continue;
        }
        EXPECT_EQ(w.read(w.place()), w.original);
        EXPECT_THAT(w.pieces(), IsEmpty());
        const auto stored = w.copies();
        EXPECT_THAT(stored, Contains(fmt::format("{}|original|{}|healthy|{}", w.file.value, w.place().string(),
                                                 w.original.size())));
        // The blob held no thumbnail: this copy was derived from the original right after the
        // write.
        EXPECT_THAT(stored, Contains(AllOf(HasSubstr(fmt::format("{}|thumbnail|", w.file.value)), HasSubstr("|healthy|"))));
        EXPECT_THAT(w.log.messages(log_target), Contains("Downloaded a file piece: PieceIndex(1) Original of FileId(1)"));
        EXPECT_EQ(w.run_step(), StepResult(false));
        w.expect_clean();
    }
}

TEST_F(Download, AnOriginalIsWrittenAndRecordedBeforeItsTicketGoes) {
    want(Resolution::Original, {0});
    const std::int64_t id =
        ticket_for({sealed(Resolution::Original, 0, pieces::prefix_dimensions(original, 17, 16))}, Resolution::Original, {0});
    {
        // The ticket's delete fails, as a stop at that moment would leave it.
        vantro_test::db::RefusedStatements refused(
            dao.conn, [](int action, std::string_view table, std::string_view) {
                return action == SQLITE_DELETE && table == "transfer_tickets";
            });
        const StepResult result = run_step();
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(std::holds_alternative<db::DbError>(result.error()));
    }
    // The pass ended in an error, but the original was already on disk and recorded, since the
    // write does not belong to the transaction that deletes the ticket.
    EXPECT_EQ(read(place()), original);
    EXPECT_THAT(copies(), Contains(fmt::format("{}|original|{}|healthy|{}", file.value, place().string(), original.size())));
    EXPECT_THAT(pieces(), IsEmpty());
    EXPECT_EQ(tickets(), std::vector<std::string>{fmt::format("{}|download", id)});

    EXPECT_EQ(run_step(), StepResult(true));  // nothing of it wanted any more: dropped unfetched
    EXPECT_THAT(tickets(), IsEmpty());
    EXPECT_EQ(storage_gets(), 1u);
}

TEST_F(Download, ACompleteThumbnailIsStoredInAppStorage) {
    // No ticket is needed: the step looks for a complete resolution first and finishes this one
    // without any request.
    arrived(Resolution::Thumbnail, 0, thumbnail_piece());
    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_THAT(pieces(), IsEmpty());
    const auto stored = copies();
    ASSERT_EQ(stored.size(), 1u);
    // A copy row reads file|resolution|path|state|size. Skipping two separators and cutting at the
    // next leaves the path: "1|thumbnail|/a/b|healthy|9" gives "/a/b".
    const std::string location = stored[0].substr(stored[0].find('|', stored[0].find('|') + 1) + 1);
    const fs::path path = location.substr(0, location.find('|'));
    EXPECT_EQ(path.parent_path(), app_storage());
    EXPECT_EQ(read(path), thumbnail_copy());
}

TEST_F(Download, PiecesThatDoNotRebuildAreDroppedWithTheCause) {
    arrived(Resolution::Screen, 0, Bytes{1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(run_step(), StepResult(true));
    // Unlike after a failed write or a key mismatch, no wanted row takes the place of the deleted
    // one.
    EXPECT_THAT(pieces(), IsEmpty());
    EXPECT_THAT(copies(), IsEmpty());
    EXPECT_THAT(log.messages(log_target),
                ElementsAre(AllOf(HasSubstr("Failed to save a file: Screen of FileId(1): "), HasSubstr("prefix"))));
}

TEST_F(Download, AnOriginalThatIsNotTheFilesContentIsRefusedAndRequestedAgainLater) {
    // Another photo's bytes under this file's identity and key.
    const Bytes other = photo(2);
    // These pieces rebuild without trouble, so only the comparison of the digest with the file's
    // key can turn them down.
    arrived(Resolution::Original, 0, pieces::prefix_dimensions(other, 0, 0));

    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_FALSE(fs::exists(place()));
    EXPECT_THAT(copies(), IsEmpty());
    const std::int64_t now = clock.now_utc().millis();
    // The old payload is gone and the fresh row carries this pass's time and a request count of 1,
    // as though it had just been asked for.
    EXPECT_THAT(pieces(), ElementsAre(fmt::format("original|0|wanted|{}|1", now)));
    EXPECT_THAT(log.messages(log_target),
                Contains("Failed to save a file: Original of FileId(1): the assembled bytes do not match the file's key"));
    EXPECT_EQ(run_step(), StepResult(false));
}

TEST_F(Download, AWriteThatFailsNamesItsCauseAndSchedulesThePiecesAgain) {
    // The album's folder cannot be made: a file is in its place.
    write(photos / "Holidays", Bytes{'x'});
    arrived(Resolution::Original, 0, pieces::prefix_dimensions(original, 17, 16));

    EXPECT_EQ(run_step(), StepResult(true));

    const std::int64_t now = clock.now_utc().millis();
    EXPECT_THAT(pieces(), ElementsAre(fmt::format("original|0|wanted|{}|1", now)));
    EXPECT_THAT(log.messages(log_target),
                Contains(AllOf(HasSubstr("Failed to save a file: Original of FileId(1): "), HasSubstr("Holidays"))));
    EXPECT_EQ(run_step(), StepResult(false));  // no loop: the request step asks for them when due

    // The request step takes pieces last asked for over 4 hours ago.
    exec(dao.conn, "update albums set web_id = 55 where id = 1");
    const auto requestable = [&] {
        // The cutoff is 14,400,000 ms before now. It is computed on each call, so advancing the
        // clock moves it.
        const std::int64_t four_hours_ago = clock.now_utc().millis() - 4 * 3'600'000;
        auto found = request_file::dao::pieces_to_request(dao.conn, four_hours_ago);
        EXPECT_TRUE(found.has_value());
        return found ? found->size() : 0u;
    };
    EXPECT_EQ(requestable(), 0u);
    // The extra millisecond matters: after exactly four hours the stamp would equal the cutoff,
    // and only pieces asked for longer ago than that are taken.
    clock.advance(std::chrono::hours(4) + std::chrono::milliseconds(1));
    EXPECT_EQ(requestable(), 1u);
}

TEST_F(Download, ADatabaseFailureWhileReschedulingEndsThePassAndKeepsThePieces) {
    write(photos / "Holidays", Bytes{'x'});
    arrived(Resolution::Original, 0, pieces::prefix_dimensions(original, 17, 16));
    {
        // Rescheduling deletes the pieces and then inserts them again. Refusing the insert fails
        // it after the delete, so the payload survives only because both run in one transaction.
        vantro_test::db::RefusedStatements refused(dao.conn, vantro_test::db::RefusedStatements::insert("file_pieces"));
        const StepResult result = run_step();
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(std::holds_alternative<db::DbError>(result.error()));
    }
    EXPECT_THAT(pieces(), ElementsAre("original|0|arrived|NULL|NULL"));
}

}  // namespace
}  // namespace vantro_core::sync::download
