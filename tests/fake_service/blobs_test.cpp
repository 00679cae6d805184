// The fake service's pieces, demand and tickets, driven over HTTP: by the
// program's own client, request records and answer readers where the
// client's view is the point, by literal bytes where the wire form is.
#include "core/endpoints/endpoints.hpp"
#include "tests/fake_service/blob_framing.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <httplib.h>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using vantro_core::Resolution;
using vantro_core::Timestamp;
using vantro_core::WebContentFingerprint;
using vantro_test::BlobCorruption;
using vantro_test::BlobEntry;
using vantro_test::FakeService;
using vantro_test::PieceKey;
using vantro_test::PieceRequestNotice;
using vantro_test::ServiceTicket;
using vantro_test::TicketNotice;
namespace client = vantro_core::client;
namespace endpoints = vantro_core::client::endpoints;
namespace faults = vantro_test::faults;
using Json = nlohmann::json;

// The clients take these ids as bytes and the model takes them as hex, so each pair must spell the
// same value: 32 bytes of 0xaa are 64 letters 'a'. A mismatch would leave a client's device bound
// to nobody.
const std::vector<std::uint8_t> alice_device(32, 0xaa);
const std::vector<std::uint8_t> bob_device(32, 0xbb);
const std::vector<std::uint8_t> carol_token(32, 0xcc);
const std::string alice_device_hex(64, 'a');
const std::string bob_device_hex(64, 'b');
const std::string carol_hex(64, 'c');
// The fixture sets the fake's clock to this moment, so expiry times and the time of a demand can
// be compared exactly instead of within a tolerance.
const Timestamp blobs_made_at{1'714'557'600, 0};

// Tests name files by a small number. This typed form goes into the client's records; the text
// form below it is what the model's maps and the blob entries are keyed by.
WebContentFingerprint file_value(std::uint8_t file) { return vantro_test::fingerprint_ending(file); }
std::string file_text(std::uint8_t file) { return file_value(file).to_string(); }

// These names have to match the table write_blob searches, since it stops the program on a name it
// does not find. The final return is reached just for a value outside the enum.
std::string name_of(Resolution resolution) {
    switch (resolution) {
        case Resolution::Thumbnail: return "thumbnail";
        case Resolution::Screen: return "screen";
        case Resolution::Full: return "full";
        case Resolution::Original: return "original";
    }
    return {};
}

// One piece as a test offers, uploads or asks for it; its payload is `size`
// bytes that tell file and index apart.
struct Piece {
    // With the defaults, Piece{.file = 1} is the 16-byte piece 0 of the original, offered as new
    // content, so tests spell out just the fields they care about.
    std::uint8_t file = 1;
    Resolution resolution = Resolution::Original;
    std::uint16_t index = 0;
    std::uint64_t size = 16;
    bool requested = false;  // if_recently_requested

    // The form in which the piece store and the demand list identify a piece; size and the
    // requested flag play no part in it.
    PieceKey key() const { return PieceKey{file_text(file), name_of(resolution), index}; }
    // The filling letter comes from the sum of file and index: pieces 0 and 1 of file 1 are filled
    // with 'b' and 'c'. The content depends on the fields alone, so a test can build the expected
    // entry again instead of keeping it.
    BlobEntry entry() const {
        return BlobEntry{file_text(file), name_of(resolution), index,
                         std::string(size, static_cast<char>('a' + file + index))};
    }
};

// Entries keep the order of the pieces, so a comparison with a downloaded body depends on listing
// them in upload order.
std::string blob_of(const std::vector<Piece>& pieces) {
    std::vector<BlobEntry> entries;
    for (const auto& piece : pieces) entries.push_back(piece.entry());
    return vantro_test::write_blob(entries);
}

// The client sends and receives byte vectors while the framing works on strings; both conversions
// keep embedded zero bytes, because they go by iterators and not by a terminator.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The fault a blob's framing is read with; empty when it reads.
std::string framing_fault(const std::string& bytes) {
    auto read = vantro_test::read_blob_framing(bytes);
    // An empty result can stand for success because every error read_blob_framing returns has
    // text.
    return read ? std::string() : read.error();
}

// Runs one fake service with three users and a client for each. Members are initialised in
// declaration order and depend on it: the model reference needs the fake, the users and the album
// need the model, and the clients need the fake's address. Each test gets a new instance, so
// ticket ids, store and demand do not carry over from one test to the next.
struct Blobs : ::testing::Test {
    FakeService fake;
    vantro_test::ServiceModel& model = fake.model();
    vantro_test::ServiceModel::AddedUser alice = model.add_user("alice@example.org");
    vantro_test::ServiceModel::AddedUser bob = model.add_user("bob@example.org");
    vantro_test::ServiceModel::AddedUser carol = model.add_user("carol@example.org");
    // Alice owns the album and SetUp adds Bob to it. Carol stays outside, which makes her the
    // device that must get nothing from it.
    std::int64_t album = model.add_album(alice.user_id);
    client::Client alice_client{fake.api_base_url(), alice_device};
    client::Client bob_client{fake.api_base_url(), bob_device};
    client::Client carol_client{fake.api_base_url(), carol_token};

    // Set by a test that sends what the client never would.
    bool breaks_wire_rules = false;

    // Ties each client's device to its user before a test makes any call, and fixes the clock so
    // that ticket lifetimes are counted from a known moment.
    void SetUp() override {
        model.bind_device(alice_device_hex, alice.user_id);
        model.bind_device(bob_device_hex, bob.user_id);
        model.bind_device(carol_hex, carol.user_id);
        (void)model.add_member(album, bob.user_id);
        model.set_clock(blobs_made_at);
    }

    // Makes the absence of wire violations part of each test that leaves the flag unset, even
    // where the test itself does not mention them.
    void TearDown() override {
        if (!breaks_wire_rules) {
            EXPECT_THAT(fake.violations(), IsEmpty());
        }
    }

    // Turns a flat list of pieces into the nested request: a file is listed once, and pieces are
    // grouped by resolution in order of first appearance. A thumbnail and two original pieces of
    // file 1 become one file record and two items, the second holding both originals. Failures are
    // recorded without stopping the test and give an empty answer, so callers check the number of
    // tickets before they index.
    client::BlobAllocResponse offer(const client::Client& who, std::int64_t group, const std::vector<Piece>& pieces) {
        client::BlobAllocRequest request{.group_id = group, .files = {}, .items = {}};
        for (const auto& piece : pieces) {
            if (std::ranges::none_of(request.files, [&](const auto& f) { return f.content_fingerprint == file_value(piece.file); })) {
                // The second value is 32 bytes that all equal the file number. For file 1 its
                // base64 is the AQEB... text that the first upload test expects as key_xor.
                request.files.push_back({file_value(piece.file), std::vector<std::uint8_t>(32, piece.file), blobs_made_at});
            }
            auto item = std::ranges::find(request.items, piece.resolution, &client::OfferedResolution::resolution);
            if (item == request.items.end()) {
                request.items.push_back({piece.resolution, {}});
                // Fetched again after push_back, which may move the vector's storage and leave the
                // earlier iterator dangling.
                item = std::prev(request.items.end());
            }
            item->files.push_back({file_value(piece.file), piece.index, piece.size, piece.requested});
        }
        auto sent = client::call(who, endpoints::blob_suggest_uploads, request);
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().debug_text());
        if (!sent) return {};
        auto answer = client::BlobAllocResponse::from_json_value(*sent);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(client::BlobAllocResponse{});
    }

    // Returns the HTTP status, or 0 when no answer came. Refusals such as 403 come back as plain
    // statuses, so the caller decides which one is right.
    long put(const client::Client& who, const std::string& url, const std::string& body) {
        auto answer = who.put(url, bytes_of(body));
        EXPECT_TRUE(answer.has_value());
        return answer ? answer->status : 0;
    }

    // Hands back the raw outcome without checking it, because some tests need the call to be
    // refused and then look at the error's type.
    std::expected<Json, client::ClientError> complete(const client::Client& who, std::vector<std::int64_t> ids) {
        return client::call(who, endpoints::blob_upload_complete, client::UploadCompleteRequest{std::move(ids)});
    }

    // Offers new pieces as `who`, uploads them and confirms; returns the ticket.
    client::TransferTicket upload(const client::Client& who, std::int64_t group, const std::vector<Piece>& pieces) {
        auto answer = offer(who, group, pieces);
        // All pieces must land in a single ticket, so they have to share one resolution, be wanted
        // by the service and stay within the maximum per ticket.
        EXPECT_THAT(answer.tickets, SizeIs(1));
        // The expectation above does not stop the helper, so this guard keeps the indexing below
        // from running on an empty list.
        if (answer.tickets.size() != 1) return {};
        EXPECT_EQ(put(who, answer.tickets[0].url, blob_of(pieces)), 200);
        auto confirmed = complete(who, {answer.tickets[0].id});
        EXPECT_TRUE(confirmed.has_value()) << (confirmed ? "" : confirmed.error().debug_text());
        return answer.tickets[0];
    }

    // Asks for all pieces in one request and names the same groups for each of them. The order of
    // the pieces is kept, and tests rely on it for the order of the tickets.
    client::GetBlobResponse ask(const client::Client& who, const std::vector<Piece>& pieces,
                                std::vector<std::int64_t> group_ids) {
        client::GetBlobRequest request;
        for (const auto& piece : pieces) request.files.push_back({piece.resolution, group_ids, file_value(piece.file), piece.index});
        auto sent = client::call(who, endpoints::blob_get, request);
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().debug_text());
        if (!sent) return {};
        auto answer = client::GetBlobResponse::from_json_value(*sent);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(client::GetBlobResponse{});
    }

    // Declares files as held by the device without offering or uploading anything, so a test can
    // create a holder that has had no ticket.
    void report_held(const client::Client& who, std::vector<std::uint8_t> files) {
        client::ReportHeldFilesRequest request;
        for (auto file : files) request.content_fingerprints.push_back(file_value(file));
        auto sent = client::call(who, endpoints::blob_report_held_files, request);
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().debug_text());
    }

    // The news of `group` in the poll's answer from 0, as the client reads it.
    client::GroupNews news(const client::Client& who, std::int64_t group) {
        auto sent = client::call(who, endpoints::notifications_user, client::NotificationRequest{0});
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().debug_text());
        // A null answer means there is no news. It comes back as an empty record, as does an
        // answer without this group, so tests can check the lists for emptiness without a special
        // case.
        if (!sent || sent->is_null()) return {};
        auto answer = client::NotificationResponse::from_json_value(*sent);
        EXPECT_TRUE(answer.has_value());
        if (!answer || !answer->groups.contains(group)) return {};
        return answer->groups.at(group);
    }

    // A Bearer POST of literal text.
    httplib::Result post(const std::string& endpoint, const std::string& body, const std::string& token_hex = alice_device_hex) {
        // Bypasses the client's request records, which could not express the malformed bodies that
        // some tests send.
        httplib::Client http("127.0.0.1", fake.port());
        return http.Post(("/" + endpoint).c_str(), {{"Authorization", "Bearer " + token_hex}}, body, "application/json");
    }
};

// A ticket names its resolution once for all its files, so its pieces carry just file and index.
// The lists that mix resolutions use the fuller form below.
client::FilePieceDto file_piece(const Piece& piece) { return {file_value(piece.file), piece.index}; }

client::FileResolutionPieceDto requested_piece(const Piece& piece) {
    return {file_value(piece.file), piece.resolution, piece.index};
}

// ---- Framing -------------------------------------------------------------

TEST(BlobFraming, ReadsEntriesAndNamesTheFirstFault) {
    // The 40-byte payload gives the offsets and sizes below: the blob is 1 + 23 + 40 = 64 bytes
    // long.
    const Piece two{.file = 2, .resolution = Resolution::Full, .index = 3, .size = 40};
    const std::string good = blob_of({Piece{.file = 1, .resolution = Resolution::Thumbnail, .index = 0, .size = 0}, two});
    std::string resolution_four = blob_of({two});
    // In a blob whose entry starts at byte 1, the resolution follows 4 length bytes and 16
    // fingerprint bytes, so it sits at 1 + 4 + 16 = 21. The value 4 is the first one without a
    // name.
    resolution_four[21] = 4;
    std::string longer = blob_of({two});
    // Byte 1 is the lowest byte of the length. It now claims 41 bytes where 40 follow, the
    // smallest overrun there is.
    longer[1] = 41;
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> fault;
    };
    // The characters '1' and '2' are the bytes 0x31 and 0x32, so they serve directly as version
    // bytes. The trailing byte is reported as entry 3 because both entries of the good blob,
    // including the one with an empty payload, were read before it.
    const Case cases[] = {
        {"empty body", "", "empty body"},
        {"the lone version byte", "1", std::nullopt},
        {"wrong version", "2", "version byte 0x32"},
        {"resolution byte 4", resolution_four, "entry 1: resolution byte 4"},
        {"a length one past the end", longer, "entry 1: payload runs past the end"},
        {"a trailing byte", good + '\0', "entry 3: 1 bytes left, shorter than an entry head"},
        {"two entries", good, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(framing_fault(c.bytes), c.fault.value_or("")) << c.what;
    }
    // The layout of the example blob: one 40-byte piece 3 of full is 64 bytes.
    const std::string one = blob_of({two});
    // Asserted, because substr throws when its start lies past the end of a shorter blob.
    ASSERT_EQ(one.size(), 64u);
    // The literal holds zero bytes, so its length has to be passed; otherwise the string would end
    // after 0x28, which is 40, the low byte of the length.
    EXPECT_EQ(one.substr(0, 5), std::string("1\x28\0\0\0", 5));
    // Resolution 2 is full, followed by index 3 with its low byte first.
    EXPECT_EQ(one.substr(21, 3), std::string("\x02\x03\x00", 3));
    // A failed read becomes an empty list here, which the matcher then reports as a mismatch.
    EXPECT_THAT(vantro_test::read_blob_framing(good).value_or(std::vector<BlobEntry>{}),
                ElementsAre(Piece{.file = 1, .resolution = Resolution::Thumbnail, .index = 0, .size = 0}.entry(), two.entry()));
}

// ---- Offers, uploads and the piece store --------------------------------

TEST_F(Blobs, AnOfferedPieceGoesThroughTicketPutAndUploadCompleteIntoThePieceStore) {
    const Piece thumbnail{.file = 1, .resolution = Resolution::Thumbnail, .index = 0, .size = 10};
    const Piece original0{.file = 1, .resolution = Resolution::Original, .index = 0, .size = 20};
    const Piece original1{.file = 1, .resolution = Resolution::Original, .index = 1, .size = 5};
    // The pieces span two resolutions, so two tickets come back, numbered in the order in which
    // the resolutions were first offered.
    auto answer = offer(alice_client, album, {thumbnail, original0, original1});

    EXPECT_THAT(answer.not_recently_requested, IsEmpty());
    ASSERT_THAT(answer.tickets, SizeIs(2));
    // Binds references through the tuple, so the tickets get readable names without being copied.
    const auto& [thumb_ticket, original_ticket] = std::tie(answer.tickets[0], answer.tickets[1]);
    EXPECT_EQ(thumb_ticket.id, 700001);
    EXPECT_EQ(original_ticket.id, 700002);
    EXPECT_EQ(thumb_ticket.resolution, Resolution::Thumbnail);
    EXPECT_THAT(original_ticket.files, ElementsAre(file_piece(original0), file_piece(original1)));
    EXPECT_THAT(original_ticket.url, HasSubstr(fake.origin() + "/storage/"));
    EXPECT_THAT(original_ticket.url, HasSubstr("ticket=700002"));
    EXPECT_NE(thumb_ticket.url, original_ticket.url);
    // The default lifetime is 3600 seconds, counted from the fake's clock and not from the real
    // time.
    EXPECT_EQ(original_ticket.expires_at, (Timestamp{blobs_made_at.seconds + 3600, 0}));
    // The offer records the file in the group and the device as its holder.
    EXPECT_EQ(model.group(album)->files.at(file_text(1)).key_xor,
              "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=");
    EXPECT_THAT(model.holders(file_text(1)), ElementsAre(alice_device_hex));

    // Storage and store change in two steps: the PUT moves the ticket to Put, and the pieces
    // become available when upload-complete confirms it.
    EXPECT_EQ(put(alice_client, original_ticket.url, blob_of({original0, original1})), 200);
    EXPECT_EQ(model.ticket(700002)->state, ServiceTicket::State::Put);
    EXPECT_THAT(model.piece_store(), IsEmpty());  // not before upload-complete
    ASSERT_TRUE(complete(alice_client, {700002}).has_value());

    const std::string object = model.ticket(700002)->object;
    EXPECT_EQ(model.ticket(700002)->state, ServiceTicket::State::Confirmed);
    // Both pieces point to the same object, since one ticket's pieces travel in one blob.
    EXPECT_THAT(model.piece_store(), ElementsAre(std::pair{original0.key(), object}, std::pair{original1.key(), object}));
    EXPECT_THAT(model.objects(), ::testing::Contains(vantro_test::ServiceObject{object, 700002, true}));
    EXPECT_TRUE(complete(alice_client, {700002}).has_value());  // again: a no-op
    EXPECT_EQ(put(alice_client, original_ticket.url, "late"), 403);  // a confirmed ticket takes no bytes
    // The refused late PUT must also have left the stored bytes as they were.
    EXPECT_EQ(model.object(object), blob_of({original0, original1}));

    // Stored pieces are not wanted again.
    auto again = offer(alice_client, album, {original0});
    // An offered piece that is not wanted is named in the second list, so the client learns about
    // it there and gets no ticket.
    EXPECT_THAT(again.tickets, IsEmpty());
    EXPECT_THAT(again.not_recently_requested, ElementsAre(requested_piece(original0)));
}

// Which offered pieces get tickets: new content unless stored, requested
// content only when someone asked; "demand only" grants nothing unasked.
TEST_F(Blobs, OffersAreGrantedByStoreDemandAndPolicy) {
    struct Case {
        const char* what;
        bool stored;
        bool asked;
        bool requested;  // if_recently_requested
        bool demand_only;
        bool granted;
    };
    // The columns are stored, asked, requested, demand only and granted. The pairs to compare are
    // rows two and three, where a request overrides the demand-only policy, and rows four and
    // five, where a piece offered as requested depends on someone having asked.
    const Case cases[] = {
        {"new content", false, false, false, false, true},
        {"new content, demand only", false, false, false, true, false},
        {"new content asked for, demand only", false, true, false, true, true},
        {"requested, nobody asks", false, false, true, false, false},
        {"requested and asked for", false, true, true, false, true},
        {"stored", true, false, false, false, false},
        {"stored, offered as requested", true, false, true, false, false},
    };
    // The cases share one fixture, so each takes a new file number, 11 to 17. Otherwise the store
    // and the demand left by one case would decide the next.
    std::uint8_t file = 10;
    for (const auto& c : cases) {
        const Piece piece{.file = ++file, .resolution = Resolution::Screen, .index = 0, .size = 8, .requested = c.requested};
        // Puts the piece into the store without an offer, so the case starts from stored content
        // with no ticket of Alice's involved.
        if (c.stored) (void)model.seed_blob(blob_of({piece}));
        // The piece is not stored in the cases that ask, so Bob's request stays open as demand and
        // is there when Alice offers.
        if (c.asked) (void)ask(bob_client, {piece}, {album});
        // Set on every pass, because the policy would otherwise stay as the previous case left it.
        model.set_demand_only(c.demand_only);
        auto answer = offer(alice_client, album, {piece});
        // The two counts together show that the piece ends up in exactly one of the lists.
        EXPECT_EQ(answer.tickets.size(), c.granted ? 1u : 0u) << c.what;
        EXPECT_EQ(answer.not_recently_requested.size(), c.granted ? 0u : 1u) << c.what;
    }
}

TEST_F(Blobs, AMaximumSplitsAResolutionIntoTickets) {
    // With at most two pieces per ticket, the five full pieces split into 2, 2 and 1. The last of
    // these tickets has room left, but the thumbnail still gets its own, because a ticket holds
    // one resolution. Pieces keep their offered order across the split.
    model.set_max_pieces_per_ticket(2);
    std::vector<Piece> pieces;
    for (std::uint16_t i = 0; i < 5; ++i) pieces.push_back(Piece{.file = 1, .resolution = Resolution::Full, .index = i});
    pieces.push_back(Piece{.file = 1, .resolution = Resolution::Thumbnail});
    auto answer = offer(alice_client, album, pieces);
    ASSERT_THAT(answer.tickets, SizeIs(4));
    EXPECT_THAT(answer.tickets[0].files, ElementsAre(file_piece(pieces[0]), file_piece(pieces[1])));
    EXPECT_THAT(answer.tickets[1].files, ElementsAre(file_piece(pieces[2]), file_piece(pieces[3])));
    EXPECT_THAT(answer.tickets[2].files, ElementsAre(file_piece(pieces[4])));
    EXPECT_EQ(answer.tickets[3].resolution, Resolution::Thumbnail);
}

// A blob that lacks a piece of its ticket stores what it carries; the rest
// stays wanted, unless the service is told to trust the ticket.
TEST_F(Blobs, UploadCompleteStoresWhatTheBlobCarriesOrWhatTheTicketSays) {
    // Both passes run in one fixture, so each uses its own file. What the first pass stored or
    // left open cannot affect the second.
    for (bool trust : {false, true}) {
        const auto file = static_cast<std::uint8_t>(trust ? 21 : 20);
        const Piece carried{.file = file, .index = 0};
        const Piece lost{.file = file, .index = 1};
        (void)ask(bob_client, {carried, lost}, {album});
        model.trust_upload_tickets(trust);
        auto answer = offer(alice_client, album, {carried, lost});
        ASSERT_THAT(answer.tickets, SizeIs(1));
        // A blob with fewer pieces than its ticket breaks no wire rule, so this test leaves the
        // flag unset and TearDown still expects no violations.
        EXPECT_EQ(put(alice_client, answer.tickets[0].url, blob_of({carried})), 200);
        ASSERT_TRUE(complete(alice_client, {answer.tickets[0].id}).has_value());

        const auto store = model.piece_store();
        EXPECT_TRUE(store.contains(carried.key())) << trust;
        // With trust on, the store lists the lost piece although the uploaded blob does not
        // contain it.
        EXPECT_EQ(store.contains(lost.key()), trust) << trust;
        auto demand = model.demand();
        // Bob's request for the lost piece stays open while the piece is missing, and is settled
        // once the store lists it, whether or not the bytes exist. Counting by piece leaves out
        // demand from the other pass.
        EXPECT_EQ(std::ranges::count(demand, lost.key(), &vantro_test::Demand::piece), trust ? 0 : 1) << trust;
    }
}

// ---- Asking for pieces ---------------------------------------------------

TEST_F(Blobs, StoredPiecesAreServedAtOnceOneTicketPerObjectAndGroup) {
    // The first two pieces go up in one blob and the third in another, so the store refers to two
    // objects.
    const Piece a0{.file = 1, .index = 0};
    const Piece a1{.file = 1, .index = 1};
    const Piece other{.file = 2, .resolution = Resolution::Thumbnail};
    (void)upload(alice_client, album, {a0, a1});
    (void)upload(alice_client, album, {other});

    // Asked out of order on purpose: tickets follow the first asked piece of each object, and the
    // files inside a ticket follow the request, so a1 comes before a0.
    auto answer = ask(bob_client, {a1, other, a0}, {album});
    ASSERT_THAT(answer.online, SizeIs(2));
    EXPECT_EQ(answer.online[0].group_id, album);
    EXPECT_THAT(answer.online[0].ticket.files, ElementsAre(file_piece(a1), file_piece(a0)));
    EXPECT_EQ(answer.online[0].ticket.resolution, Resolution::Original);
    EXPECT_THAT(answer.online[1].ticket.files, ElementsAre(file_piece(other)));
    // Pieces answered at once leave nothing waiting.
    EXPECT_THAT(model.demand(), IsEmpty());

    auto got = bob_client.get(answer.online[0].ticket.url);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, 200);
    // The download is the whole object in its uploaded order, a0 then a1, although the ticket
    // lists them the other way round. A reader has to go by the entries, not by the ticket's
    // order.
    EXPECT_EQ(text_of(got->body), blob_of({a0, a1}));
    EXPECT_EQ(model.ticket(answer.online[0].ticket.id)->state, ServiceTicket::State::Fetched);
    // Still usable until it expires: a download that broke off is retried.
    EXPECT_EQ(bob_client.get(answer.online[0].ticket.url)->status, 200);
}

TEST_F(Blobs, AServedTicketNamesTheFirstAskedGroupThatKnowsTheFile) {
    // Bob belongs to both albums, but the file is uploaded to this one alone. The request names
    // the fixture's album first, so the expected answer shows that a group without the file is
    // passed over.
    const std::int64_t other_album = model.add_album(alice.user_id);
    (void)model.add_member(other_album, bob.user_id);
    const Piece piece{.file = 1};
    (void)upload(alice_client, other_album, {piece});
    auto answer = ask(bob_client, {piece}, {album, other_album});
    ASSERT_THAT(answer.online, SizeIs(1));
    EXPECT_EQ(answer.online[0].group_id, other_album);
}

TEST_F(Blobs, PiecesAskedOnlyInGroupsOfOthersAreIgnored) {
    const Piece piece{.file = 1};
    (void)upload(alice_client, album, {piece});
    // Carol is in neither group she names. The call still succeeds, since ask expects an answer,
    // but the stored piece gives her no ticket and the piece of file 2, which is not stored, opens
    // no demand.
    auto answer = ask(carol_client, {piece, Piece{.file = 2}}, {album, 99999});
    EXPECT_THAT(answer.online, IsEmpty());
    EXPECT_THAT(model.demand(), IsEmpty());
}

// The demand path: the piece is not stored, the request reaches the holder
// through its poll, its upload answers the requester through its poll.
TEST_F(Blobs, AskingForAMissingPieceReachesTheHolderAndItsUploadReachesTheAsker) {
    // Keeps the piece out of the store at first: an unasked offer gets no ticket, which leaves
    // something for Bob to ask for.
    model.set_demand_only(true);
    const Piece piece{.file = 1, .index = 0, .size = 30};
    // Although nothing is granted, this offer makes Alice a holder of the file. She does not
    // report it separately, yet Bob's request reaches her below.
    EXPECT_THAT(offer(alice_client, album, {piece}).tickets, IsEmpty());  // the photo's first offer
    report_held(bob_client, {1});    // the asker's own device is not asked
    report_held(carol_client, {1});  // nor a holder outside the asked groups

    EXPECT_THAT(ask(bob_client, {piece}, {album}).online, IsEmpty());
    auto demand = model.demand();
    // Asserted before the entry is read, since indexing an empty list would be undefined.
    ASSERT_THAT(demand, SizeIs(1));
    EXPECT_EQ(demand[0].device, bob_device_hex);
    EXPECT_THAT(demand[0].groups, ElementsAre(album));
    EXPECT_EQ(demand[0].first_at, blobs_made_at);
    EXPECT_THAT(news(alice_client, album).recently_requested_files, ElementsAre(requested_piece(piece)));
    EXPECT_THAT(model.queue(bob_device_hex), IsEmpty());
    EXPECT_THAT(model.queue(carol_hex), IsEmpty());

    // The second offer is marked as requested, so it is granted just because Bob's demand is open;
    // without it the piece would be turned down again.
    Piece requested = piece;
    requested.requested = true;
    auto uploaded = upload(alice_client, album, {requested});
    // The helper returns a default ticket when something failed, so this stops the test before
    // later steps build on it.
    ASSERT_NE(uploaded.id, 0);

    auto bob_news = news(bob_client, album);
    ASSERT_THAT(bob_news.online, SizeIs(1));
    const client::TransferTicket& ticket = bob_news.online[0];
    // Confirming Alice's upload created Bob's download ticket next, so its id follows hers
    // directly.
    EXPECT_EQ(ticket.id, uploaded.id + 1);  // one id space for both kinds
    EXPECT_THAT(ticket.files, ElementsAre(file_piece(piece)));
    EXPECT_THAT(model.demand(), IsEmpty());
    EXPECT_THAT(news(alice_client, album).recently_requested_files, IsEmpty());  // satisfied

    auto got = bob_client.get(ticket.url);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(text_of(got->body), blob_of({piece}));
    EXPECT_THAT(news(bob_client, album).online, IsEmpty());  // fetched: no longer announced
}

TEST_F(Blobs, ReportingAFileHeldQueuesItsOpenDemandToTheDevice) {
    // A resolution and an index other than the defaults, so the notice below shows that both are
    // carried over from the request.
    const Piece piece{.file = 1, .resolution = Resolution::Full, .index = 2};
    (void)ask(bob_client, {piece}, {album});
    EXPECT_THAT(model.queue(alice_device_hex), IsEmpty());  // nobody held it

    report_held(carol_client, {1});  // not in the album
    EXPECT_THAT(model.queue(carol_hex), IsEmpty());
    // File 2 has no open demand, so reporting two files still queues a single notice.
    report_held(alice_client, {1, 2});
    auto queue = model.queue(alice_device_hex);
    ASSERT_THAT(queue, SizeIs(1));
    EXPECT_EQ(queue[0].group, album);
    // std::get throws if the queue holds another kind of notice, which fails the test as well.
    EXPECT_EQ(std::get<PieceRequestNotice>(queue[0].notice), (PieceRequestNotice{file_text(1), "full", 2}));
    // Carol counts as a holder although nothing was queued to her: holding is recorded per file,
    // while notices depend on membership in the asked group.
    EXPECT_THAT(model.holders(file_text(1)), ElementsAre(alice_device_hex, carol_hex));
}

TEST_F(Blobs, SeededBlobsServeDemandAndQueuedTickets) {
    const Piece piece{.file = 1, .resolution = Resolution::Screen};
    (void)ask(bob_client, {piece}, {album});
    // Seeding settles open demand just as a confirmed upload does, so Bob's poll announces a
    // ticket without any device having uploaded.
    const std::string object = model.seed_blob(blob_of({piece}));
    ASSERT_THAT(news(bob_client, album).online, SizeIs(1));

    // Gives Alice a ticket for the object although she has not asked for it; it must reach her
    // through the same poll under the same id.
    const TicketNotice queued = model.queue_download_ticket(alice_device_hex, album, object);
    EXPECT_EQ(queued.resolution, "screen");
    auto alice_news = news(alice_client, album);
    ASSERT_THAT(alice_news.online, SizeIs(1));
    EXPECT_EQ(alice_news.online[0].id, queued.id);
    EXPECT_EQ(text_of(alice_client.get(queued.url)->body), blob_of({piece}));
}

// ---- Refusals ------------------------------------------------------------

TEST_F(Blobs, UploadCompleteRefusesUnknownForeignAndEmptyTicketsWithoutEffect) {
    // Prepares one ticket of each kind the refusals need: Alice's with its bytes uploaded, Bob's
    // without any, and a download ticket for a seeded piece.
    const Piece piece{.file = 1};
    auto alices = offer(alice_client, album, {piece}).tickets;
    auto bobs = offer(bob_client, album, {Piece{.file = 2}}).tickets;
    ASSERT_THAT(alices, SizeIs(1));
    ASSERT_THAT(bobs, SizeIs(1));
    const std::int64_t uploaded = alices[0].id;
    // Uploaded beforehand, so this ticket could be confirmed. That is what makes the check for no
    // effect meaningful.
    EXPECT_EQ(put(alice_client, alices[0].url, blob_of({piece})), 200);
    (void)model.seed_blob(blob_of({Piece{.file = 3}}));
    const std::int64_t download = ask(alice_client, {Piece{.file = 3}}, {album}).online.at(0).ticket.id;

    struct Case {
        const char* what;
        std::vector<std::int64_t> ids;
        std::string_view type;
    };
    // Where a list mixes a good id with a bad one, the good one comes first. Confirming ids one by
    // one would store its piece before the refusal; the state checked at the end shows that this
    // does not happen.
    const Case cases[] = {
        {"unknown id", {uploaded, 123}, "unknown-ticket"},
        {"another device's ticket", {uploaded, bobs[0].id}, "unknown-ticket"},
        {"a download ticket", {download}, "unknown-ticket"},
    };
    for (const auto& c : cases) {
        auto sent = complete(alice_client, c.ids);
        ASSERT_FALSE(sent.has_value()) << c.what;
        EXPECT_EQ(client::error_detail_type(sent.error()), c.type) << c.what;
    }
    // Bob's own ticket is known and his, so the refusal is about the missing bytes and has its own
    // type and status 409.
    auto not_put = complete(bob_client, {bobs[0].id});
    ASSERT_FALSE(not_put.has_value());
    EXPECT_EQ(client::error_detail_type(not_put.error()), "blob-not-uploaded");
    EXPECT_THAT(fake.requests("blob/upload-complete").back().status, 409);
    EXPECT_EQ(model.ticket(uploaded)->state, ServiceTicket::State::Put);  // nothing took effect
    EXPECT_EQ(model.piece_store().size(), 1u);                              // the seeded piece only
}

TEST_F(Blobs, StorageRefusesExpiredForgedAndUnknownUrlsAndMissingObjects) {
    const Piece piece{.file = 1};
    auto put_url = offer(alice_client, album, {piece}).tickets.at(0).url;
    (void)model.seed_blob(blob_of({Piece{.file = 2}}));
    auto get_url = ask(bob_client, {Piece{.file = 2}}, {album}).online.at(0).ticket.url;
    // Swaps the last character of the URL for one that is sure to differ: a '0' becomes '1',
    // anything else becomes '0'. The copy leaves the original URL intact for the later checks.
    auto forged = [](std::string url) {
        url.back() = url.back() == '0' ? '1' : '0';
        return url;
    };
    // Properly signed and valid for another 60 seconds, but for an object that was not stored. The
    // request passes the signature check and so gets 404 instead of 403.
    const std::string missing = fake.presign_get("never-put", 1, blobs_made_at.seconds + 60);

    struct Case {
        const char* what;
        bool get;
        std::string url;
        long status;
    };
    // The wrong-method row sends a GET to a URL signed for PUT, which shows that the signature
    // covers the method too.
    const Case cases[] = {
        {"forged signature (PUT)", false, forged(put_url), 403},
        {"forged signature (GET)", true, forged(get_url), 403},
        {"unsigned", true, fake.origin() + "/storage/blob-700001", 403},
        {"wrong method", true, put_url, 403},
        {"missing object", true, missing, 404},
    };
    for (const auto& c : cases) {
        auto answer = c.get ? bob_client.get(c.url) : alice_client.put(c.url, bytes_of(blob_of({piece})));
        ASSERT_TRUE(answer.has_value()) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
    }
    // One second past the 3600-second lifetime. The same two URLs, untouched this time, are
    // refused for their age alone.
    model.advance_clock(3601s);  // by the fake's clock, both tickets have expired
    EXPECT_EQ(put(alice_client, put_url, blob_of({piece})), 403);
    EXPECT_EQ(bob_client.get(get_url)->status, 403);
    // Ticket 700001 is the first one issued, the one for Alice's PUT. None of the refused requests
    // moved it out of its first state.
    EXPECT_EQ(model.ticket(700001)->state, ServiceTicket::State::Issued);
}

TEST_F(Blobs, TicketsCanBeIssuedAlreadyExpired) {
    // A negative lifetime puts the expiry one second before the clock, so the offer is granted as
    // usual but its URL is refused from the start, with no need to move the clock.
    model.set_ticket_lifetime(-1s);
    auto tickets = offer(alice_client, album, {Piece{.file = 1}}).tickets;
    ASSERT_THAT(tickets, SizeIs(1));
    EXPECT_LT(tickets[0].expires_at, blobs_made_at);
    EXPECT_EQ(put(alice_client, tickets[0].url, blob_of({Piece{.file = 1}})), 403);
}

// ---- Violations ----------------------------------------------------------

TEST_F(Blobs, AnUploadOutsideItsTicketIsAViolation) {
    // The uploads below break the rules on purpose, so TearDown must not demand an empty list of
    // violations.
    breaks_wire_rules = true;
    const Piece offered{.file = 1, .resolution = Resolution::Full, .index = 0, .size = 12};
    // Each variant changes a single field of the offered piece, so a violation can be traced to
    // that field.
    Piece resized = offered;
    resized.size = 13;
    Piece other_index = offered;
    other_index.index = 1;
    Piece other_resolution = offered;
    other_resolution.resolution = Resolution::Screen;
    struct Case {
        const char* what;
        std::string body;
        std::string violation;  // empty: none
    };
    // The second row is a blob of the version byte alone, which reads as no entries and is no
    // violation. In the last row, 0x68 is the letter 'h' that the text begins with.
    const Case cases[] = {
        {"as offered", blob_of({offered}), ""},
        {"none of its pieces", blob_of({}), ""},
        {"another size", blob_of({resized}), "has 13 payload bytes, offered as 12"},
        {"a piece outside", blob_of({offered, other_index}), "full 1 is not in the ticket"},
        {"another resolution", blob_of({other_resolution}), "screen 0 is not in the ticket"},
        {"not a blob", "hello", "the body is no transfer blob: version byte 0x68"},
    };
    for (const auto& c : cases) {
        // The same piece can be offered on every pass: no case confirms its upload, so the piece
        // is not stored and gets a new ticket.
        auto ticket = offer(alice_client, album, {offered}).tickets.at(0);
        // Violations pile up over the cases, so each case compares with the count from before its
        // own PUT.
        const auto before = fake.violations().size();
        // A bad body is accepted and recorded, not refused, so the status alone would not reveal
        // it.
        EXPECT_EQ(put(alice_client, ticket.url, c.body), 200) << c.what;
        auto found = fake.violations();
        if (c.violation.empty()) {
            EXPECT_EQ(found.size(), before) << c.what;
        } else {
            ASSERT_EQ(found.size(), before + 1) << c.what;
            EXPECT_THAT(found.back(), HasSubstr(c.violation)) << c.what;
            EXPECT_THAT(found.back(), HasSubstr(fmt::format("(ticket {})", ticket.id))) << c.what;
        }
    }
}

TEST_F(Blobs, AnAuthorizationHeaderOnAStorageCallIsAViolation) {
    breaks_wire_rules = true;
    (void)model.seed_blob(blob_of({Piece{.file = 1}}));
    auto url = ask(bob_client, {Piece{.file = 1}}, {album}).online.at(0).ticket.url;
    httplib::Client http("127.0.0.1", fake.port());
    // Sent by hand to add the header. The URL is cut down to its path and query, because this HTTP
    // client already knows the host and port.
    auto answer = http.Get(url.substr(fake.origin().size()), {{"Authorization", "Bearer " + bob_device_hex}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);  // answered all the same
    EXPECT_THAT(fake.violations(), ElementsAre(HasSubstr("storage request carries Authorization")));
}

TEST_F(Blobs, BodiesThatAreNotTheRequestRecordAre422) {
    breaks_wire_rules = true;
    struct Case {
        const char* endpoint;
        const char* body;
    };
    // The faults, in order: a fingerprint that is not UUID text, a piece index of 65536 where 16
    // bits end at 65535, an unknown resolution name, and a ticket id sent as a string instead of a
    // number.
    const Case cases[] = {
        {"blob/get", R"({"files":[{"content_fingerprint":"x","group_ids":[1],"piece_index":0,"resolution":"full"}]})"},
        {"blob/get", R"({"files":[{"content_fingerprint":"00000000-0000-0000-0000-000000000001","group_ids":[1],"piece_index":65536,"resolution":"full"}]})"},
        {"blob/suggest-uploads", R"({"files":[],"group_id":1,"items":[{"files":[],"resolution":"huge"}]})"},
        {"blob/upload-complete", R"({"blob_ids":["700001"]})"},
    };
    for (const auto& c : cases) {
        auto answer = post(c.endpoint, c.body);
        ASSERT_TRUE(answer) << c.endpoint;
        EXPECT_EQ(answer->status, 422) << c.body;
        // The answer is the same whichever field was wrong, so a client cannot learn from it which
        // one it was.
        EXPECT_EQ(answer->body, R"({"detail":{"type":"invalid-request"}})") << c.body;
    }
}

// ---- Storage faults ------------------------------------------------------

TEST_F(Blobs, CorruptDownloadsDamageTheAnswerNotTheStoredBlob) {
    const Piece a{.file = 1, .index = 0, .size = 8};
    const Piece b{.file = 1, .index = 1, .size = 8};
    // Two entries with 8-byte payloads make 1 + 31 + 31 = 63 bytes. The copy kept here is the
    // yardstick for both the damaged and the later clean downloads.
    const std::string stored = blob_of({a, b});
    (void)model.seed_blob(stored);
    struct Case {
        BlobCorruption how;
        std::optional<std::string> fault;  // of the framing; none: it reads, with a changed payload
    };
    // The flip hits byte 1 + 23 + 8 - 1 = 31, the end of the first payload, so the framing still
    // reads. After the cut, entry 2 has 30 bytes left, 7 of them after its head, where 8 are
    // claimed.
    const Case cases[] = {
        {BlobCorruption::WrongVersion, "version byte 0x32"},
        {BlobCorruption::FlippedPayloadByte, std::nullopt},
        {BlobCorruption::CutLastEntry, "entry 2: payload runs past the end"},
        {BlobCorruption::TrailingByte, "entry 3: 1 bytes left, shorter than an entry head"},
    };
    for (const auto& c : cases) {
        fake.script(faults::corrupt_download(c.how));
        auto url = ask(bob_client, {a, b}, {album}).online.at(0).ticket.url;
        auto got = bob_client.get(url);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->status, 200);
        const std::string body = text_of(got->body);
        EXPECT_NE(body, stored);
        auto read = vantro_test::read_blob_framing(body);
        if (c.fault) {
            EXPECT_EQ(framing_fault(body), *c.fault);
        } else {
            // Asserted, because the entries are read right after it and a failed result has none.
            ASSERT_TRUE(read.has_value());
            EXPECT_NE((*read)[0].payload, a.entry().payload);
            // The damage must stay within the first entry.
            EXPECT_EQ((*read)[1], b.entry());
        }
        // Fetching the same URL again shows that the damage was done to the answer and not to the
        // object in storage.
        EXPECT_EQ(text_of(bob_client.get(url)->body), stored);  // the rule acted once
    }
    // Confirms that every scripted rule was used, so no case passed merely because its fault did
    // not fire.
    EXPECT_THAT(fake.unused_rules(), IsEmpty());
}

TEST_F(Blobs, StorageFaultShortcutsAnswerInPlaceOfStorage) {
    const Piece piece{.file = 1};
    struct Case {
        const char* what;
        vantro_test::Rule rule;
        bool get;
        long status;         // 0: no answer head
        bool cut_short;      // the body broke off
        bool takes_effect;   // the PUT stored its bytes
    };
    // Not const, because each rule is moved out of its row when it is scripted.
    Case cases[] = {
        {"PUT 503", faults::storage_status("PUT", 503), false, 503, false, false},
        {"PUT 403", faults::storage_status("PUT", 403), false, 403, false, false},
        {"PUT closed", faults::storage_closed("PUT"), false, 0, false, false},
        {"PUT delayed", faults::storage_delay("PUT", 50ms), false, 200, false, true},
        {"GET 500", faults::storage_status("GET", 500), true, 500, false, false},
        {"GET 404", faults::storage_status("GET", 404), true, 404, false, false},
        {"GET closed", faults::storage_closed("GET"), true, 0, false, false},
        {"GET cut short", faults::download_cut_short(5), true, 200, true, false},
    };
    (void)model.seed_blob(blob_of({Piece{.file = 9}}));
    // Alice's offer of the same piece is granted on each pass because no case confirms an upload,
    // and the GET cases share the piece seeded above.
    for (auto& c : cases) {
        fake.script(std::move(c.rule));
        // A client of its own, on a new connection: libcurl sends a request
        // whose reused connection was cut again on a new one.
        const client::Client storage_client{fake.api_base_url(), carol_token};
        std::expected<client::Answer, client::TransportFailure> answer;
        std::string object;
        if (c.get) {
            answer = storage_client.get(ask(bob_client, {Piece{.file = 9}}, {album}).online.at(0).ticket.url);
        } else {
            auto ticket = offer(alice_client, album, {piece}).tickets.at(0);
            // Looked up before the PUT, so that the check at the end can ask the model about
            // exactly this ticket's object.
            object = model.ticket(ticket.id)->object;
            answer = storage_client.put(ticket.url, bytes_of(blob_of({piece})));
        }
        // A closed connection yields a transport failure without status or body, so the remaining
        // checks do not apply to it.
        if (c.status == 0) {
            EXPECT_FALSE(answer.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        // When the body breaks off, the status has already arrived. The answer therefore counts as
        // received with 200, and the break shows in its own field.
        EXPECT_EQ(answer->body_failure.has_value(), c.cut_short) << c.what;
        if (c.cut_short) {
            // The bytes that came before the break are kept: here the first five, which are the
            // version byte and the length.
            EXPECT_EQ(text_of(answer->body), blob_of({Piece{.file = 9}}).substr(0, 5)) << c.what;
        }
        if (!c.get) {
            // Tells a fault that replaced storage from one that merely delayed it: after a 503 or
            // 403 the object has no bytes, after the delay it has them.
            EXPECT_EQ(model.object(object).has_value(), c.takes_effect) << c.what;
        }
    }
    EXPECT_THAT(fake.unused_rules(), IsEmpty());
}

}  // namespace
