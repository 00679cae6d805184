// list_members, remove_member and invite_by_email through the dispatcher,
// against the fake service: a signed-in user (Ann) whose album "Trip" is
// online in a group she created, and a local album that is not.
#include "app/commands/members.hpp"

#include "core/base/log.hpp"
#include "tests/fake_service/wire_checks.hpp"
#include "tests/support/service_command_rig.hpp"
#include "tests/support/spawner.hpp"
#include "tests/support/sync_device.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace members_test {
namespace {

using nlohmann::json;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::db::exec;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// These ids name the two album rows the fixture inserts; 99 has no row, so a lookup with it must
// fail.
constexpr std::int64_t online_album = 1;
constexpr std::int64_t local_album = 2;
constexpr std::int64_t missing_album = 99;
// The tests read log lines by this target, so the share commands must keep logging under exactly
// this name.
constexpr std::string_view share_target = "vantro_core::share";

// The rig is the first base, so its fake service and database exist before the members below,
// whose initialisers already use them. Users are added in declaration order, and several tests
// write the resulting ids out as 1001 for Ann and 1002 for Bob; adding another user ahead of them
// would shift those numbers.
struct MemberCommands : vantro_test::ServiceCommandRig, ::testing::Test {
    vantro_test::ServiceModel::AddedUser ann = fake.model().add_user("ann@example.org");
    vantro_test::ServiceModel::AddedUser bob = fake.model().add_user("bob@example.org");
    // Must stay below ann, because its initialiser reads her id.
    std::int64_t group = fake.model().add_album(ann.user_id);

    MemberCommands() {
        // The fake has to know whose token the device sends, and sign_in gets the same id, so that
        // the service and the local database agree on who is asking.
        fake.model().bind_device(token_hex(), ann.user_id);
        fake.model().add_member(group, bob.user_id);
        sign_in(ann.user_id);
        // Apart from id and caption the rows differ only in web_id: album 1 carries Ann's group,
        // album 2 has NULL. That one column decides whether a command sends a request.
        exec(dao.conn, "insert into albums (id, caption, last_opened, sync_cursor, mode, web_id, secret) values "
                       "(1, 'Trip', 0, 0, 'filesystem', " + std::to_string(group) + ", zeroblob(32)), "
                       "(2, 'Local', 0, 0, 'filesystem', NULL, zeroblob(32))");
    }

    // A missing nickname is written as SQL NULL and must come back as JSON null. The order of
    // calls matters too, since the local listing is expected in the order the rows were recorded.
    void add_local_member(std::int64_t album, std::int64_t user, std::optional<std::string> nickname) {
        exec(dao.conn, "insert into members (album_id, user_id, nickname) values (" + std::to_string(album) + ", " +
                           std::to_string(user) + ", " + (nickname ? "'" + *nickname + "'" : "NULL") + ")");
    }

    // Replaces the fake's own answer to the next matching request, which lets a test send member
    // lists that the model does not hold.
    void answer_list_members(Reply reply) { fake.script(Rule::post("group/list-members").respond(std::move(reply))); }

    // Lists the addresses in the order the requests reached the fake. A request that the transport
    // sent again appears twice. As a side effect it checks that the invitations were all addressed
    // to the fixture's group.
    std::vector<std::string> sent_emails() const {
        std::vector<std::string> emails;
        for (const auto& request : fake.requests("invitation/by-email")) {
            const auto body = json::parse(request.body);
            EXPECT_EQ(body["group_id"], group);
            emails.push_back(body["email"].get<std::string>());
        }
        return emails;
    }
};

// list_members

TEST_F(MemberCommands, ALocalAlbumListsItsLocalMembersWithoutARequest) {
    // The ids go in as 7, 1001, 8, which is not ascending, so an answer sorted by user id would
    // fail here.
    add_local_member(local_album, 7, "Friend");
    add_local_member(local_album, ann.user_id, "Ann");
    add_local_member(local_album, 8, std::nullopt);
    // The whole answer is compared as text, so the order of the keys and the explicit nulls are
    // part of what the test fixes.
    EXPECT_EQ(ok("list_members", {{"albumId", local_album}}),
              R"([{"userId":7,"nickname":"Friend","lastSeen":null,"isMe":false},)"
              R"({"userId":1001,"nickname":"Ann","lastSeen":null,"isMe":true},)"
              R"({"userId":8,"nickname":null,"lastSeen":null,"isMe":false}])");
    EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST_F(MemberCommands, TheServiceListGetsEachLocalNicknameOnce) {
    // The service lists Ann, then Bob twice; Bob's nickname goes to his first
    // entry only. Cleo has no local nickname; Dirk, known only here, is left
    // out. last_seen passes unchanged, absent or null alike as null.
    add_local_member(online_album, 1002, "Bob");
    // The local rows are written as Bob, Ann, Dirk while the service lists Ann first, so an answer
    // that followed the local order would fail.
    add_local_member(online_album, ann.user_id, "Ann");
    add_local_member(online_album, 1004, "Dirk");
    // User 1003 has no last_seen key at all, while 1002 first has it as null. The text "yesterday"
    // is no date, so it can only come through if the value is handed on without being parsed.
    answer_list_members(Reply::json(200, json::parse(R"({"members":[
        {"user_id":1001,"last_seen":"2026-03-01T10:00:00.5+01:00"},
        {"user_id":1002,"last_seen":null},
        {"user_id":1003},
        {"user_id":1002,"last_seen":"yesterday"}]})")));
    EXPECT_EQ(ok("list_members", {{"albumId", online_album}}),
              R"([{"userId":1001,"nickname":"Ann","lastSeen":"2026-03-01T10:00:00.5+01:00","isMe":true},)"
              R"({"userId":1002,"nickname":"Bob","lastSeen":null,"isMe":false},)"
              R"({"userId":1003,"nickname":null,"lastSeen":null,"isMe":false},)"
              R"({"userId":1002,"nickname":null,"lastSeen":"yesterday","isMe":false}])");
    // Bob is listed twice and three local members exist, yet one request must do: nicknames come
    // from the database, not from further calls.
    const auto sent = fake.requests("group/list-members");
    ASSERT_THAT(sent, SizeIs(1));
    EXPECT_EQ(sent[0].body, json({{"group_id", group}}).dump());
    EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST_F(MemberCommands, TheFakeListsMembersInJoiningOrderWithTheirLastRequest) {
    // Only Bob gets a local row, so Ann, whom the service lists, must appear with a null nickname.
    add_local_member(online_album, bob.user_id, "Bob");
    const auto listed = json::parse(ok("list_members", {{"albumId", online_album}}));
    ASSERT_THAT(listed, SizeIs(2));
    // Ann's own request is the last the service saw of her; Bob never asked.
    const auto seen = fake.model().user(ann.user_id)->last_seen;
    // Checked before it is dereferenced below; an empty value would mean that the fake had not
    // recorded Ann's request.
    ASSERT_TRUE(seen.has_value());
    // Both sides are parsed JSON here, so the lastSeen key may stand last in the expected text
    // without affecting the comparison.
    EXPECT_EQ(listed[0], json::parse(R"({"userId":1001,"nickname":null,"isMe":true,"lastSeen":)" +
                                     json(vantro_test::wire_date(*seen)).dump() + "}"));
    EXPECT_EQ(listed[1], json::parse(R"({"userId":1002,"nickname":"Bob","lastSeen":null,"isMe":false})"));
}

TEST_F(MemberCommands, AnUnregisteredDeviceMarksNobodyAsItsUser) {
    // The member row keeps Ann's id 1001, which would be marked isMe on a signed-in device. With
    // the configured user cleared there is nothing for it to match.
    exec(dao.conn, "update config set is_device_registered = 0, user_id = NULL");
    add_local_member(local_album, 1001, "Ann");
    EXPECT_EQ(ok("list_members", {{"albumId", local_album}}),
              R"([{"userId":1001,"nickname":"Ann","lastSeen":null,"isMe":false}])");
}

TEST_F(MemberCommands, ListFailuresAnswerTheirText) {
    // One failing call: the scripted rule, if the case needs the service, the album asked for and
    // the text expected. The flag warned also switches the text comparison from equality to a
    // prefix, because the reader's own words follow it.
    struct Case {
        std::string name;
        std::optional<Rule> rule;
        std::int64_t album;
        std::string error;  // the whole text, or its start when `warned`
        bool warned;
    };
    // A function rather than a shared rule, so that each case starts from a fresh one and adds its
    // own answer.
    const auto on_list = [] { return Rule::post("group/list-members"); };
    std::vector<Case> cases;
    // The cut comes first: on a connection used before, the transport sends
    // the request again on a new one.
    cases.push_back({"connection cut", on_list().close_before_head(), online_album, "Connection failure", false});
    // No rule is scripted here: the command stops at the database, and a rule left over would fail
    // the check after the loop.
    cases.push_back({"unknown album", std::nullopt, missing_album, "No such album", false});
    cases.push_back({"refused", on_list().respond(Reply::refusal(403, "not-a-member")), online_album, "Server error",
                     false});
    cases.push_back({"throttled", on_list().respond(Reply::refusal(429, "slow down")), online_album, "Throttled", false});
    cases.push_back({"members not a list", on_list().respond(Reply::json(200, {{"members", 5}})), online_album,
                     "Failed to parse ListMembersResponse: ", true});
    // A 204 is no failure for the transport; it reaches the record reader as an empty answer and
    // is turned down there, hence the parse error and its Warn line.
    cases.push_back({"a 204", on_list().respond(Reply::no_content()), online_album,
                     "Failed to parse ListMembersResponse: ", true});
    for (auto& c : cases) {
        // Without this the warning of an earlier case would be counted again in the later ones.
        log.clear();
        if (c.rule) fake.script(std::move(*c.rule));
        const std::string error = refused("list_members", {{"albumId", c.album}});
        const auto warnings = log.messages(share_target);
        if (c.warned) {
            EXPECT_THAT(error, StartsWith(c.error)) << c.name;
            ASSERT_THAT(warnings, SizeIs(1)) << c.name;
            // The log line and the answer differ only in their first letter. Swapping it turns
            // "failed to parse ..." into "Failed to parse ...", and the remainder, including the
            // reader's text, must then be identical.
            EXPECT_EQ("F" + warnings[0].substr(1), error) << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
            EXPECT_THAT(warnings, IsEmpty()) << c.name;
        }
    }
    // Shows that the scripted cases really reached the service and did not fail earlier for some
    // other reason.
    EXPECT_THAT(fake.unused_rules(), IsEmpty());
}

// remove_member

TEST_F(MemberCommands, RemovingAMemberTakesThemOutOfTheGroup) {
    // The null answer alone would not prove a removal, so the fake's model is asked as well.
    EXPECT_EQ(ok("remove_member", {{"albumId", online_album}, {"userId", bob.user_id}}), "null");
    EXPECT_FALSE(fake.model().group(group)->has_member(bob.user_id));
    EXPECT_EQ(fake.requests("group/remove-member").at(0).body,
              json({{"group_id", group}, {"user_id", bob.user_id}}).dump());
    EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST_F(MemberCommands, AnyAnswerOfTheServiceIsARemoval) {
    // Each case takes a member out of the group, so each needs a user of its own who is still in
    // it.
    const auto carol = fake.model().add_user("carol@example.org");
    const auto dirk = fake.model().add_user("dirk@example.org");
    fake.model().add_member(group, carol.user_id);
    fake.model().add_member(group, dirk.user_id);
    struct Case {
        std::string name;
        std::int64_t user;
        Reply reply;
    };
    const std::vector<Case> cases = {
        {"a 204", carol.user_id, Reply::no_content()},
        {"another JSON", dirk.user_id, Reply::json(200, {{"removed", true}, {"members", json::array()}})},
    };
    for (const auto& c : cases) {
        // The fake carries out the removal first and then sends the scripted reply. That way the
        // test sees both the real effect on the group and that the contents of the reply do not
        // matter.
        fake.script(Rule::post("group/remove-member").commit_then_respond(c.reply));
        EXPECT_EQ(ok("remove_member", {{"albumId", online_album}, {"userId", c.user}}), "null") << c.name;
        EXPECT_FALSE(fake.model().group(group)->has_member(c.user)) << c.name;
    }
}

TEST_F(MemberCommands, RemovalFailuresAnswerTheirText) {
    struct Case {
        std::string name;
        std::int64_t album;
        std::int64_t user;
        std::string error;
        // How many requests this case may cause. The first two are decided from the local database
        // and allow none; the third has to ask the service, which does not know user 4242 as a
        // member.
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"unknown album", missing_album, bob.user_id, "No such album", 0},
        {"album not shared yet", local_album, bob.user_id, "This album is not shared yet", 0},
        {"not a member (404)", online_album, 4242, "Server error", 1},
    };
    for (const auto& c : cases) {
        // The fake's count runs on over the whole test, so each case compares it with the value
        // before its own call.
        const auto before = fake.count("group/remove-member");
        EXPECT_EQ(refused("remove_member", {{"albumId", c.album}, {"userId", c.user}}), c.error) << c.name;
        EXPECT_EQ(fake.count("group/remove-member") - before, c.requests) << c.name;
    }
    // Bob was named in the first two cases, and neither of them may have touched the group.
    EXPECT_TRUE(fake.model().group(group)->has_member(bob.user_id));
}

// invite_by_email

TEST_F(MemberCommands, InvitationsAreSentOneByOneAndOnlyFailuresAreAnswered) {
    // Carol shares another album with Ann: she is invited. Dirk shares none:
    // refused. The third address never reaches the service.
    const auto carol = fake.model().add_user("carol@example.org");
    fake.model().add_user("dirk@example.org");
    // This second album is what links Carol to Ann. The group she is being invited to cannot do
    // so, because she is not in it yet.
    const auto shared = fake.model().add_album(ann.user_id);
    fake.model().add_member(shared, carol.user_id);
    // The third is cut twice: the transport sends a request again, once, on a
    // new connection when the one it reused was cut.
    fake.script(Rule::post("invitation/by-email").after(2).close_before_head().times(2));

    // The third address has capitals and a trailing space. It must appear unchanged both in the
    // request and in the answer, which shows that the command does not normalise addresses.
    EXPECT_EQ(ok("invite_by_email", {{"albumId", online_album},
                                     {"emails", {"carol@example.org", "dirk@example.org", "Eve@Example.org "}}}),
              R"([{"email":"dirk@example.org","reason":"no-shared-album"},)"
              R"({"email":"Eve@Example.org ","reason":"failed"}])");
    // Three addresses give four requests, the last one twice because of the transport's second
    // attempt. Dirk's refusal in the middle does not stop the loop.
    EXPECT_THAT(sent_emails(),
                ElementsAre("carol@example.org", "dirk@example.org", "Eve@Example.org ", "Eve@Example.org "));
    // Only the cut connection is logged. Dirk's refusal is an expected outcome and leaves no
    // warning.
    EXPECT_THAT(log.messages(share_target), ElementsAre("email invitation failed: ConnectionFailure"));

    // Carol is a member now and learns of it through her master journal.
    EXPECT_TRUE(fake.model().group(group)->has_member(carol.user_id));
    const auto journal = fake.model().journal(carol.master_group_id);
    ASSERT_THAT(journal, SizeIs(1));
    // A null author marks an entry that the service wrote itself, not one pushed by a user's
    // device.
    EXPECT_EQ(journal[0]["author"], nullptr);
    EXPECT_EQ(journal[0]["command"], json({{"group_id", group}, {"group_secret", nullptr}, {"type", "JoinGroup"}}));
    // Only Carol gets a mail; neither the refused address nor the one that was cut off does.
    EXPECT_THAT(fake.model().invitation_mails(), ElementsAre(std::pair<std::string, std::int64_t>{"carol@example.org", group}));
    EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST_F(MemberCommands, OnlyTheNoSharedGroupRefusalIsToldApart) {
    // One answer of the service to a single invitation, the reason the page should get for it, and
    // whether a Warn line goes with it.
    struct Case {
        std::string name;
        Reply reply;
        std::string reason;
        bool warned;
    };
    // The refusal's type decides, not its status: 409 with "no-shared-group" still gives
    // "no-shared-album". The type must be a JSON string in the usual place, so the number 5 and a
    // plain-text body count as "failed". A 429 is throttling even when it carries that type. The
    // third case uses the page's own word as the type, which must not match.
    const std::vector<Case> cases = {
        {"no-shared-group", Reply::refusal(422, "no-shared-group"), "no-shared-album", false},
        {"no-shared-group on another status", Reply::refusal(409, "no-shared-group"), "no-shared-album", false},
        {"another type", Reply::refusal(422, "no-shared-album"), "failed", true},
        {"a type that is no string", Reply::json(422, {{"detail", {{"type", 5}}}}), "failed", true},
        {"a plain-text body", Reply::bytes(422, "text/plain", "no-shared-group"), "failed", true},
        {"throttled", Reply::refusal(429, "no-shared-group"), "failed", true},
    };
    for (const auto& c : cases) {
        log.clear();
        fake.script(Rule::post("invitation/by-email").respond(c.reply));
        // The command itself succeeds in all these cases; a failed invitation is part of its
        // answer, not an error.
        const auto answer = json::parse(ok("invite_by_email", {{"albumId", online_album}, {"emails", {"x@example.org"}}}));
        EXPECT_EQ(answer, json::parse(R"([{"email":"x@example.org","reason":")" + c.reason + R"("}])")) << c.name;
        const auto warnings = log.messages(share_target);
        if (c.warned) {
            ASSERT_THAT(warnings, SizeIs(1)) << c.name;
            EXPECT_THAT(warnings[0], StartsWith("email invitation failed: ")) << c.name;
        } else {
            EXPECT_THAT(warnings, IsEmpty()) << c.name;
        }
    }
}

TEST_F(MemberCommands, InvitationsWithoutAGroupToSendToSendNothing) {
    // An empty list of addresses gives an empty array, not an error or null.
    EXPECT_EQ(ok("invite_by_email", {{"albumId", online_album}, {"emails", json::array()}}), "[]");
    EXPECT_EQ(refused("invite_by_email", {{"albumId", missing_album}, {"emails", {"a@example.org"}}}),
              "No such album");
    // An album without a group cannot be invited to, yet the page still gets one entry per
    // address, so it can mark each of them.
    EXPECT_EQ(ok("invite_by_email", {{"albumId", local_album}, {"emails", {"a@example.org", "b@example.org"}}}),
              R"([{"email":"a@example.org","reason":"failed"},{"email":"b@example.org","reason":"failed"}])");
    // The log is not cleared in this test, so the two lines also show that the empty list and the
    // missing album logged nothing.
    EXPECT_THAT(log.messages(share_target), SizeIs(2));
    EXPECT_THAT(fake.requests(), IsEmpty());
}

// Two real clients: the invitee's device learns of the album from the entry
// the service wrote to her master journal, joins it and shows its title.
TEST(MemberInvitationRoad, AnInvitedUserJoinsTheAlbumThroughHerMasterJournal) {
    vantro_test::LogCapture log;
    // The fake and the spawner are declared before the devices that use them, and so are destroyed
    // after them.
    vantro_test::FakeService fake;
    vantro_test::Spawner spawner;
    vantro_test::SyncDevice ann_device{fake};
    vantro_test::SyncDevice cleo_device{fake};
    const auto ann = fake.model().add_user("ann@example.org");
    const auto cleo = fake.model().add_user("cleo@example.org");
    // Each device gets its own random secret for its master album, as two separate accounts would
    // have.
    ann_device.sign_in(fake, ann.user_id, ann.master_group_id, vantro_core::crypto::AlbumSecret::random());
    cleo_device.sign_in(fake, cleo.user_id, cleo.master_group_id, vantro_core::crypto::AlbumSecret::random());
    // The two users need an album in common before the invitation; without it the service would
    // refuse with no-shared-group.
    fake.model().add_member(fake.model().add_album(ann.user_id), cleo.user_id);

    const auto trip = ann_device.dao.create_album("Trip", std::nullopt).value();
    ann_device.start(spawner);
    std::optional<std::int64_t> group;
    // The engine puts the album online in the background. The lambda stores the group id as soon
    // as there is one, and the steps below rely on it.
    ASSERT_TRUE(vantro_test::wait_until([&] { return (group = ann_device.web_id(trip)).has_value(); }));
    // A group id alone does not mean that the album's entries have arrived. Cleo can only show the
    // title once it is in the journal, so the test waits for that too.
    ASSERT_TRUE(vantro_test::wait_until([&] { return !ann_device.settled_journal(*group).empty(); }));

    // Called directly with Ann's client and database, since this test has no command rig or
    // dispatcher.
    const auto answer =
        app_lib::commands::invite_by_email(ann_device.client, ann_device.dao, trip, {"cleo@example.org"});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->dump(), "[]");

    // Cleo's engine starts only after the invitation, so what it learns of the album comes from
    // the entry already waiting in her journal.
    cleo_device.start(spawner);
    ASSERT_TRUE(vantro_test::wait_until([&] { return cleo_device.caption_of_group(*group) == "Trip"; }))
        << cleo_device.caption_of_group(*group);
    // Both engines are stopped before the violations are read, so that no background request can
    // come after the check.
    ann_device.engine.reset();
    cleo_device.engine.reset();
    EXPECT_THAT(fake.violations(), IsEmpty());
}

}  // namespace
}  // namespace members_test
