// The upload step against the fake's storage and scripted answers: what
// becomes of the ticket and its cached payloads after each outcome, the log
// lines, and the confirmation's one transaction.
#include "core/sync/upload/upload.hpp"

#include "core/sync/upload/transfer_blob.hpp"
#include "core/sync/transfer_blob_format.hpp"
#include "core/sync/upload_payload_files.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/support/busy_database.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/statement_hook.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <vector>

namespace vantro_core::sync::upload {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::db::exec;
using vantro_test::db::RefusedStatements;
using vantro_test::db::rows;
using vantro_test::db::value;
using Kind = client::ClientError::Kind;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;

constexpr std::string_view fingerprint_1 = "00000000-0000-0000-0000-000000000001";
constexpr std::string_view fingerprint_2 = "00000000-0000-0000-0000-000000000002";

// A signed-in device with one online album holding two files (album files 11
// and 12), the fake's clock set to the step's, and helpers for tickets over
// the fake's storage and for payloads cached under them.
struct UploadWorld : vantro_test::sync::StepFixture {
    UploadWorld() {
        sign_in_with_fake();
        fake.model().set_clock(clock.now_utc());
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, web_id, sync_cursor, mode) values (1, 'a', 0, 100, 0, 'filesystem');
            insert into files (id, key, web_content_fingerprint, piece_counts) values
              (1, zeroblob(32), x'00000000000000000000000000000001', '{}'),
              (2, zeroblob(32), x'00000000000000000000000000000002', '{}');
            insert into album_files (id, file_id, album_id, meta) values (11, 1, 1, '{}'), (12, 2, 1, '{}');
        )sql");
    }

    Timestamp now() { return clock.now_utc(); }
    static Timestamp plus_millis(Timestamp t, std::int64_t millis) { return Timestamp::from_millis(t.millis() + millis); }

    // An upload ticket whose URL is a PUT grant of the fake's storage on the
    // object "o<id>", valid until `url_expiry` (default: the ticket's expiry).
    std::string add_ticket(std::int64_t id, std::string_view resolution, Timestamp expires_at,
                           std::string_view pieces = "", std::optional<Timestamp> url_expiry = std::nullopt) {
        const std::string url =
            fake.presign_put(fmt::format("o{}", id), id, url_expiry.value_or(expires_at).seconds);
        auto locked = dao.conn.lock();
        auto inserted = locked->execute(
            "insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type) "
            "values (?1, 1, ?2, ?3, ?4, ?5, 'upload')",
            id, url, pieces, resolution, expires_at.millis());
        EXPECT_TRUE(inserted.has_value()) << inserted.error().to_string();
        return url;
    }
    std::string add_ticket(std::int64_t id, std::string_view resolution = "original") {
        return add_ticket(id, resolution, plus_millis(now(), 3'600'000));
    }

    // A requested piece of an album file with its cached payload, given to a ticket.
    void cache(std::int64_t row, std::int64_t album_file, std::string_view resolution, int piece,
               std::optional<std::string> payload_hex, std::optional<std::int64_t> ticket) {
        exec(dao.conn, fmt::format("insert into recently_requested_pieces (id, album_file_id, resolution, "
                                   "if_recently_requested, piece_index, ticket_id) values "
                                   "({}, {}, '{}', 1, {}, {})",
                                   row, album_file, resolution, piece, ticket ? std::to_string(*ticket) : "null"));
        if (payload_hex) {
            exec(dao.conn, fmt::format("insert into upload_payloads (id, payload) values ({}, x'{}')", row, *payload_hex));
        }
    }

    // The usual ticket: 5, original, pieces 0 of both files cached under it.
    std::string add_ticket_with_payloads() {
        const std::string url = add_ticket(5, "original", plus_millis(now(), 3'600'000),
                                           fmt::format("{}:0,{}:0", fingerprint_1, fingerprint_2));
        cache(1, 11, "original", 0, "a1a2a3", 5);
        cache(2, 12, "original", 0, "b1", 5);
        return url;
    }

    void accept_confirmations() {
        fake.script(Rule::post("blob/upload-complete").respond(Reply::json(200, nlohmann::json::object())).always());
    }

    std::vector<std::string> tickets() const { return rows(dao.conn, "select id from transfer_tickets order by id"); }
    // Cached rows as "row|ticket".
    std::vector<std::string> cached() const {
        return rows(dao.conn, "select id, ticket_id from recently_requested_pieces order by id");
    }
    std::vector<vantro_test::RecordedRequest> storage_requests() const {
        std::vector<vantro_test::RecordedRequest> out;
        for (auto& r : fake.requests()) {
            if (r.storage) out.push_back(std::move(r));
        }
        return out;
    }
    std::vector<std::string> confirmations() const {
        std::vector<std::string> out;
        for (const auto& r : fake.requests("blob/upload-complete")) out.push_back(r.body);
        return out;
    }

    // No log line may carry a storage URL's query, which holds its signature.
    void expect_no_signature_logged() const {
        for (const auto& line : log.lines()) {
            EXPECT_THAT(line.message, Not(HasSubstr("sig="))) << line.target;
            EXPECT_THAT(line.message, Not(HasSubstr("?ticket="))) << line.target;
        }
    }
};

struct UploadStep : UploadWorld, ::testing::Test {
    void TearDown() override {
        EXPECT_THAT(fake.violations(), IsEmpty());
        expect_no_signature_logged();
    }
    StepResult run_step() { return run(&upload); }
};

void expect_client_error(const StepResult& result, Kind kind, std::string_view text = {}) {
    ASSERT_FALSE(result.has_value());
    const auto* error = std::get_if<client::ClientError>(&result.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), kind);
    if (!text.empty()) {
        EXPECT_EQ(error->server_text(), text);
    }
}

void expect_db_error(const StepResult& result) {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<db::DbError>(result.error()));
}

TEST_F(UploadStep, IsIdleWithoutAnUploadTicket) {
    add_ticket(5);
    exec(dao.conn, "update transfer_tickets set type = 'download'");
    EXPECT_EQ(run_step(), StepResult(false));
    EXPECT_THAT(fake.requests(), IsEmpty());
    EXPECT_THAT(log.messages(log_target), IsEmpty());
}

// The whole road of a ticket: its cached payloads become the stored object,
// the confirmation names the ticket, and ticket and payloads are gone; a
// payload of another ticket and a freed one stay.
TEST_F(UploadStep, DeliversTheBlobConfirmsItAndForgetsTicketAndPayloads) {
    accept_confirmations();
    const std::string url = add_ticket_with_payloads();
    add_ticket(6);
    cache(3, 11, "screen", 0, "c1", 6);
    cache(4, 12, "screen", 0, "d1", std::nullopt);
    const auto blob = build_transfer_blob(5, dao.conn);
    ASSERT_TRUE(blob.has_value() && blob->has_value());

    EXPECT_EQ(run_step(), StepResult(true));

    const auto stored = fake.model().object("o5");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, std::string((*blob)->begin(), (*blob)->end()));
    EXPECT_THAT(confirmations(), ElementsAre(R"({"blob_ids":[5]})"));
    EXPECT_THAT(tickets(), ElementsAre("6"));
    EXPECT_THAT(cached(), ElementsAre("3|6", "4|NULL"));

    const std::string shown = url.substr(0, url.find('?'));
    EXPECT_THAT(log.messages(log_target),
                ElementsAre(fmt::format("Uploading files : [FilePieceDto {{ content_fingerprint: "
                                        "WebContentFingerprint({}), piece_index: PieceIndex(0) }}, FilePieceDto {{ "
                                        "content_fingerprint: WebContentFingerprint({}), piece_index: PieceIndex(0) "
                                        "}}] to {}",
                                        fingerprint_1, fingerprint_2, shown),
                            fmt::format("build payload has {}", 1 + 23 + 3 + 23 + 1)));
}

// Storage is called with the URL exactly as the ticket holds it and with no
// header of ours: no Authorization, no Content-Type, nothing beyond what any
// HTTP request with a body carries.
TEST_F(UploadStep, ThePutCarriesNoHeaderOfOurOwn) {
    accept_confirmations();
    const std::string url = add_ticket_with_payloads();
    EXPECT_EQ(run_step(), StepResult(true));

    const auto puts = storage_requests();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_EQ(fake.origin() + puts[0].target, url);
    std::set<std::string> names;
    for (const auto& [name, content] : puts[0].headers) {
        std::string lower = name;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        names.insert(lower);
    }
    EXPECT_EQ(names, (std::set<std::string>{"accept", "content-length", "host"}));
}

TEST_F(UploadStep, TakesTheLowestQualityTicketFirst) {
    accept_confirmations();
    add_ticket(7, "original");
    cache(1, 11, "original", 0, "01", 7);
    add_ticket(8, "full");
    cache(2, 11, "full", 0, "02", 8);
    add_ticket(9, "thumbnail");
    cache(3, 11, "thumbnail", 0, "03", 9);

    for (int i = 0; i < 3; ++i) EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(run_step(), StepResult(false));

    EXPECT_THAT(confirmations(), ElementsAre(R"({"blob_ids":[9]})", R"({"blob_ids":[8]})", R"({"blob_ids":[7]})"));
}

// One table over the fates of a ticket at blob storage. Every case starts
// from ticket 5 with two cached payloads.
TEST(UploadStorageOutcomes, EachOutcomeLeavesTicketAndPayloadsAsDocumented) {
    enum class Fate { Delivered, Kept, Freed };
    struct Case {
        std::string name;
        std::optional<Rule> storage_rule;
        std::int64_t expires_in_ms = 3'600'000;        // the ticket's expiry, from now
        std::optional<std::int64_t> url_expires_in_ms;  // the grant's, when it differs
        bool short_time_limit = false;                  // a client that gives up after 300 ms
        std::optional<Kind> failure;
        std::string failure_text;
        Fate fate = Fate::Delivered;
        std::size_t puts = 1;
        std::string log_line_start;  // of the step's last line, when one is expected
    };
    const auto storage_answer = [](int status) {
        return Rule::path_matching("/storage/.*", "PUT").respond(Reply::bytes(status, "text/plain", "refused"));
    };
    const std::string storage_error = "Upload to cloud storage error Response { status: ";
    const std::string network_line = "Upload failed : network level error. Are we online ? ";
    std::vector<Case> cases;
    cases.push_back({"200", {}, 3'600'000, {}, false, {}, "", Fate::Delivered, 1, "build payload has"});
    cases.push_back({"204", Rule::path_matching("/storage/.*", "PUT").respond(Reply::no_content()), 3'600'000, {},
                     false, {}, "", Fate::Delivered, 1, "build payload has"});
    cases.push_back({"expires exactly now", {}, 0, {}, false, {}, "", Fate::Delivered, 1, "build payload has"});
    cases.push_back({"expired 1 ms ago", {}, -1, {}, false, {}, "", Fate::Freed, 0, ""});
    cases.push_back({"500", storage_answer(500), 3'600'000, {}, false, Kind::ServerError, "blob storage 5xx",
                     Fate::Kept, 1, storage_error + "500"});
    cases.push_back({"503", storage_answer(503), 3'600'000, {}, false, Kind::ServerError, "blob storage 5xx",
                     Fate::Kept, 1, storage_error + "503"});
    cases.push_back({"599", storage_answer(599), 3'600'000, {}, false, Kind::ServerError, "blob storage 5xx",
                     Fate::Kept, 1, storage_error + "599"});
    cases.push_back({"403", storage_answer(403), 3'600'000, {}, false, {}, "", Fate::Freed, 1, storage_error + "403"});
    cases.push_back({"404", storage_answer(404), 3'600'000, {}, false, {}, "", Fate::Freed, 1, storage_error + "404"});
    cases.push_back({"429 from storage", storage_answer(429), 3'600'000, {}, false, {}, "", Fate::Freed, 1,
                     storage_error + "429"});
    cases.push_back({"302", storage_answer(302), 3'600'000, {}, false, {}, "", Fate::Freed, 1, storage_error + "302"});
    cases.push_back({"grant expired at storage while the ticket lives", {}, 3'600'000, -1'000, false, {}, "",
                     Fate::Freed, 1, storage_error + "403"});
    cases.push_back({"connection cut before the answer",
                     Rule::path_matching("/storage/.*", "PUT").close_before_head(), 3'600'000, {}, false,
                     Kind::ConnectionFailure, "", Fate::Kept, 1, network_line});
    cases.push_back({"answer cut short after a 503 head",
                     Rule::path_matching("/storage/.*", "PUT").truncate(Reply::bytes(503, "text/plain", "0123456789"), 3),
                     3'600'000, {}, false, Kind::ServerError, "blob storage 5xx", Fate::Kept, 1, storage_error + "503"});
    cases.push_back({"no answer within the time limit", Rule::path_matching("/storage/.*", "PUT").delay(3s),
                     3'600'000, {}, true, Kind::ConnectionFailure, "", Fate::Kept, 1, network_line});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadWorld w;
        if (c.storage_rule) w.fake.script(*c.storage_rule);
        w.accept_confirmations();
        const Timestamp expires = UploadWorld::plus_millis(w.now(), c.expires_in_ms);
        const Timestamp url_expires =
            c.url_expires_in_ms ? UploadWorld::plus_millis(w.now(), *c.url_expires_in_ms) : expires;
        w.add_ticket(5, "original", expires, "", url_expires);
        w.cache(1, 11, "original", 0, "a1a2a3", 5);
        w.cache(2, 12, "original", 0, "b1", 5);

        client::HttpSettings quick;
        quick.request_time_limit = 300ms;
        const client::Client impatient(w.fake.api_base_url(), db::get_device_access_token(w.dao.conn), quick);
        StepContext ctx{w.dao, c.short_time_limit ? impatient : w.client, w.clock};
        const StepResult result = upload(ctx);

        if (c.failure) {
            expect_client_error(result, *c.failure, c.failure_text);
        } else {
            EXPECT_EQ(result, StepResult(true));
        }
        EXPECT_EQ(w.storage_requests().size(), c.puts);
        switch (c.fate) {
            case Fate::Delivered:
                EXPECT_THAT(w.tickets(), IsEmpty());
                EXPECT_THAT(w.cached(), IsEmpty());
                EXPECT_THAT(w.confirmations(), ElementsAre(R"({"blob_ids":[5]})"));
                break;
            case Fate::Kept:
                EXPECT_THAT(w.tickets(), ElementsAre("5"));
                EXPECT_THAT(w.cached(), ElementsAre("1|5", "2|5"));
                EXPECT_THAT(w.confirmations(), IsEmpty());
                break;
            case Fate::Freed:
                EXPECT_THAT(w.tickets(), IsEmpty());
                EXPECT_THAT(w.cached(), ElementsAre("1|NULL", "2|NULL"));
                EXPECT_THAT(w.confirmations(), IsEmpty());
                break;
        }
        const auto lines = w.log.messages(log_target);
        if (c.log_line_start.empty()) {
            EXPECT_THAT(lines, IsEmpty());
        } else {
            ASSERT_FALSE(lines.empty());
            EXPECT_THAT(lines.back(), StartsWith(c.log_line_start));
        }
        EXPECT_THAT(w.fake.violations(), IsEmpty());
        w.expect_no_signature_logged();
    }
}

TEST_F(UploadStep, TheNetworkFailureLineIsExact) {
    fake.script(Rule::path_matching("/storage/.*", "PUT").close_before_head());
    add_ticket_with_payloads();
    expect_client_error(run_step(), Kind::ConnectionFailure);

    const auto lines = log.lines();
    const auto last = std::ranges::find_if(lines.rbegin(), lines.rend(),
                                           [](const auto& l) { return l.target == log_target; });
    ASSERT_NE(last, lines.rend());
    EXPECT_EQ(last->level, log::Level::Info);
    EXPECT_EQ(last->message, "Upload failed : network level error. Are we online ? ");
    EXPECT_EQ(last->message.size(), 53u);
    EXPECT_EQ(last->message.back(), ' ');
}

// The storage error line: Warn, the answer's status and headers, then the
// ticket's URL without its query, even when a header names a signed URL.
TEST_F(UploadStep, TheStorageErrorLineShowsTheAnswerAndTheUrlWithoutItsQuery) {
    fake.script(Rule::path_matching("/storage/.*", "PUT")
                    .respond(Reply::bytes(403, "text/plain", "expired")
                                 .with_header("location", fake.origin() + "/storage/other?sig=feed")));
    const std::string url = add_ticket_with_payloads();
    EXPECT_EQ(run_step(), StepResult(true));

    const auto lines = log.lines();
    const auto last = std::ranges::find_if(lines.rbegin(), lines.rend(),
                                           [](const auto& l) { return l.target == log_target; });
    ASSERT_NE(last, lines.rend());
    EXPECT_EQ(last->level, log::Level::Warn);
    EXPECT_THAT(last->message, StartsWith("Upload to cloud storage error Response { status: 403, headers: {"));
    EXPECT_THAT(last->message, HasSubstr("\"location\": \"" + fake.origin() + "/storage/other\""));
    EXPECT_THAT(last->message, EndsWith("} }. \n Note : pre-signed url : " + url.substr(0, url.find('?'))));
}

TEST_F(UploadStep, ATicketWithNothingCachedIsDeletedWithoutARequest) {
    add_ticket(5);
    cache(1, 11, "original", 0, std::nullopt, 5);  // offered, payload not made
    add_ticket(6);
    cache(2, 12, "original", 0, "b1", 6);

    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_THAT(storage_requests(), IsEmpty());
    EXPECT_THAT(tickets(), ElementsAre("6"));
    EXPECT_THAT(cached(), ElementsAre("1|NULL", "2|6"));
    EXPECT_EQ(log.lines().back(),
              (vantro_test::LogLine{log::Level::Warn, std::string(log_target),
                                    "Upload failed : no cached payload for this ticket"}));
}

// A payload kept in a file beside the database (of `size` bytes, row
// `row`); the folder's path.
struct FilePayloadWorld : UploadWorld {
    std::filesystem::path folder() { return *upload_payload_files::folder_of(*dao.conn.lock()); }
    std::filesystem::path file(std::int64_t row) { return upload_payload_files::file_of(folder(), row); }
    static std::vector<std::uint8_t> pattern(std::size_t size) {
        std::vector<std::uint8_t> out(size);
        for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
        return out;
    }
    // Row `row` of the ticket, its payload in its file.
    std::vector<std::uint8_t> cache_in_file(std::int64_t row, std::int64_t album_file, std::optional<std::int64_t> ticket,
                                            int piece = 0) {
        const auto payload = pattern(upload_payload_files::file_threshold_bytes + static_cast<std::size_t>(row));
        cache(row, album_file, "original", piece, std::nullopt, ticket);
        EXPECT_TRUE(upload_payload_files::write_durably(file(row), payload));
        exec(dao.conn, fmt::format("insert into upload_payloads (id, file_size) values ({}, {})", row, payload.size()));
        return payload;
    }
    static WebContentFingerprint fingerprint(std::uint8_t last) {
        WebContentFingerprint out{};
        out.bytes.back() = last;
        return out;
    }
};

struct FilePayloads : FilePayloadWorld, ::testing::Test {
    void TearDown() override {
        EXPECT_THAT(fake.violations(), IsEmpty());
        expect_no_signature_logged();
    }
    StepResult run_step() { return run(&upload); }
};

// The blob carries the file's bytes in their place, and the confirmed ticket
// takes the file with its row; another ticket's file stays.
TEST_F(FilePayloads, APayloadInAFileIsSentAndGoesWithItsRow) {
    accept_confirmations();
    add_ticket(5, "original", plus_millis(now(), 3'600'000), fmt::format("{}:0,{}:0", fingerprint_1, fingerprint_2));
    const auto large = cache_in_file(1, 11, 5);
    cache(2, 12, "original", 0, "b1", 5);
    add_ticket(6);
    cache_in_file(3, 12, 6, 1);
    const std::vector<dao::TicketPayload> entries = {{fingerprint(1), Resolution::Original, 0, large},
                                                     {fingerprint(2), Resolution::Original, 0, {0xb1}}};
    const auto expected = write_transfer_blob(entries);

    EXPECT_EQ(run_step(), StepResult(true));

    const auto stored = fake.model().object("o5");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(*stored == std::string(expected.begin(), expected.end()));
    EXPECT_THAT(tickets(), ElementsAre("6"));
    EXPECT_FALSE(std::filesystem::exists(file(1)));
    EXPECT_TRUE(std::filesystem::exists(file(3)));
    EXPECT_THAT(log.messages(log_target), Contains(fmt::format("build payload has {}", expected.size())));
}

// The blob read as it is sent gives, for any stretch, the bytes of the blob
// written whole: reads inside a head, a payload held in a row, a payload in a
// file, and across their borders. A file cut short after the blob was made
// fails the reads that reach past its new end, and only those.
TEST_F(FilePayloads, TheBlobReadAsItIsSentMatchesTheWholeBlobAtEveryStretch) {
    add_ticket(5, "original", plus_millis(now(), 3'600'000), fmt::format("{}:0,{}:0", fingerprint_1, fingerprint_2));
    const auto first = cache_in_file(1, 11, 5);
    cache(2, 12, "original", 0, "b1c2", 5);
    const auto last = cache_in_file(3, 12, 5, 1);
    const auto whole = write_transfer_blob(std::vector<dao::TicketPayload>{
        {fingerprint(1), Resolution::Original, 0, first},
        {fingerprint(2), Resolution::Original, 0, {0xb1, 0xc2}},
        {fingerprint(2), Resolution::Original, 1, last}});

    auto blob = vantro_test::read_ok(open_transfer_blob(5, dao.conn));
    ASSERT_TRUE(blob.has_value());
    ASSERT_EQ(blob->size(), whole.size());
    const std::size_t head = transfer_blob::entry_head_size;
    const std::size_t first_end = 1 + head + first.size();   // where the row's entry starts
    const std::size_t last_start = first_end + head + 2 + head;  // the second file's first byte
    const struct {
        const char* name;
        std::size_t offset;
        std::size_t length;
    } stretches[] = {
        {"the version byte", 0, 1},
        {"inside the first head", 3, 10},
        {"the head into the file", 1, head + 100},
        {"inside the file", 5000, 70000},
        {"the file's end into the row's head", first_end - 3, 10},
        {"the row's entry whole", first_end, head + 2},
        {"the row's payload into the next file", first_end + head + 1, head + 20},
        {"the last byte", whole.size() - 1, 1},
        {"everything", 0, whole.size()},
        {"nothing", whole.size(), 0},
    };
    for (const auto& s : stretches) {
        SCOPED_TRACE(s.name);
        std::vector<std::uint8_t> out(s.length, 0xee);
        ASSERT_TRUE(blob->read_at(s.offset, out));
        EXPECT_TRUE(std::ranges::equal(out, std::span(whole).subspan(s.offset, s.length)));
    }
    std::vector<std::uint8_t> past(2);
    EXPECT_FALSE(blob->read_at(whole.size() - 1, past));

    std::filesystem::resize_file(file(3), 10);
    std::vector<std::uint8_t> out(10);
    EXPECT_TRUE(blob->read_at(last_start, out));
    EXPECT_TRUE(std::ranges::equal(out, std::span(whole).subspan(last_start, 10)));
    EXPECT_FALSE(blob->read_at(last_start + 5, out));
    EXPECT_TRUE(blob->read_at(first_end, out));
}

// A file that is missing or not of its row's size is never sent: its payload
// is forgotten, to be made again, and the ticket goes as one with nothing
// cached.
TEST(FilePayloadsDamaged, AFileThatCannotBeReadIsMadeAgainAndNothingIsSent) {
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> damages = {
        {"missing", [](const std::filesystem::path& f) { std::filesystem::remove(f); }},
        {"cut short", [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 1000); }},
        {"grown", [](const std::filesystem::path& f) {
             std::filesystem::resize_file(f, std::filesystem::file_size(f) + 1);
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        FilePayloadWorld w;
        w.add_ticket(5, "original", w.plus_millis(w.now(), 3'600'000), fmt::format("{}:0", fingerprint_1));
        w.cache_in_file(1, 11, 5);
        damage(w.file(1));

        EXPECT_EQ(w.run(&upload), StepResult(true));

        EXPECT_THAT(w.storage_requests(), IsEmpty());
        EXPECT_THAT(w.tickets(), IsEmpty());
        EXPECT_THAT(w.cached(), ElementsAre("1|NULL"));
        EXPECT_EQ(value(w.dao.conn, "select count(*) from upload_payloads"), "0");
        EXPECT_EQ(w.log.lines().back(),
                  (vantro_test::LogLine{log::Level::Warn, std::string(log_target),
                                        "Upload failed : no cached payload for this ticket"}));
        EXPECT_THAT(w.fake.violations(), IsEmpty());
    }
}

// An idle pass removes the files no row names (left by a stop between a
// row's deletion and its file's, or by rows deleted with their album), and
// nothing else.
TEST_F(FilePayloads, AnIdlePassRemovesTheFilesNoRowNames) {
    cache_in_file(1, 11, std::nullopt);
    cache_in_file(2, 12, std::nullopt);
    exec(dao.conn, "delete from recently_requested_pieces where id = 2");
    ASSERT_TRUE(upload_payload_files::write_durably(file(9), pattern(10)));
    cache(4, 11, "screen", 0, "c1", std::nullopt);
    ASSERT_TRUE(upload_payload_files::write_durably(file(4), pattern(10)));  // its payload is in the row
    ASSERT_TRUE(upload_payload_files::write_durably(folder() / "notes", pattern(10)));

    EXPECT_EQ(run_step(), StepResult(false));

    EXPECT_TRUE(std::filesystem::exists(file(1)));
    for (const std::int64_t gone : {2, 4, 9}) EXPECT_FALSE(std::filesystem::exists(file(gone))) << gone;
    EXPECT_TRUE(std::filesystem::exists(folder() / "notes"));
    EXPECT_THAT(storage_requests(), IsEmpty());

    // Once nothing is left in it, the folder goes too, and a payload written
    // later makes it again.
    exec(dao.conn, "delete from recently_requested_pieces where id = 1");
    std::filesystem::remove(folder() / "notes");
    EXPECT_EQ(run_step(), StepResult(false));
    EXPECT_FALSE(std::filesystem::exists(folder()));
    ASSERT_TRUE(upload_payload_files::write_durably(file(5), pattern(10)));
    EXPECT_TRUE(std::filesystem::exists(file(5)));
}

// Whatever the confirmation meets, only an answer (any JSON, or 204) lets the
// ticket go; every failure keeps ticket and payloads for the next pass.
TEST(UploadConfirmation, OnlyAnAnsweredConfirmationFinishesTheTicket) {
    struct Case {
        std::string name;
        Rule rule;
        std::optional<Kind> failure;
        std::string failure_text;
    };
    const auto confirm = [] { return Rule::post("blob/upload-complete"); };
    std::vector<Case> cases;
    cases.push_back({"200 {}", confirm().respond(Reply::json(200, nlohmann::json::object())), {}, ""});
    cases.push_back({"204", confirm().respond(Reply::no_content()), {}, ""});
    cases.push_back({"200 with any JSON", confirm().respond(Reply::json(200, nlohmann::json::array({1, "x"}))), {}, ""});
    cases.push_back({"409 blob-not-uploaded", confirm().respond(Reply::refusal(409, "blob-not-uploaded")),
                     Kind::ServerError, R"({"detail":{"type":"blob-not-uploaded"}})"});
    cases.push_back({"404 unknown-ticket", confirm().respond(Reply::refusal(404, "unknown-ticket")),
                     Kind::ServerError, R"({"detail":{"type":"unknown-ticket"}})"});
    cases.push_back({"503", vantro_test::faults::server_error("blob/upload-complete"), Kind::ServerError,
                     "upstream unavailable"});
    cases.push_back({"429", vantro_test::faults::throttle("blob/upload-complete", "12"), Kind::Throttled, ""});
    cases.push_back({"200 not JSON", vantro_test::faults::ok_not_json("blob/upload-complete"), Kind::ServerError,
                     "Non json output"});
    // Cut twice: the HTTP layer sends a request once more when the kept-alive
    // connection it reused dies before any answer byte.
    cases.push_back({"answer lost", vantro_test::faults::lost_answer("blob/upload-complete").times(2),
                     Kind::ConnectionFailure, ""});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadWorld w;
        w.fake.script(c.rule);
        w.add_ticket_with_payloads();

        const StepResult result = w.run(&upload);

        EXPECT_EQ(w.storage_requests().size(), 1u);
        EXPECT_GE(w.fake.count("blob/upload-complete"), 1u);
        if (c.failure) {
            expect_client_error(result, *c.failure, c.failure_text);
            EXPECT_THAT(w.tickets(), ElementsAre("5"));
            EXPECT_THAT(w.cached(), ElementsAre("1|5", "2|5"));
        } else {
            EXPECT_EQ(result, StepResult(true));
            EXPECT_THAT(w.tickets(), IsEmpty());
            EXPECT_THAT(w.cached(), IsEmpty());
        }
        EXPECT_THAT(w.fake.violations(), IsEmpty());
        w.expect_no_signature_logged();
    }
}

// A refused confirmation leaves the ticket for the next pass, which builds
// the blob afresh, sends it again and confirms it.
TEST_F(UploadStep, AfterARefusedConfirmationTheNextPassSendsAgainAndFinishes) {
    fake.script(Rule::post("blob/upload-complete").respond(Reply::refusal(409, "blob-not-uploaded")));
    accept_confirmations();
    add_ticket_with_payloads();

    expect_client_error(run_step(), Kind::ServerError);
    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(run_step(), StepResult(false));

    const auto puts = storage_requests();
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].body, puts[1].body);
    EXPECT_EQ(fake.count("blob/upload-complete"), 2u);
    EXPECT_THAT(tickets(), IsEmpty());
    EXPECT_THAT(cached(), IsEmpty());
}

// After the service took the confirmation, forgetting ticket and payloads is
// one transaction: any of its statements failing leaves both as they were,
// the pass ends with the database error, and the next pass sends again.
TEST(UploadFinish, AFailingStatementLeavesTicketAndPayloadsAsTheyWere) {
    struct Case {
        std::string name;
        RefusedStatements::Rule rule;
    };
    const std::vector<Case> cases{
        {"delete of the payloads", RefusedStatements::remove("recently_requested_pieces")},
        {"delete of the ticket", RefusedStatements::remove("transfer_tickets")},
        {"commit", RefusedStatements::transaction("COMMIT")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadWorld w;
        w.accept_confirmations();
        w.add_ticket_with_payloads();
        {
            RefusedStatements refused(w.dao.conn, c.rule);
            expect_db_error(w.run(&upload));
        }
        EXPECT_EQ(w.fake.count("blob/upload-complete"), 1u);
        EXPECT_THAT(w.tickets(), ElementsAre("5"));
        EXPECT_THAT(w.cached(), ElementsAre("1|5", "2|5"));
        EXPECT_EQ(value(w.dao.conn, "select hex(payload) from upload_payloads where id = 1"), "A1A2A3");

        EXPECT_EQ(w.run(&upload), StepResult(true));
        EXPECT_EQ(w.fake.count("blob/upload-complete"), 2u);
        EXPECT_THAT(w.tickets(), IsEmpty());
        EXPECT_THAT(w.cached(), IsEmpty());
    }
}

using vantro_test::db::ExclusiveHolder;

// A read that fails is no empty answer: the ticket is neither deleted as
// "nothing cached" nor sent, and the pass ends with the database error. A
// deletion that fails ends it too rather than passing for work done (which
// would take the same ticket again at once, with no pause).
TEST(UploadDatabaseFailures, EndThePassAndLeaveTheTicket) {
    struct Case {
        std::string name;
        std::string busy_before;               // the read that finds the database busy
        std::optional<RefusedStatements::Rule> refuse;  // or the statement refused
        std::int64_t expires_in_ms;
        std::size_t puts;
    };
    const std::vector<Case> cases{
        {"reading the ticket", "select transfer_tickets.id", {}, 3'600'000, 0},
        {"reading the cached payloads", "select f.web_content_fingerprint", {}, 3'600'000, 0},
        {"deleting an expired ticket", "", RefusedStatements::remove("transfer_tickets"), -1, 0},
        {"deleting a ticket refused by storage", "", RefusedStatements::remove("transfer_tickets"), 3'600'000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadWorld w;
        ASSERT_EQ(value(w.dao.conn, "pragma journal_mode = delete"), "delete");
        // The Dao's 5 s busy timeout made short, so a refused read answers at once.
        ASSERT_EQ(sqlite3_busy_timeout(w.dao.conn.lock()->raw(), 20), SQLITE_OK);
        w.fake.script(Rule::path_matching("/storage/.*", "PUT").respond(Reply::bytes(403, "text/plain", "no")));
        w.add_ticket(5, "original", UploadWorld::plus_millis(w.now(), c.expires_in_ms));
        w.cache(1, 11, "original", 0, "a1", 5);
        {
            std::optional<ExclusiveHolder> holder;
            std::optional<vantro_test::db::StatementHook> busy;
            if (!c.busy_before.empty()) {
                busy.emplace(w.dao.conn, c.busy_before, [&] { holder.emplace(w.dir / "vantro.db"); });
            }
            std::optional<RefusedStatements> refused;
            if (c.refuse) refused.emplace(w.dao.conn, *c.refuse);

            const StepResult result = w.run(&upload);

            expect_db_error(result);
            if (busy && !result && std::holds_alternative<db::DbError>(result.error())) {
                EXPECT_EQ(busy->fired(), 1);
                EXPECT_EQ(std::get<db::DbError>(result.error()).code, SQLITE_BUSY);
            }
        }
        EXPECT_EQ(w.storage_requests().size(), c.puts);
        EXPECT_THAT(w.confirmations(), IsEmpty());
        EXPECT_THAT(w.tickets(), ElementsAre("5"));
        EXPECT_THAT(w.cached(), ElementsAre("1|5"));
    }
}

}  // namespace
}  // namespace vantro_core::sync::upload
