// The fake service's journals and notification stream, driven over HTTP: by
// the program's own client and endpoint records where the client's view is
// the point, by literal JSON where the wire form is.
#include "core/endpoints/endpoints.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/fake_service/journal_entries.hpp"
#include "tests/fake_service/wire_checks.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <httplib.h>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_core::Timestamp;
using vantro_core::WebContentFingerprint;
using vantro_core::command::EncryptedCommand;
using vantro_core::command::EncryptedCommandLog;
using vantro_test::FakeService;
using vantro_test::PieceRequestNotice;
using vantro_test::Reply;
using vantro_test::TicketNotice;
using vantro_test::TicketPiece;
namespace client = vantro_core::client;
namespace endpoints = vantro_core::client::endpoints;
using Json = nlohmann::json;

// Drives one FakeService per test from two sides: requests go in over HTTP, and the outcome is
// checked in the answer as well as in the ServiceModel behind it. The fixture sets up two users,
// their devices and one album; tests then push entries, read them back by index, and poll with a
// sequence number taken from the model or from the previous answer. Entry indexes and sequence
// numbers build on earlier steps, so the order of calls inside a test is part of what it checks.
// When a test ends, recorded breaches of the wire form fail it unless it declared them.
const std::vector<std::uint8_t> alice_key(32, 0xaa);
const std::vector<std::uint8_t> bob_key(32, 0xbb);
const std::vector<std::uint8_t> alice_laptop_token(32, 0xac);
// The text form of alice_key: 32 bytes of 0xaa are 64 times 'a'. Devices are bound under this text
// while the client is built from the bytes, so a key and its hex must change together or the
// client calls as an unbound device.
const std::string alice_hex(64, 'a');
const std::string bob_hex(64, 'b');
// Built in a loop because the two digits differ: std::string(64, c) can only repeat one character.
// It must stay the hex of alice_laptop_token.
const std::string alice_laptop_hex = [] {
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "ac";
    return hex;
}();
const std::string fingerprint = "00112233-4455-6677-8899-aabbccddeeff";
// The same fingerprint as the text above, as a value: the bytes start at 0x00 and rise by 0x11,
// giving 00, 11, 22 up to ff. The paging test queues the text and compares what the client parsed
// with this.
const auto fingerprint_value = vantro_test::counting<WebContentFingerprint>(0x00, 0x11);
// Must stay the instant written out in entry(). The nanosecond part, 250'000'000, is expected on
// the wire as .250.
const Timestamp journal_made_at{1'714'557'600, 250'000'000};  // 2024-05-01T10:00:00.250+00:00

// Leaves the author empty, as a pushing client does; the service stamps it. A test that compares
// with a stored entry has to set the author first.
EncryptedCommandLog log_of(EncryptedCommand::Variant command) {
    return EncryptedCommandLog{journal_made_at, std::nullopt, EncryptedCommand{std::move(command)}};
}

// The bytes need not be real ciphertext, since the service stores them unopened; short lists such
// as {1} serve to tell titles apart.
EncryptedCommandLog title(std::vector<std::uint8_t> sealed) { return log_of(EncryptedCommand::SetTitle{std::move(sealed)}); }

// A literal entry of one command, as the client writes it.
std::string entry(std::string_view command) {
    // Doubled braces are fmt's escape for single ones. The command text goes in unchecked, which
    // lets the refusal tests pass malformed ones.
    return fmt::format(R"({{"author":null,"command":{},"time":"2024-05-01T10:00:00.250+00:00"}})", command);
}

// Joins the entries with commas and nothing else, so entries a and b give [a,b] and an empty list
// gives []. Text that is not valid JSON would spoil the whole body, not just its own entry.
std::string push_body(std::int64_t group, std::initializer_list<std::string> entries) {
    std::string joined;
    for (const auto& e : entries) joined += (joined.empty() ? "" : ",") + e;
    return fmt::format(R"({{"group_id":{},"journal":[{}]}})", group, joined);
}

// Members are initialised in the order they are declared, and the later ones need the earlier: the
// model comes from the fake, the album needs Alice's id, and the clients need the service's URL.
// Keep that order.
struct Journals : ::testing::Test {
    FakeService fake;
    vantro_test::ServiceModel& model = fake.model();
    vantro_test::ServiceModel::AddedUser alice = model.add_user("alice@example.org");
    vantro_test::ServiceModel::AddedUser bob = model.add_user("bob@example.org");
    // Alice is a member from the start and the journal is empty. Bob is no member until a test
    // calls add_member, which writes no journal entry.
    std::int64_t album = model.add_album(alice.user_id);
    client::Client alice_client{fake.api_base_url(), alice_key};
    client::Client bob_client{fake.api_base_url(), bob_key};

    // Binds by the hex text that the Bearer header carries. Alice gets two devices so that a test
    // can tell what belongs to the user from what belongs to one device.
    void SetUp() override {
        model.bind_device(alice_hex, alice.user_id);
        model.bind_device(alice_laptop_hex, alice.user_id);
        model.bind_device(bob_hex, bob.user_id);
    }

    // Set by a test that sends what the client never would.
    bool breaks_wire_rules = false;

    // Catches a client that got its answer but sent something outside the wire form, which the
    // test body alone might not notice.
    void TearDown() override {
        if (!breaks_wire_rules) {
            EXPECT_THAT(fake.violations(), IsEmpty());
        }
    }

    // A Bearer POST of literal text, as a device of `token_hex`.
    httplib::Result post(const std::string& endpoint, const std::string& body, const std::string& token_hex = alice_hex) {
        // The result is empty when no answer came at all, which differs from an answer with an
        // error status; check it before reading the status.
        httplib::Client http("127.0.0.1", fake.port());
        return http.Post(("/" + endpoint).c_str(), {{"Authorization", "Bearer " + token_hex}}, body, "application/json");
    }

    // Hands the error back without failing the test, so refusals and lost answers can be examined.
    // Pushes that must succeed go through pushed_at.
    std::expected<Json, client::ClientError> push(const client::Client& who, std::int64_t group,
                                                  std::vector<EncryptedCommandLog> journal) {
        return client::call(who, endpoints::journal_push, client::AppendJournalRequest{group, std::move(journal)});
    }

    // Gives the index of the first entry appended, which is the journal's length before the push:
    // two entries into an empty journal give 0, the next push gives 2. On failure it records the
    // failure and returns -1, which no index equals. It uses EXPECT because gtest's fatal
    // assertions need a function that returns void.
    std::int32_t pushed_at(const client::Client& who, std::int64_t group, std::vector<EncryptedCommandLog> journal) {
        auto sent = push(who, group, std::move(journal));
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().debug_text());
        if (!sent) return -1;
        auto answer = client::AppendJournalResponse::from_json_value(*sent);
        EXPECT_TRUE(answer.has_value());
        return answer ? answer->entry_index : -1;
    }

    // The answer is keyed by entry index, not by position in the request. After a failure the
    // result is empty, so callers check its size before they take entries out with at().
    client::ReadJournalResponse read(const client::Client& who, std::int64_t group, std::vector<std::int64_t> indexes) {
        auto sent = client::call(who, endpoints::journal_read, client::ReadJournalRequest{group, std::move(indexes)});
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().debug_text());
        if (!sent) return {};
        auto answer = client::ReadJournalResponse::from_json_value(*sent);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(client::ReadJournalResponse{});
    }

    // The poll's answer as the client reads it: nothing for a 204.
    std::optional<client::NotificationResponse> poll(const client::Client& who, std::int64_t since) {
        // The bound is exclusive: polling with the current sequence number finds nothing new.
        auto sent = client::call(who, endpoints::notifications_user, client::NotificationRequest{since});
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().debug_text());
        // A failed call also ends as nothing, but the EXPECT above has then already failed the
        // test, so it cannot pass for a 204.
        if (!sent || sent->is_null()) return std::nullopt;
        auto answer = client::NotificationResponse::from_json_value(*sent);
        EXPECT_TRUE(answer.has_value());
        return answer ? std::optional(*answer) : std::nullopt;
    }
};

// Every kind as the program's own command model writes it is taken: the
// service's table and the client's writer agree.
TEST(JournalEntries, EveryKindTheClientWritesIsTaken) {
    const auto file = vantro_test::counting<WebContentFingerprint>(1);
    vantro_core::command::PieceCounts counts;
    // 4'000'000'000 lies above the signed 32-bit maximum of 2'147'483'647 and below 2^32, so a
    // signed count in either the writer or the check would show here.
    counts.counts = {{vantro_core::Resolution::Thumbnail, 1}, {vantro_core::Resolution::Original, 4'000'000'000u}};
    const std::vector<std::uint8_t> sealed{1, 2, 3, 4, 5};
    // JoinGroup stands here twice, with and without its secret, so 16 commands cover 15 kinds. The
    // negative user id checks that signed integers are taken. The two kinds that only the service
    // writes belong here too, because journal_entry_fault judges the form and not who may push it.
    const std::vector<EncryptedCommand::Variant> commands = {
        EncryptedCommand::SetFile{sealed, counts},
        EncryptedCommand::SetTitle{sealed},
        EncryptedCommand::SetCover{file},
        EncryptedCommand::SetDescription{file, sealed},
        EncryptedCommand::Delete{file},
        EncryptedCommand::EditFile{file, sealed, counts},
        EncryptedCommand::SetNickname{-3, sealed},
        EncryptedCommand::SetEcoMode{true},
        EncryptedCommand::SetLost{file},
        EncryptedCommand::JoinGroup{5001, sealed},
        EncryptedCommand::JoinGroup{5001, std::nullopt},
        EncryptedCommand::SetGroupArchived{5001, true},
        EncryptedCommand::EnableClientSideEncryption{},
        EncryptedCommand::SetOrganisation{9001},
        EncryptedCommand::SetOrganisationName{"Org"},
        EncryptedCommand::SetPermissions{1001, {"SetTitle", "SetVideo"}},
    };
    std::set<std::string> seen;
    for (const auto& command : commands) {
        EncryptedCommandLog log = log_of(command);
        // Takes the integer branch of the author; the literal entries elsewhere cover null.
        log.author = 1002;
        const Json written = log.to_json();
        seen.insert(written["command"]["type"].get<std::string>());
        EXPECT_EQ(vantro_test::journal_entry_fault(written), std::nullopt) << written.dump();
    }
    // Guards the list above: a kind added to the service's table fails here until a sample of it
    // is added. The set folds the two JoinGroup samples into one name.
    EXPECT_EQ(seen, std::set<std::string>(vantro_test::journal_command_names().begin(),
                                          vantro_test::journal_command_names().end()));
}

TEST_F(Journals, PushedEntriesReadBackWithTheirAuthorAndIndexes) {
    // Two entries take indexes 0 and 1, so the push after this one starts at 2.
    EXPECT_EQ(pushed_at(alice_client, album, {title({7, 7, 7}), log_of(EncryptedCommand::SetEcoMode{true})}), 0);
    EXPECT_EQ(pushed_at(alice_client, album, {log_of(EncryptedCommand::EnableClientSideEncryption{})}), 2);

    // Asked out of order and with indexes outside the journal: 3 is one past the end, 99 is far
    // past it and -1 is below it. Those are left out without an error, so three entries come back.
    const auto answer = read(alice_client, album, {2, 0, 1, 3, 99, -1});
    ASSERT_EQ(answer.entry_content.size(), 3u);
    auto first = EncryptedCommandLog::from_json_value(answer.entry_content.at(0));
    ASSERT_TRUE(first.has_value());
    // Equal to what was pushed except for the author, so this comparison also shows that time and
    // sealed bytes came through unchanged.
    EncryptedCommandLog expected = title({7, 7, 7});
    expected.author = alice.user_id;
    EXPECT_EQ(*first, expected);
    // The stored form, with the author stamped and the time kept as sent.
    EXPECT_EQ(model.journal(album).at(1).dump(),
              fmt::format(R"({{"author":{},"command":{{"type":"SetEcoMode","value":true}},"time":"{}"}})",
                          alice.user_id, "2024-05-01T10:00:00.250+00:00"));
    EXPECT_EQ(answer.entry_content.at(2), model.journal(album).at(2));

    // An append also updates the group's own state: SetTitle sets the title, and
    // EnableClientSideEncryption shows in is_encrypted.
    const auto group = model.group(album);
    EXPECT_EQ(group->title, (std::vector<std::uint8_t>{7, 7, 7}));
    EXPECT_TRUE(group->is_encrypted);
    // Nothing asked, nothing answered.
    EXPECT_EQ(post("journal/read", fmt::format(R"({{"entries":[],"group_id":{}}})", album))->body,
              R"({"entry_content":{}})");
}

TEST_F(Journals, AnEmptyPushAnswersTheLengthAndChangesNothing) {
    // Zero here is the length of an empty journal. The next push also answers 0, because this one
    // took no index.
    EXPECT_EQ(pushed_at(alice_client, album, {}), 0);
    EXPECT_EQ(pushed_at(alice_client, album, {title({1}), title({2})}), 0);
    // Taken after the two titles so that only the empty push lies between the readings. If it
    // moved the sequence, pollers would be woken for nothing.
    const auto seq = model.seq();
    EXPECT_EQ(pushed_at(alice_client, album, {}), 2);
    EXPECT_EQ(model.seq(), seq);
    EXPECT_EQ(model.journal(album).size(), 2u);
    EXPECT_EQ(model.group(album)->title, (std::vector<std::uint8_t>{2}));  // the latest title
}

TEST_F(Journals, RefusedKindsAppendNothing) {
    const std::string title_entry = entry(R"({"content":"AQID","type":"SetTitle"})");
    const std::string eco = entry(R"({"type":"SetEcoMode","value":false})");
    const std::string permissions = entry(R"({"forbidden":[],"type":"SetPermissions","user_id":1})");
    const std::string org_name = entry(R"({"name":"x","type":"SetOrganisationName"})");
    // Puts the set straight into the model without a journal entry, unlike set_permissions, so the
    // journal can still be expected empty below. Delete is forbidden too but never pushed, which
    // shows that a refusal lists only kinds present in the batch.
    model.forbid_kinds(album, alice.user_id, {"SetTitle", "Delete"});
    model.forbid_kinds(album, bob.user_id, {"SetEcoMode"});  // another member's set
    struct Case {
        std::string name;
        std::string body;
        std::string rejected;  // the JSON list
    };
    // The list names a refused kind once however often it occurs: eco, title, title gives just
    // SetTitle. The permitted eco entry must not be appended either, since one refused kind
    // refuses the batch.
    const std::vector<Case> cases = {
        {"forbidden kind, repeated", push_body(album, {eco, title_entry, title_entry}), R"(["SetTitle"])"},
        {"server-written kinds", push_body(album, {org_name, eco, permissions}),
         R"(["SetOrganisationName","SetPermissions"])"},
        {"both, in batch order", push_body(album, {permissions, title_entry}), R"(["SetPermissions","SetTitle"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each case, so a case that moves the sequence is the one reported.
        const auto seq = model.seq();
        auto answer = post("journal/push", c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 422);
        // Compares exact text, so the order of the keys counts as well as their values.
        EXPECT_EQ(answer->body,
                  fmt::format(R"({{"detail":{{"rejected_command_types":{},"type":"command-not-allowed"}}}})", c.rejected));
        EXPECT_THAT(model.journal(album), IsEmpty());
        EXPECT_EQ(model.seq(), seq);
    }
    // Bob's forbidden set is his own.
    EXPECT_EQ(post("journal/push", push_body(album, {eco}))->status, 200);

    // The client reads the refusal's kinds.
    auto refused = push(alice_client, album, {title({1})});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(client::error_detail_type(refused.error()), "command-not-allowed");
    EXPECT_EQ(client::error_detail_list(refused.error(), client::detail_types::rejected_command_types),
              std::vector<std::string>{"SetTitle"});
    // The one entry is the SetEcoMode that was accepted just before; the refused title added
    // nothing.
    EXPECT_EQ(model.journal(album).size(), 1u);
}

TEST_F(Journals, EntriesTheServiceCannotTakeRefuseTheWholeBatch) {
    struct Case {
        std::string name;
        std::string entry;
    };
    // Goes first in every batch below. A service that appended entries while still checking later
    // ones would leave this one in the journal.
    const std::string good = entry(R"({"type":"SetEcoMode","value":true})");
    // Several cases sit right beside an accepted form: "AQI" lacks its final "=", "-_8=" would be
    // "+/8=" in the standard alphabet, "Full" differs from "full" in case only, and 4294967296 is
    // 2^32, one above the largest count. A missing group_secret is refused although null would be
    // taken.
    const std::vector<Case> cases = {
        {"not an object", "[]"},
        {"author left out", R"({"command":{"type":"SetEcoMode","value":true},"time":"2024-05-01T10:00:00+00:00"})"},
        {"author as text", R"({"author":"7","command":{"type":"SetEcoMode","value":true},"time":"2024-05-01T10:00:00+00:00"})"},
        {"time with Z", R"({"author":null,"command":{"type":"SetEcoMode","value":true},"time":"2024-05-01T10:00:00Z"})"},
        {"extra key on the entry",
         R"({"author":null,"command":{"type":"SetEcoMode","value":true},"time":"2024-05-01T10:00:00+00:00","x":1})"},
        {"no type", entry(R"({"value":true})")},
        {"SetVideo is no wire type", entry(R"({"content":"AQID","piece_counts":{},"type":"SetVideo"})")},
        {"type in the wrong case", entry(R"({"content":"AQID","type":"settitle"})")},
        {"field left out", entry(R"({"type":"SetTitle"})")},
        {"group_secret left out", entry(R"({"group_id":5,"type":"JoinGroup"})")},
        {"extra field", entry(R"({"content":"AQID","file":"x","type":"SetTitle"})")},
        {"URL-safe bytes", entry(R"({"content":"-_8=","type":"SetTitle"})")},
        {"unpadded bytes", entry(R"({"content":"AQI","type":"SetTitle"})")},
        {"upper-case fingerprint", entry(R"({"file":"00112233-4455-6677-8899-AABBCCDDEEFF","type":"Delete"})")},
        {"id as text", entry(R"({"organisation_id":"9","type":"SetOrganisation"})")},
        {"flag as number", entry(R"({"type":"SetEcoMode","value":1})")},
        {"unknown resolution", entry(R"({"content":"AQID","piece_counts":{"Full":1},"type":"SetFile"})")},
        {"count out of range", entry(R"({"content":"AQID","piece_counts":{"full":4294967296},"type":"SetFile"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Violations pile up over the whole test, so only growth since this point shows that the
        // current case was recorded.
        const auto violations = fake.violations().size();
        auto answer = post("journal/push", push_body(album, {good, c.entry}));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 422);
        EXPECT_EQ(answer->body, R"({"detail":{"type":"invalid-entry"}})");
        EXPECT_GT(fake.violations().size(), violations);  // the client never sends it
    }
    // Checked once after all cases: no batch left its well-formed first entry behind.
    EXPECT_THAT(model.journal(album), IsEmpty());

    struct Request {
        std::string name;
        std::string endpoint;
        std::string body;
    };
    // Here the fault lies in the request around the entries, or in an endpoint that takes none, so
    // the answer is invalid-request instead of invalid-entry.
    const std::vector<Request> requests = {
        {"journal not an array", "journal/push", fmt::format(R"({{"group_id":{},"journal":{{}}}})", album)},
        {"group as text", "journal/push", R"({"group_id":"5003","journal":[]})"},
        {"index as text", "journal/read", fmt::format(R"({{"entries":["1"],"group_id":{}}})", album)},
        {"since left out", "notifications/user", "{}"},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(r.name);
        const auto violations = fake.violations().size();
        auto answer = post(r.endpoint, r.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 422);
        EXPECT_EQ(answer->body, R"({"detail":{"type":"invalid-request"}})");
        EXPECT_GT(fake.violations().size(), violations);
    }
    // The cases above leave violations on purpose, and TearDown would fail the test over them
    // without this.
    breaks_wire_rules = true;
}


TEST_F(Journals, OnlyMembersReadAndPush) {
    struct Case {
        std::string name;
        std::int64_t group;
        int status;
        std::string type;
    };
    // A group that exists but is closed to Bob answers 403; an id that names no group answers 404.
    const std::vector<Case> cases = {
        {"not a member", album, 403, "not-a-member"},
        {"another user's master group", alice.master_group_id, 403, "not-a-member"},
        {"unknown group", 4242, 404, "not-found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both bodies are well formed, so membership is the only ground for refusal. std::pair
        // deduces the same type for both elements, which the braced list needs.
        for (const auto& [endpoint, body] :
             {std::pair{"journal/read", fmt::format(R"({{"entries":[0],"group_id":{}}})", c.group)},
              std::pair{"journal/push", push_body(c.group, {entry(R"({"type":"SetEcoMode","value":true})")})}}) {
            auto answer = post(endpoint, body, bob_hex);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, c.status) << endpoint;
            EXPECT_EQ(answer->body, fmt::format(R"({{"detail":{{"type":"{}"}}}})", c.type)) << endpoint;
        }
    }
    EXPECT_THAT(model.journal(album), IsEmpty());

    // Once added, Bob reads Alice's entries and his own carry his id.
    pushed_at(alice_client, album, {title({1})});
    // Bob joins after Alice's push, so he also reads an entry older than his membership. Joining
    // takes no index, which is why his own entry lands at 1.
    model.add_member(album, bob.user_id);
    EXPECT_EQ(pushed_at(bob_client, album, {title({2})}), 1);
    const auto answer = read(bob_client, album, {0, 1});
    ASSERT_EQ(answer.entry_content.size(), 2u);
    EXPECT_EQ(answer.entry_content.at(0)["author"], alice.user_id);
    EXPECT_EQ(answer.entry_content.at(1)["author"], bob.user_id);
    EXPECT_EQ(model.group(album)->title, (std::vector<std::uint8_t>{2}));
}

TEST_F(Journals, APollNamesEveryGroupOfTheUserWithItsJournalLength) {
    pushed_at(alice_client, album, {title({1}), title({2})});
    // Taken after the pushes: it is both the expected next_query_since and the point from which
    // nothing is new.
    const auto now = model.seq();

    const auto news = poll(alice_client, 0);
    ASSERT_TRUE(news.has_value());
    EXPECT_EQ(news->next_query_since, now);
    EXPECT_FALSE(news->to_be_continued);
    // Her master group and the album. The master group is named with a count of 0 although only
    // the album was pushed to.
    ASSERT_EQ(news->groups.size(), 2u);
    EXPECT_EQ(news->groups.at(album).journal_entry_count, 2);
    EXPECT_EQ(news->groups.at(alice.master_group_id).journal_entry_count, 0);
    // The answer is the same however often it is asked.
    const auto again = post("notifications/user", R"({"since":0})");
    EXPECT_EQ(again->status, 200);
    // Exact text again, so the arguments follow the order of the groups in the answer: the master
    // group first, then the album.
    EXPECT_EQ(again->body, fmt::format(R"({{"groups":{{"{}":{{"journal_entry_count":0,"online":[],)"
                                       R"("recently_requested_files":[]}},"{}":{{"journal_entry_count":2,"online":[],)"
                                       R"("recently_requested_files":[]}}}},"next_query_since":{},"to_be_continued":false}})",
                                       alice.master_group_id, album, now));

    // Nothing newer than `since`: 204, which the client hands over as null.
    EXPECT_EQ(poll(alice_client, now), std::nullopt);
    EXPECT_EQ(post("notifications/user", fmt::format(R"({{"since":{}}})", now))->status, 204);
    // Bob's only group is his master group, which changed before.
    EXPECT_EQ(poll(bob_client, now), std::nullopt);
}

TEST_F(Journals, EveryChangeAMemberMustLearnEndsTheSilence) {
    // Done before the first sequence number is read, so that joining the album does not count as
    // news in the first step.
    model.add_member(album, bob.user_id);
    struct Step {
        std::string name;
        std::function<void()> change;
        std::int64_t group;  // the group whose news Bob gets
        std::int32_t count;  // its journal length then
    };
    // The steps build on each other and cannot be reordered freely: the album's count goes from 1
    // to 2 because set_permissions appends an entry of its own. album + 1 holds only while no
    // other group is created between the fixture's album and that step.
    const std::vector<Step> steps = {
        {"an append by another member", [&] { pushed_at(alice_client, album, {title({1})}); }, album, 1},
        {"a server-written entry", [&] { model.set_permissions(album, bob.user_id, {"Delete"}); }, album, 2},
        {"a JoinGroup in his master journal", [&] { model.append_join_group(bob.user_id, 777); }, bob.master_group_id, 1},
        {"a new group of his", [&] { model.add_album(bob.user_id); }, album + 1, 0},
        {"joining a group", [&] { model.add_member(alice.master_group_id, bob.user_id); }, alice.master_group_id, 0},
    };
    std::int64_t since = model.seq();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Silence just before the change proves that the news afterwards comes from this step and
        // not from an earlier one.
        ASSERT_EQ(poll(bob_client, since), std::nullopt);
        step.change();
        const auto news = poll(bob_client, since);
        ASSERT_TRUE(news.has_value());
        ASSERT_TRUE(news->groups.contains(step.group));
        EXPECT_EQ(news->groups.at(step.group).journal_entry_count, step.count);
        EXPECT_EQ(news->next_query_since, model.seq());
        // Moves on with the number the service gave, as a polling client would, so the next step
        // begins with nothing pending.
        since = news->next_query_since;
    }
    // A change in a group he is not in is no news for him.
    const auto alone = model.add_album(alice.user_id);
    // Creating the album and pushing to it both happen after Bob's last number, yet neither
    // concerns a group of his.
    pushed_at(alice_client, alone, {title({9})});
    EXPECT_EQ(poll(bob_client, since), std::nullopt);
}

TEST_F(Journals, QueueItemsArePagedForTheirDeviceOnly) {
    model.add_member(album, bob.user_id);
    // Measured against the model's own clock, which also sets the expired ticket below one second
    // in the past.
    const auto expires = Timestamp{model.now().seconds + 3600, 0};
    const TicketNotice ticket{.id = 700001,
                              .url = "http://127.0.0.1:1/storage/o1?ticket=700001",
                              .resolution = "original",
                              .files = {TicketPiece{fingerprint, 0}, TicketPiece{fingerprint, 1}},
                              .expires_at = expires};
    TicketNotice expired = ticket;
    expired.id = 700002;
    expired.expires_at = Timestamp{model.now().seconds - 1, 0};
    const PieceRequestNotice piece{fingerprint, "thumbnail", 0};

    // Read before anything is queued, so a poll from here covers all the items below.
    const auto since = model.seq();
    // Queueing returns the item's sequence number, which serves to withdraw it and to state where
    // a page must end.
    const auto first = model.queue_ticket(alice_hex, album, ticket);
    model.queue_ticket(alice_hex, album, expired);                          // expired: never announced
    const auto withdrawn = model.queue_piece_request(alice_hex, album, piece);
    ASSERT_TRUE(model.withdraw_queue_item(alice_hex, withdrawn));           // stale: never announced
    // Queued on Alice's own device but for a group she is not in, so the item is held back on
    // account of the group alone.
    model.queue_piece_request(alice_hex, bob.master_group_id, piece);       // not Alice's group
    model.queue_piece_request(alice_laptop_hex, album, piece);              // another device of hers
    const auto second = model.queue_piece_request(alice_hex, alice.master_group_id, piece);
    // 65535 is the largest unsigned 16-bit value and must reach the client unchanged.
    const auto third = model.queue_piece_request(alice_hex, album, PieceRequestNotice{fingerprint, "full", 65535});
    // The page size counts only items that are announced. The first page holds first and second
    // although four others were queued between them; third is left over, so to_be_continued is
    // true.
    model.set_notification_page_size(2);

    auto page = post("notifications/user", fmt::format(R"({{"since":{}}})", since));
    ASSERT_EQ(page->status, 200);
    const std::string empty_news = R"("online":[],"recently_requested_files":[])";
    // next_query_since is the number of the last item on the page, not the current sequence. With
    // the latter the client would skip third.
    EXPECT_EQ(page->body,
              fmt::format(R"({{"groups":{{"{}":{{"journal_entry_count":0,"online":[],"recently_requested_files":)"
                          R"([{{"content_fingerprint":"{}","piece_index":0,"resolution":"thumbnail"}}]}},)"
                          R"("{}":{{"journal_entry_count":0,"online":[{{"expires_at":"{}","files":)"
                          R"([{{"content_fingerprint":"{}","piece_index":0}},{{"content_fingerprint":"{}","piece_index":1}}],)"
                          R"("id":700001,"resolution":"original","url":"http://127.0.0.1:1/storage/o1?ticket=700001"}}],)"
                          R"("recently_requested_files":[]}}}},"next_query_since":{},"to_be_continued":true}})",
                          alice.master_group_id, fingerprint, album, vantro_test::wire_date(expires), fingerprint,
                          fingerprint, second));
    EXPECT_LT(first, second);

    // Continues from the end of the first page. Only third is left, so this page closes the series
    // and its next_query_since catches up with the model.
    const auto rest = poll(alice_client, second);
    ASSERT_TRUE(rest.has_value());
    EXPECT_FALSE(rest->to_be_continued);
    EXPECT_EQ(rest->next_query_since, model.seq());
    EXPECT_THAT(rest->groups.at(album).recently_requested_files,
                ElementsAre(client::FileResolutionPieceDto{fingerprint_value, vantro_core::Resolution::Full, 65535}));
    // The group is still named although its item went out on the first page, and that item is not
    // repeated.
    EXPECT_THAT(rest->groups.at(alice.master_group_id).recently_requested_files, IsEmpty());
    EXPECT_EQ(third, model.seq());

    // The laptop sees only its own item; Bob none of Alice's.
    client::Client laptop{fake.api_base_url(), alice_laptop_token};
    // Same user and same starting point as the first poll, but another device, so the queue must
    // be chosen by device and not by user.
    const auto laptop_news = poll(laptop, since);
    ASSERT_TRUE(laptop_news.has_value());
    EXPECT_EQ(laptop_news->groups.at(album).recently_requested_files.size(), 1u);
    EXPECT_EQ(poll(bob_client, since), std::nullopt);
    // Items stay in the queue after being announced, expired or withdrawn. Six of the seven queued
    // above were for this device; the seventh was the laptop's.
    EXPECT_EQ(model.queue(alice_hex).size(), 6u);
}

TEST_F(Journals, NoNewsCanBeA200InsteadOf204) {
    // Changes only how silence is answered. The client must then see a response without groups,
    // not the missing one that a 204 gives.
    model.answer_no_news_with_200(true);
    const auto now = model.seq();
    auto answer = post("notifications/user", fmt::format(R"({{"since":{}}})", now));
    EXPECT_EQ(answer->status, 200);
    // The number stays where it was, so a client that follows it asks again from the same point.
    EXPECT_EQ(answer->body, fmt::format(R"({{"groups":{{}},"next_query_since":{},"to_be_continued":false}})", now));
    const auto news = poll(alice_client, now);
    ASSERT_TRUE(news.has_value());
    EXPECT_THAT(news->groups, IsEmpty());
}

TEST_F(Journals, ServerWrittenEntriesCarryNoAuthor) {
    model.add_member(album, bob.user_id);
    // The server-side writers return the new entry's index. Two journals are filled here, the
    // album's and that of Bob's master group, and each counts from 0.
    EXPECT_EQ(model.set_permissions(album, bob.user_id, {"SetTitle", "SetVideo"}), 0);
    EXPECT_EQ(model.append_join_group(bob.user_id, album), 0);
    EXPECT_EQ(model.append_join_group(bob.user_id, album, std::vector<std::uint8_t>{1, 2, 3}), 1);
    EXPECT_EQ(model.append_server_entry(album, {{"name", "Acme"}, {"type", "SetOrganisationName"}}), 1);

    const auto permissions = model.journal(album).at(0);
    // The user id names the member whose rights change; the author stays null because no user
    // wrote the entry.
    EXPECT_EQ(permissions["command"].dump(),
              fmt::format(R"({{"forbidden":["SetTitle","SetVideo"],"type":"SetPermissions","user_id":{}}})", bob.user_id));
    EXPECT_TRUE(permissions["author"].is_null());
    EXPECT_EQ(model.journal(bob.master_group_id).at(0)["command"].dump(),
              fmt::format(R"({{"group_id":{},"group_secret":null,"type":"JoinGroup"}})", album));
    // The three secret bytes 1, 2, 3 in base64. The entry before it was made without a secret and
    // stores null, not a missing key.
    EXPECT_EQ(model.journal(bob.master_group_id).at(1)["command"]["group_secret"], "AQID");
    // Each reads as the client reads entries.
    for (const auto& stored : {model.journal(album).at(0), model.journal(album).at(1), model.journal(bob.master_group_id).at(1)}) {
        // Both readers must agree on what the service writes itself: the client's parser and the
        // check used for pushed entries.
        EXPECT_TRUE(EncryptedCommandLog::from_json_value(stored).has_value()) << stored.dump();
        EXPECT_EQ(vantro_test::journal_entry_fault(stored), std::nullopt) << stored.dump();
    }

    // The permission holds on push: Bob may not set the title, Alice may.
    auto refused = push(bob_client, album, {title({1})});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(client::error_detail_list(refused.error(), client::detail_types::rejected_command_types),
              std::vector<std::string>{"SetTitle"});
    // Index 2 follows the permission and the organisation name, so Bob's refused push used up no
    // index.
    EXPECT_EQ(pushed_at(alice_client, album, {title({1})}), 2);
}

TEST_F(Journals, APushWhoseAnswerIsLostIsAppendedAgainWhenRepeated) {
    // The push is carried out and only its answer is dropped, so the client cannot tell this from
    // a push that never arrived.
    fake.script(vantro_test::faults::lost_answer("journal/push"));
    auto lost = push(alice_client, album, {title({1}), title({2})});
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().kind(), client::ClientError::Kind::ConnectionFailure);
    EXPECT_EQ(model.journal(album).size(), 2u);
    // Zero marks a request that got no answer.
    EXPECT_EQ(fake.requests("journal/push").at(0).status, 0);

    // The rule has been spent, so this push is answered normally. The service does not recognise
    // the repeat: the same two entries go in again at 2 and 3.
    EXPECT_EQ(pushed_at(alice_client, album, {title({1}), title({2})}), 2);
    const auto journal = model.journal(album);
    ASSERT_EQ(journal.size(), 4u);
    // Author and time are the same in both pushes, so the copies are equal in full.
    EXPECT_EQ(journal[0], journal[2]);
    EXPECT_EQ(journal[1], journal[3]);
    EXPECT_THAT(fake.unused_rules(), IsEmpty());
}

TEST_F(Journals, ACommittedPushCanBeAnsweredWithAnything) {
    // The real handler runs first and its answer is then replaced. Unlike a lost answer, the
    // client does get a status, and so reports ServerError and not ConnectionFailure.
    fake.script(vantro_test::Rule::post("journal/push").commit_then_respond(Reply::bytes(502, "text/plain", "gateway")));
    auto failed = push(alice_client, album, {title({1})});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), client::ClientError::Kind::ServerError);
    EXPECT_EQ(model.journal(album).size(), 1u);
    // The log keeps the status that was sent, not the one the committed push would have had.
    EXPECT_EQ(fake.requests("journal/push").at(0).status, 502);
}

}  // namespace
