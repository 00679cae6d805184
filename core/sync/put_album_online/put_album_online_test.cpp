/*
 * Runs the put-album-online step and the share functions it builds on against a fake service that
 * keeps groups and invitations. Tests sign in first when they need the master album online, create
 * offline albums, run the step, then compare the album's web_id, the master journal and the
 * requests sent. Links are opened with the same key derivation as the program, to see what the
 * fake stored. The last tests race a share command against the step over one album.
 */
#include "core/sync/put_album_online/put_album_online.hpp"

#include "core/base/checksum.hpp"
#include "core/codec/base64.hpp"
#include "core/command/group_command.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/crypto/constants.hpp"
#include "core/invitations/create_invitation.hpp"
#include "core/json/checksum.hpp"
#include "core/share/invitation.hpp"
#include "core/share/link_secret.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/support/sync_step_fixture.hpp"
#include "vantro_core/build_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <functional>
#include <optional>
#include <thread>

namespace vantro_core::sync::put_album_online {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantro_test::Bytes;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::db::exec;
using vantro_test::db::value;
namespace faults = vantro_test::faults;

struct PutAlbumOnline : vantro_test::sync::StepFixture, ::testing::Test {
    // Covers only the fixture's own fake; a test that builds another fixture has to check that one
    // itself.
    void TearDown() override { EXPECT_THAT(fake.violations(), IsEmpty()); }

    StepResult run_step() { return run(&put_album_online); }

    // The album must exist, as its record is read without a check; a failed read throws from
    // value().
    std::optional<std::int64_t> web_id(AlbumId album) const { return dao.get_album(album).value()->web_id; }

    // The JoinAlbum entries of the master album's journal.
    std::vector<command::GroupCommand::JoinAlbum> joins() const {
        std::vector<command::GroupCommand::JoinAlbum> out;
        for (const auto& command : vantro_test::db::local_journal(dao.conn, 0)) {
            if (const auto* join = std::get_if<command::GroupCommand::JoinAlbum>(&command.value)) out.push_back(*join);
        }
        return out;
    }

    // The plaintext JSON of the invitation that a link opens, as the fake keeps it.
    std::string payload_json_of(const std::string& link) const {
        const std::string prefix = std::string(build_settings::web_host) + "/i#";
        EXPECT_THAT(link, StartsWith(prefix));
        auto secret = share::decode_base64_url(link.substr(prefix.size()));
        EXPECT_TRUE(secret.has_value());
        if (!secret) return {};
        EXPECT_EQ(secret->size(), 16u);
        auto id = share::derive_invitation_key(*secret, crypto::labels::invitation_storage);
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        for (auto b : id) {
            // Two digits per byte, high half first: 0x3f gives "3" and then "f".
            hex += digits[b >> 4];
            hex += digits[b & 0x0f];
        }
        auto stored = fake.model().invitation(hex);
        EXPECT_TRUE(stored.has_value()) << hex;
        if (!stored) return {};
        auto key = share::derive_invitation_key(*secret, crypto::labels::invitation_payload);
        // The sealed payload is longer than the text by the authentication tag of 16 bytes, so a
        // payload of 100 bytes opens to 84.
        std::string plain(stored->payload.size() - crypto_secretbox_MACBYTES, '\0');
        // Returns 0 only if the tag matches, so a wrong key or altered bytes fail here and not as
        // odd JSON later.
        EXPECT_EQ(crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), stored->payload.data(),
                                             stored->payload.size(), crypto::invitation_nonce.data(), key.data()),
                  0);
        return plain;
    }

    // The invitation that a link names, as the fake keeps it.
    vantro_test::ServiceInvitation invitation_of(const std::string& link) const {
        auto secret = share::decode_base64_url(link.substr(link.find('#') + 1));
        EXPECT_TRUE(secret.has_value()) << link;
        if (!secret) return {};
        const auto id = share::derive_invitation_key(*secret, crypto::labels::invitation_storage);
        std::string hex;
        for (auto b : id) hex += fmt::format("{:02x}", b);
        auto stored = fake.model().invitation(hex);
        EXPECT_TRUE(stored.has_value()) << hex;
        return stored.value_or(vantro_test::ServiceInvitation{});
    }

    void race_share_and_pass(bool pass_first);
};

// There is no sign-in here, so the master album has no group, and an offline album alone must not
// cause a request.
TEST_F(PutAlbumOnline, IsIdleUntilTheMasterAlbumIsOnline) {
    ASSERT_TRUE(dao.create_album("Trip", std::nullopt).has_value());

    EXPECT_EQ(run_step(), StepResult(false));
    EXPECT_EQ(fake.count("invitation/create"), 0u);
}

TEST_F(PutAlbumOnline, PutsOneAlbumOnlinePerPassArchivedOnesToo) {
    const auto account = sign_in_with_fake();
    const AlbumId trip = dao.create_album("Trip", std::nullopt).value();
    const AlbumId old = dao.create_album("Old", std::nullopt).value();
    ASSERT_TRUE(dao.set_album_archived(old, true).has_value());

    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(fake.count("invitation/create"), 1u);
    // The two bools add up to 1 when exactly one album went online. The query has no order, so the
    // test does not say which.
    EXPECT_EQ(web_id(trip).has_value() + web_id(old).has_value(), 1);
    EXPECT_EQ(run_step(), StepResult(true));
    // Both albums have their group by now, and a third run finds nothing to do.
    EXPECT_EQ(run_step(), StepResult(false));

    ASSERT_TRUE(web_id(trip) && web_id(old));
    for (AlbumId album : {trip, old}) {
        const auto group = fake.model().group(*web_id(album));
        ASSERT_TRUE(group.has_value());
        EXPECT_EQ(group->kind, vantro_test::ServiceGroup::Kind::Album);
        EXPECT_EQ(group->creator, account.user_id);
        EXPECT_EQ(group->members.size(), 1u);
    }
    EXPECT_EQ(joins().size(), 2u);
    // Any order is accepted for the same reason as above. Two lines for three runs also show that
    // the idle run logs nothing.
    EXPECT_THAT(log.messages(log_target),
                ::testing::UnorderedElementsAre(fmt::format("Putting album AlbumId({}) online", trip),
                                                fmt::format("Putting album AlbumId({}) online", old)));
}

TEST_F(PutAlbumOnline, SuccessRecordsTheGroupWithOneJoinAlbumEntry) {
    sign_in_with_fake();
    const AlbumId trip = dao.create_album("Trip", std::nullopt).value();
    const auto secret = dao.get_album(trip).value()->secret;

    EXPECT_EQ(run_step(), StepResult(true));

    const auto request = nlohmann::json::parse(fake.requests("invitation/create").at(0).body);
    // A null group_id asks the service to make a group; an album that already has one sends its
    // number instead.
    EXPECT_TRUE(request["group_id"].is_null());
    EXPECT_EQ(request["is_encrypted"], dao.get_album(trip).value()->is_encrypted);
    const auto answered = nlohmann::json::parse(fake.requests("invitation/create").at(0).answer->body);
    // The recorded number must be the one from the answer, since the request named none.
    EXPECT_EQ(web_id(trip), answered["group_id"].get<std::int64_t>());
    EXPECT_THAT(joins(), ElementsAre(command::GroupCommand::JoinAlbum{*web_id(trip), secret}));
}

// Each case fails at a different point: the first four at the request or its answer, the last when
// the group's number is to be recorded. The album's web_id and the journal must look untouched in
// all of them.
TEST_F(PutAlbumOnline, FailuresLeaveTheAlbumOfflineWithNothingRecorded) {
    struct Case {
        std::string name;
        std::function<void(vantro_test::sync::StepFixture&)> arrange;
        bool database_error;
    };
    const std::vector<Case> cases = {
        {"429", [](auto& f) { f.fake.script(faults::throttle("invitation/create", "12")); }, false},
        {"5xx", [](auto& f) { f.fake.script(faults::server_error("invitation/create")); }, false},
        {"200 not JSON", [](auto& f) { f.fake.script(faults::ok_not_json("invitation/create")); }, false},
        {"JSON that is not the answer",
         [](auto& f) { f.fake.script(Rule::post("invitation/create").respond(Reply::json(200, {{"group", 1}}))); },
         false},
        {"group id of another album",
         [](auto& f) {
             // The next group the fake makes is 5002 (the master group is 5001).
             const AlbumId other = f.dao.create_album("Other", std::nullopt).value();
             // Giving the other album 5002 does two things: it is no longer offline, so the step
             // can only pick Trip, and the number that the service then answers is already taken,
             // so recording it is refused.
             exec(f.dao.conn, fmt::format("update albums set web_id = 5002 where id = {}", other));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case keeps scripted replies and rows apart, and restarts the fake's
        // group numbers, on which the 5002 case depends.
        vantro_test::sync::StepFixture f;
        f.sign_in_with_fake();
        const AlbumId trip = f.dao.create_album("Trip", std::nullopt).value();
        c.arrange(f);
        // Counted after the arrangement, so entries written by the setup are not taken for the
        // step's.
        const auto journal_before = value(f.dao.conn, "select count(*) from journal_entries");

        const auto result = f.run(&put_album_online);

        ASSERT_FALSE(result.has_value());
        // Tells the two error types apart: true for the refused record, false for the four
        // failures of the request or its answer.
        EXPECT_EQ(std::holds_alternative<db::DbError>(result.error()), c.database_error);
        EXPECT_EQ(f.dao.get_album(trip).value()->web_id, std::nullopt);
        EXPECT_EQ(value(f.dao.conn, "select count(*) from journal_entries"), journal_before);
        EXPECT_THAT(f.fake.violations(), IsEmpty());
    }
}

TEST_F(PutAlbumOnline, AThrottledRequestEndsThePassWithTheServersInstant) {
    sign_in_with_fake();
    ASSERT_TRUE(dao.create_album("Trip", std::nullopt).has_value());
    fake.script(faults::throttle("invitation/create", "12"));

    const auto result = run_step();
    ASSERT_FALSE(result.has_value());
    // std::get throws if the error is a DbError, so this line also checks the alternative.
    const auto& error = std::get<client::ClientError>(result.error());
    EXPECT_EQ(error.kind(), client::ClientError::Kind::Throttled);
}

TEST_F(PutAlbumOnline, AnAnswerThatIsNotTheRecordIsReportedInTheProgramsWords) {
    sign_in_with_fake();
    ASSERT_TRUE(dao.create_album("Trip", std::nullopt).has_value());
    // An empty array is valid JSON but not an object with the expected fields, so parsing the text
    // succeeds and reading the record fails.
    fake.script(Rule::post("invitation/create").respond(Reply::json(200, nlohmann::json::array())));

    const auto result = run_step();
    ASSERT_FALSE(result.has_value());
    // The step wraps the unreadable answer as a server error whose text is the program's own, not
    // the body received.
    EXPECT_EQ(std::get<client::ClientError>(result.error()).server_text(), "parse CreateInvitationResponse");
}

TEST_F(PutAlbumOnline, ThePayloadCarriesTheSecretAndCoverOnlyWhenTheAlbumHasThem) {
    sign_in_with_fake();
    // The album from the fixture's helper has neither secret nor cover, unlike one from
    // create_album, which gets a secret.
    add_album(1, "Plain");  // no secret, no cover
    auto plain = share::create_invitation(dao, client, 1);
    ASSERT_TRUE(plain.has_value()) << share::to_text(plain.error());
    // Compared as text to pin the exact form: a missing secret leaves its key out altogether,
    // while a missing cover is written as null.
    EXPECT_EQ(payload_json_of(*plain), R"({"name":"Plain","thumbnail_fingerprint":null})");

    const AlbumId trip = dao.create_album("Trip", std::nullopt).value();
    const Bytes cover = photo(1);
    const FileId file = add_file(cover);
    const auto album_file = add_album_file(trip, file, "c.jpg");
    // The cover is set directly in the table, so the test does not depend on how the program
    // chooses one.
    exec(dao.conn, fmt::format("update albums set cover_album_file_id = {} where id = {}", album_file, trip));
    auto full = share::create_invitation(dao, client, trip);
    ASSERT_TRUE(full.has_value());
    const auto json = nlohmann::json::parse(payload_json_of(*full));
    EXPECT_EQ(json["name"], "Trip");
    // The album secret inside the payload uses the standard base64 alphabet, whereas the secret in
    // the link uses the URL form.
    EXPECT_EQ(json["secret"], codec::base64::encode(dao.get_album(trip).value()->secret->bytes, codec::base64::Alphabet::Standard));
    EXPECT_EQ(json["thumbnail_fingerprint"], checksum::to_base64(checksum::checksum_bytes(cover)));
}

// Uses an id that no album has. The count at the end shows that the album is looked up before
// anything is sent.
TEST_F(PutAlbumOnline, AnAlbumThatIsNotThereIsAnErrorNotAStop) {
    sign_in_with_fake();
    auto link = share::create_invitation(dao, client, 4242);
    ASSERT_FALSE(link.has_value());
    EXPECT_TRUE(std::holds_alternative<share::NoSuchAlbum>(link.error()));
    EXPECT_EQ(share::to_text(link.error()), "No such album");
    EXPECT_EQ(fake.count("invitation/create"), 0u);
}

TEST_F(PutAlbumOnline, AnOnlineAlbumsInvitationKeepsItsGroup) {
    const auto account = sign_in_with_fake();
    const AlbumId trip = dao.create_album("Trip", std::nullopt).value();
    ASSERT_EQ(run_step(), StepResult(true));
    const auto group = web_id(trip);

    auto link = share::create_invitation(dao, client, trip);
    ASSERT_TRUE(link.has_value());
    // back() is the request of the share call, as the step's own request came before it.
    EXPECT_EQ(nlohmann::json::parse(fake.requests("invitation/create").back().body)["group_id"], *group);
    EXPECT_EQ(web_id(trip), group);
    // The album joined the master journal when the step ran; a further invitation adds no second
    // entry.
    EXPECT_EQ(joins().size(), 1u);
    EXPECT_EQ(fake.model().groups().size(), 2u);  // the master group and the album's
    (void)account;
}

// A share command and the pass giving the same offline album its group at
// once: the first request waits at the service while the other starts.
void PutAlbumOnline::race_share_and_pass(bool pass_first) {
    sign_in_with_fake();
    const AlbumId trip = dao.create_album("Trip", std::nullopt).value();
    fake.script(Rule::post("invitation/create").delay(std::chrono::milliseconds(300)));
    // Each result is written by one side only and read after the join, so the two threads need no
    // lock for them.
    std::optional<StepResult> stepped;
    std::optional<std::expected<share::AlbumInvitation, share::CreateInvitationError>> shared;
    const std::function<void()> pass = [&] { stepped = run_step(); };
    const std::function<void()> share_command = [&] { shared = share::invite_to_album(dao, client, trip); };

    std::thread first(pass_first ? pass : share_command);
    // Waits until the first side's request has arrived, which fixes who is first. Starting the
    // second side earlier would leave the order to the scheduler.
    ASSERT_TRUE(fake.model().wait_for([&] { return fake.count("invitation/create") == 1; }, std::chrono::seconds(10)));
    (pass_first ? share_command : pass)();
    first.join();

    const auto group = web_id(trip);
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(fake.model().groups().size(), 2u);  // the master group and the album's
    EXPECT_EQ(joins().size(), 1u);
    ASSERT_TRUE(shared && shared->has_value()) << (shared ? share::to_text(shared->error()) : "no share");
    // The link must lead to the recorded group whichever side made it.
    EXPECT_EQ(invitation_of(shared->value().link).group, *group);
    const auto sent = fake.requests("invitation/create");
    // A share needs a link of its own, so it sends a request even when the group exists: two
    // requests, the second naming the group. The step wants only the group, so when it comes
    // second it has nothing to ask for.
    if (pass_first) {
        EXPECT_EQ(stepped, StepResult(true));
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(nlohmann::json::parse(sent[1].body)["group_id"], *group);
    } else {
        // The album was online by the time the pass held its lock: nothing to send.
        EXPECT_EQ(stepped, StepResult(false));
        EXPECT_EQ(sent.size(), 1u);
    }
}

// Here the step's request is the first of two, and the share waits for the album's lock until the
// group is recorded.
TEST_F(PutAlbumOnline, AShareWhileThePassWaitsForTheServiceSendsTheGroupThePassRecorded) {
    race_share_and_pass(true);
}

// Here the share makes the group and the step, having picked the album while it was offline, must
// notice the change once it holds the lock.
TEST_F(PutAlbumOnline, APassWhileAShareWaitsForTheServiceLeavesTheAlbumToIt) {
    race_share_and_pass(false);
}

}  // namespace
}  // namespace vantro_core::sync::put_album_online
