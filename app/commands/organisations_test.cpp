// The organisation commands through the dispatcher, against the fake
// service's organisations.
#include "app/commands/organisations.hpp"

#include "core/command/payloads.hpp"
#include "core/crypto/fallback_key.hpp"
#include "core/crypto/journal.hpp"
#include "core/db/schema/db.hpp"
#include "core/sync/append_journal/append_journal.hpp"
#include "core/sync/put_album_online/put_album_online.hpp"
#include "tests/support/manual_sync_clock.hpp"
#include "tests/support/service_command_rig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

namespace organisations_test {
namespace {

using nlohmann::json;
using vantro_core::command::GroupCommand;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::ServiceModel;
using vantro_test::db::exec;
using vantro_test::db::local_journal;
using vantro_test::db::value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// An album title as organisation members seal it: the JSON text under the
// fallback journal key.
std::vector<std::uint8_t> sealed(std::string_view plaintext) {
    // The span looks at the text's own bytes without copying them, so the text has to live until
    // the encryption returns.
    return vantro_core::crypto::encrypt_journal_entry(
        vantro_core::crypto::fallback_journal_key(),
        std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
}
// The JSON is a temporary that lasts until the end of the return statement, long enough for the
// view that sealed takes of it.
std::vector<std::uint8_t> sealed_title(std::string title) {
    return sealed(vantro_core::command::SetTitlePayload{std::move(title)}.to_json());
}

// This device is signed in as `me`, bound at the fake, its master album
// online; `colleague` is another user of the service.
struct OrganisationCommands : vantro_test::ServiceCommandRig, ::testing::Test {
    // Refers to the model inside the rig's fake, which is a base and therefore already built. The
    // two users below are added through it, so it has to come first.
    ServiceModel& service = fake.model();
    ServiceModel::AddedUser me = service.add_user("me@example.org");
    ServiceModel::AddedUser colleague = service.add_user("colleague@example.org");

    OrganisationCommands() {
        // The fake ties the device's token to this user, and sign_in is given the same id. If the
        // two differed, the requests would be answered for somebody else.
        service.bind_device(token_hex(), me.user_id);
        sign_in(me.user_id);
        // Row 0 is the master album. No sync engine runs in this fixture, so its group id is
        // written by hand.
        exec(dao.conn, fmt::format("update albums set web_id = {} where id = 0", me.master_group_id));
    }

    std::string list(bool with_members) { return ok("list_organisations", {{"withMembers", with_members}}); }
    // The query must give a single number; anything else makes stoul throw and fails the test.
    std::size_t count_rows(const std::string& sql) const { return std::stoul(value(dao.conn, sql)); }
    std::size_t master_entries() const { return count_rows("select count(*) from journal_entries where album_id = 0"); }
    // Warn lines of the organisation commands.
    std::vector<std::string> warnings() const {
        // Filters by both target and level, so lines from other parts of the program cannot
        // disturb the tests that expect exactly one warning or none.
        std::vector<std::string> out;
        for (const auto& line : log.lines()) {
            if (line.target == "app_lib::base_commands" && line.level == vantro_core::log::Level::Warn) {
                out.push_back(line.message);
            }
        }
        return out;
    }
};

TEST_F(OrganisationCommands, MembersAreAskedOnlyForOrganisationsWhereTheRoleIsExactlyAdmin) {
    // The roles differ from "admin" only by a capital or a trailing space in the next two
    // organisations, and in "Member" somebody else is the admin. Only Acme may lead to a second
    // request.
    const auto admin = service.add_organisation("Acme", {{me.user_id, "admin"}, {colleague.user_id, "member"}});
    const auto capital = service.add_organisation("Capital", {{me.user_id, "Admin"}});
    const auto blank = service.add_organisation("Blank", {{me.user_id, "admin "}});
    const auto member = service.add_organisation("Member", {{me.user_id, "member"}, {colleague.user_id, "admin"}});
    (void)service.add_organisation("Not mine", {{colleague.user_id, "admin"}});

    // Doubled braces are how fmt writes a literal brace; the single pairs take the ids. "Not mine"
    // is missing from the text because this user does not belong to it.
    const std::string without_members = fmt::format(
        R"([{{"id":{},"name":"Acme","role":"admin","members":null}},)"
        R"({{"id":{},"name":"Capital","role":"Admin","members":null}},)"
        R"({{"id":{},"name":"Blank","role":"admin ","members":null}},)"
        R"({{"id":{},"name":"Member","role":"member","members":null}}])",
        admin, capital, blank, member);
    EXPECT_EQ(list(false), without_members);
    ASSERT_EQ(fake.count("organisation/list"), 1U);
    // The endpoint takes no arguments but still expects a JSON body, so the word null is sent and
    // not an empty body.
    EXPECT_EQ(fake.requests("organisation/list")[0].body, "null");
    EXPECT_EQ(fake.count("organisation/list-members"), 0U);

    // Only Acme's object changes. The rest of the expected text is cut out of the first answer,
    // from the object with Capital's id to the closing bracket, which also checks that the other
    // three are unchanged.
    EXPECT_EQ(list(true), fmt::format(R"([{{"id":{},"name":"Acme","role":"admin","members":[)"
                                      R"({{"userId":{},"email":"me@example.org","role":"admin"}},)"
                                      R"({{"userId":{},"email":"colleague@example.org","role":"member"}}]}},)",
                                      admin, me.user_id, colleague.user_id) +
                              without_members.substr(without_members.find(R"({"id":)" + std::to_string(capital))));
    const auto member_requests = fake.requests("organisation/list-members");
    // The count covers both calls of the command: the first sent no member request and the second
    // sent one, for Acme.
    ASSERT_THAT(member_requests, SizeIs(1));
    EXPECT_EQ(member_requests[0].body, fmt::format(R"({{"organisation_id":{}}})", admin));
    EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST_F(OrganisationCommands, AnAdminsMemberListReplacesTheOneTheListGave) {
    const auto admin = service.add_organisation("Acme", {{me.user_id, "admin"}});
    // The scripted list already carries members, one with the role "stale", which the fake's own
    // data does not hold. It is answered twice, once for each call below. The extra keys "plan"
    // and "next" must be ignored.
    fake.script(Rule::post("organisation/list")
                    .respond(Reply::json(200, {{"organisations",
                                                {{{"id", admin},
                                                  {"name", "Acme"},
                                                  {"role", "admin"},
                                                  {"members", {{{"user_id", 1}, {"role", "stale"}}}}},
                                                 {{"id", 2},
                                                  {"name", "Other"},
                                                  {"role", "member"},
                                                  {"plan", "gold"},
                                                  {"members", {{{"user_id", 7}, {"email", nullptr}, {"role", "admin"}}}}}}},
                                               {"next", 3}}))
                    .times(2));
    // In this organisation the user is a plain member, so the list it came with has to survive
    // both calls. It is built once and used in both expectations.
    const std::string other = R"({"id":2,"name":"Other","role":"member","members":[{"userId":7,"email":null,"role":"admin"}]})";
    // Without the member request the stale entry is passed on as it came, with its absent e-mail
    // address given as null.
    EXPECT_EQ(list(false), fmt::format(R"([{{"id":{},"name":"Acme","role":"admin","members":[)"
                                       R"({{"userId":1,"email":null,"role":"stale"}}]}},{}])",
                                       admin, other));
    // Here the fake answers organisation/list-members from its own data, and that answer takes the
    // place of the stale entry instead of being added to it.
    EXPECT_EQ(list(true), fmt::format(R"([{{"id":{},"name":"Acme","role":"admin","members":[)"
                                      R"({{"userId":{},"email":"me@example.org","role":"admin"}}]}},{}])",
                                      admin, me.user_id, other));
}

TEST_F(OrganisationCommands, AnyFailedRequestFailsTheWholeList) {
    (void)service.add_organisation("First", {{me.user_id, "admin"}});
    (void)service.add_organisation("Second", {{me.user_id, "admin"}});
    // One broken answer and what it must lead to. The field after lets a case spoil the second
    // member request while the first succeeds; member_requests then shows how far the command got.
    struct Case {
        std::string name;
        std::string endpoint;
        std::size_t after;  // matches let through before the rule answers
        Reply reply;
        std::string error;
        std::string warning;  // the Warn line's start; empty: none
        std::size_t member_requests;
    };
    // Two kinds of failure are kept apart. A refusal or a body that is not JSON ends in the
    // request's own text without a warning. Valid JSON that does not fit the record ends in
    // "Incomplete body" with one Warn line naming the record. For "second members refused" one
    // request passes and the next fails, which makes two.
    const std::vector<Case> cases = {
        {"list 204", "organisation/list", 0, Reply::no_content(), "Incomplete body",
         "Failed to parse ListOrganisationsResponse: invalid type: null", 0},
        {"list not a record", "organisation/list", 0, Reply::json(200, {{"organisations", {{{"id", 1}}}}}),
         "Incomplete body", "Failed to parse ListOrganisationsResponse: missing field `name`", 0},
        {"list refused", "organisation/list", 0, Reply::refusal(500, "oops"), "Server error", "", 0},
        {"list not JSON", "organisation/list", 0, Reply::bytes(200, "text/html", "<p>"), "Server error", "", 0},
        {"list throttled", "organisation/list", 0, Reply::refusal(429, "slow down"), "Throttled", "", 0},
        {"second members refused", "organisation/list-members", 1, Reply::refusal(500, "oops"), "Server error", "",
         2},
        {"first members 204", "organisation/list-members", 0, Reply::no_content(), "Incomplete body",
         "Failed to parse ListMembersResponse: ", 1},
        {"first members without roles", "organisation/list-members", 0,
         Reply::json(200, {{"members", {{{"user_id", 3}}}}}), "Incomplete body",
         "Failed to parse ListMembersResponse: missing field `role`", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The fake's count grows from case to case, so only the difference belongs to this one.
        const auto members_before = fake.count("organisation/list-members");
        fake.script(Rule::post(c.endpoint).after(c.after).respond(c.reply));
        // With members requested, a single failure anywhere has to refuse the whole command, even
        // when the list itself was fine.
        EXPECT_EQ(refused("list_organisations", {{"withMembers", true}}), c.error);
        EXPECT_EQ(fake.count("organisation/list-members") - members_before, c.member_requests);
        const auto warned = warnings();
        if (c.warning.empty()) {
            EXPECT_THAT(warned, IsEmpty());
        } else {
            ASSERT_THAT(warned, SizeIs(1));
            // Only the start is compared, because the reader may add details after it.
            EXPECT_THAT(warned[0], StartsWith(c.warning));
        }
    }
    // A leftover rule would mean that a case failed before it reached the request it was meant to
    // spoil.
    EXPECT_THAT(fake.unused_rules(), IsEmpty());
}

TEST_F(OrganisationCommands, RolesAndRemovalsGoAsReceivedAndTheServiceDecides) {
    const auto org = service.add_organisation("Acme", {{me.user_id, "admin"}});
    // Reads the fake's own record, not an answer of the command. The roles are copied into the
    // lambda, so the iterator stays valid until the value is taken out. No value means that the
    // user is not in the organisation.
    const auto role_of = [&](std::int64_t user) -> std::optional<std::string> {
        const auto roles = service.organisation(org)->roles;
        auto found = roles.find(user);
        return found == roles.end() ? std::nullopt : std::optional(found->second);
    };
    // Uses call, not ok or refused, because the same helper serves requests that succeed and ones
    // that fail; the text tells them apart.
    const auto set_role = [&](std::int64_t user, const std::string& role) {
        return call("set_organisation_role", {{"organisationId", org}, {"userId", user}, {"role", role}});
    };
    const auto remove = [&](std::int64_t user) {
        return call("remove_organisation_member", {{"organisationId", org}, {"userId", user}});
    };

    // A known user is added by giving them a role.
    EXPECT_EQ(set_role(colleague.user_id, "member").text, "null");
    EXPECT_EQ(role_of(colleague.user_id), "member");
    // The body is compared as text, so the order of its keys is fixed here as well: new_role,
    // organisation_id, user_id.
    EXPECT_EQ(fake.requests("organisation/set-role").back().body,
              fmt::format(R"({{"new_role":"member","organisation_id":{},"user_id":{}}})", org, colleague.user_id));

    // The role is not checked here: the service refuses it.
    EXPECT_EQ(set_role(colleague.user_id, "Admin ").text, "Server error");
    // The capital and the trailing space must reach the service as they were typed. Trimming or
    // lowering them on the device would turn a refused role into an accepted one.
    EXPECT_EQ(fake.requests("organisation/set-role").back().body,
              fmt::format(R"({{"new_role":"Admin ","organisation_id":{},"user_id":{}}})", org, colleague.user_id));
    // The refused change left the earlier role in place.
    EXPECT_EQ(role_of(colleague.user_id), "member");

    EXPECT_EQ(remove(me.user_id).text, "Server error");  // the last admin
    // This works where the call above did not, because the colleague is only a member and an admin
    // remains.
    EXPECT_EQ(remove(colleague.user_id).text, "null");
    // Expects no entry at all, not one with an empty role.
    EXPECT_EQ(role_of(colleague.user_id), std::nullopt);
    EXPECT_EQ(fake.requests("organisation/remove-member").back().body,
              fmt::format(R"({{"organisation_id":{},"user_id":{}}})", org, colleague.user_id));
    EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST_F(OrganisationCommands, RoleAndRemovalAnswersAreOnlyTestedForSuccess) {
    struct Case {
        std::string name;
        Reply reply;
        bool succeeds;
        std::string error;
    };
    // The second and third cases both have status 200. Some JSON is enough for success, whatever
    // it says, but an empty body is not JSON and fails. The 204 may be empty because its status
    // says so.
    const std::vector<Case> cases = {
        {"204", Reply::no_content(), true, ""},
        {"any JSON", Reply::json(200, {{"whatever", 1}}), true, ""},
        {"200 without a body", Reply::bytes(200, "application/json", ""), false, "Server error"},
        {"422", Reply::refusal(422, "last-admin"), false, "Server error"},
        {"429", Reply::refusal(429, "slow down"), false, "Throttled"},
    };
    // Both commands run through the same table. The ids need not exist at the fake, as the
    // scripted replies answer before its own data would matter.
    const std::vector<std::pair<std::string, json>> commands = {
        {"set_organisation_role", {{"organisationId", 1}, {"userId", 2}, {"role", "member"}}},
        {"remove_organisation_member", {{"organisationId", 1}, {"userId", 2}}},
    };
    for (const auto& [command, args] : commands) {
        const std::string endpoint = command == "set_organisation_role" ? "organisation/set-role"
                                                                        : "organisation/remove-member";
        for (const auto& c : cases) {
            SCOPED_TRACE(command + ": " + c.name);
            fake.script(Rule::post(endpoint).respond(c.reply));
            const auto answer = call(command, args);
            if (c.succeeds) {
                // The kind is checked along with the text, so an error that happened to read
                // "null" would not pass.
                EXPECT_EQ(answer.kind, vantro_test::RecordingResponder::Kind::Json);
                EXPECT_EQ(answer.text, "null");
            } else {
                EXPECT_EQ(answer.kind, vantro_test::RecordingResponder::Kind::Error);
                EXPECT_EQ(answer.text, c.error);
            }
        }
    }
    // Both commands used all their scripted replies, so each one really sent its request to the
    // endpoint chosen above.
    EXPECT_THAT(fake.unused_rules(), IsEmpty());
}

TEST_F(OrganisationCommands, OfferedAlbumsLeaveOutWhatIsHereAndWhatDoesNotOpen) {
    const auto org = service.add_organisation("Acme", {{me.user_id, "member"}, {colleague.user_id, "admin"}});
    // Adds an album of the colleague's to the organisation and returns its group id. Passing no
    // title makes an album that has none, which is different from a sealed empty one.
    const auto album = [&](std::optional<std::vector<std::uint8_t>> title) {
        return service.add_organisation_album(org, colleague.user_id, std::move(title));
    };
    auto wrong_version = sealed_title("Version");
    // Changing the first byte gives a title that was sealed properly but is marked as something
    // this program does not open.
    wrong_version[0] = '2';
    auto tampered = sealed_title("Tampered");
    // Flips the lowest bit of the last byte. A single changed bit must be enough to keep the title
    // from opening.
    tampered.back() ^= 1;

    // The group ids of these three are kept because the tests below need them; the albums that
    // must never be offered are added without keeping theirs.
    const auto trip = album(sealed_title("Trip"));
    const auto here = album(sealed_title("Here"));
    const auto archived_here = album(sealed_title("Old trip"));
    (void)album(wrong_version);
    (void)album(tampered);
    (void)album(sealed(R"({"name":"Not a title"})"));
    // An empty title opens properly, so this album must be offered with "" while the one added
    // next, without a title, is left out.
    const auto empty = album(sealed_title(""));
    (void)album(std::nullopt);
    const auto other_org = service.add_organisation("Other", {{me.user_id, "admin"}});

    // Joined straight through the database, so the fake is not asked and the album simply counts
    // as being here.
    ASSERT_TRUE(dao.join_album("Here", here, std::nullopt, false, false).has_value());
    const auto archived = dao.join_album("Old trip", archived_here, std::nullopt, false, false);
    ASSERT_TRUE(archived.has_value());
    // Archiving takes the album out of the local list that the command compares with, so it is
    // expected among the offers again.
    ASSERT_TRUE(dao.set_album_archived(*archived, true).has_value());
    // An album that was never online has no group id. It must neither hide an offer nor upset the
    // comparison.
    ASSERT_TRUE(dao.create_album("Only here", std::nullopt).has_value());

    // Of the eight albums added, three remain, in the order in which they were added. One is left
    // out because it is here and four because their title does not open or is missing.
    EXPECT_EQ(ok("list_organisation_albums", {{"organisationId", org}}),
              fmt::format(R"([{{"groupId":{},"title":"Trip"}},{{"groupId":{},"title":"Old trip"}},)"
                          R"({{"groupId":{},"title":""}}])",
                          trip, archived_here, empty));
    EXPECT_EQ(fake.requests("organisation/list-albums").back().body, fmt::format(R"({{"organisation_id":{}}})", org));
    // An organisation without albums gives an empty array, not an error.
    EXPECT_EQ(ok("list_organisation_albums", {{"organisationId", other_org}}), "[]");

    // All of them here: nothing to offer.
    const auto all_here = service.add_organisation("Small", {{me.user_id, "member"}});
    const auto only = service.add_organisation_album(all_here, me.user_id, sealed_title("Ours"));
    // With its only album joined, the organisation has nothing left; this reaches the same empty
    // answer by another way than the one above.
    ASSERT_TRUE(dao.join_album("Ours", only, std::nullopt, false, false).has_value());
    EXPECT_EQ(ok("list_organisation_albums", {{"organisationId", all_here}}), "[]");
    // Titles that did not open are skipped silently, so the broken ones above must not have left a
    // line in the log.
    EXPECT_THAT(warnings(), IsEmpty());
    EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST_F(OrganisationCommands, AnUnreadableAlbumListFailsTheCommand) {
    // The signed-in user is not in this organisation, so the first case gets a refusal from the
    // fake itself without any script.
    const auto org = service.add_organisation("Acme", {{colleague.user_id, "admin"}});
    struct Case {
        std::string name;
        std::optional<Reply> reply;  // none: the fake's own answer
        std::string error;
        std::string warning;
    };
    // The title "-_8=" is written in the URL-safe base64 alphabet. Its first character, byte 45,
    // does not exist in the standard one, so the record cannot be read and the whole command
    // fails. That is unlike a title which decodes but does not open: it only costs its own album.
    const std::vector<Case> cases = {
        {"not a member", std::nullopt, "Server error", ""},
        {"204", Reply::no_content(), "Incomplete body", "Failed to parse ListAlbumsResponse: invalid type: null"},
        {"URL-safe title", Reply::json(200, {{"albums", {{{"group_id", 5}, {"title", "-_8="}}}}}), "Incomplete body",
         "Failed to parse ListAlbumsResponse: Invalid symbol 45"},
        {"no album list", Reply::json(200, json::object()), "Incomplete body",
         "Failed to parse ListAlbumsResponse: missing field `albums`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // A case without a reply scripts nothing and lets the fake answer by its own rules.
        if (c.reply) fake.script(Rule::post("organisation/list-albums").respond(*c.reply));
        EXPECT_EQ(refused("list_organisation_albums", {{"organisationId", org}}), c.error);
        const auto warned = warnings();
        if (c.warning.empty()) {
            EXPECT_THAT(warned, IsEmpty());
        } else {
            ASSERT_THAT(warned, SizeIs(1));
            EXPECT_THAT(warned[0], StartsWith(c.warning));
        }
    }
}

// Whatever the account's encryption setting, a joined organisation album
// stays unencrypted: it has no secret, and the sync engine pushes nothing of
// an encrypted album without one.
TEST_F(OrganisationCommands, AJoinedAlbumIsNeverEncryptedAndItsEntriesArePushed) {
    const auto org = service.add_organisation("Acme", {{me.user_id, "member"}, {colleague.user_id, "admin"}});
    // The nickname gives the joined album an entry of its own. Without one there would be nothing
    // to push, and the test could not tell whether pushing works.
    exec(dao.conn, "update config set global_nickname = 'Me'");
    // The sync steps run by hand on this thread with a client of their own. It uses the same
    // device token as the commands, so the fake sees the same user.
    vantro_core::client::Client client(fake.api_base_url(), vantro_core::db::get_device_access_token(dao.conn));
    vantro_test::ManualSyncClock clock;
    vantro_core::sync::StepContext step{dao, client, clock};

    // Both rounds have the same expectations: the account's setting must make no difference to a
    // joined album.
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "encryption configured" : "encryption not configured");
        exec(dao.conn, fmt::format("update config set has_client_side_encryption_configured = {}", configured ? 1 : 0));
        // A new album for each round, since one joined in the first would already be here in the
        // second.
        const auto group = service.add_organisation_album(org, colleague.user_id, sealed_title("Team"));
        // Empties the list of events, so the check further down sees only what the join raises.
        events->take();

        const std::string id_text = ok("join_organisation_album", {{"groupId", group}, {"title", "Team"}});
        const auto album = std::stoll(id_text);
        // Joins the columns into one text to compare them at once. "Team|{}|0|1|filesystem" reads
        // as the caption, the group id, not encrypted, no secret, and the mode of an album that is
        // not archived.
        EXPECT_EQ(value(dao.conn, fmt::format("select caption || '|' || web_id || '|' || is_encrypted || '|' || "
                                              "(secret is null) || '|' || mode from albums where id = {}",
                                              album)),
                  fmt::format("Team|{}|0|1|filesystem", group));
        // Exactly one entry is written here. The title is not among them, because it is already in
        // the group's journal from the colleague.
        EXPECT_THAT(local_journal(dao.conn, album),
                    ElementsAre(GroupCommand{GroupCommand::SetNickname{me.user_id, "Me"}}));
        // The join is also recorded in the master album's journal, once for this group. In SQLite
        // json_extract gives NULL both for a JSON null and for an absent key, so the last
        // condition only says that no secret was recorded.
        EXPECT_EQ(count_rows(fmt::format("select count(*) from journal_entries where album_id = 0 and "
                                         "json_extract(content, '$.command.type') = 'JoinAlbum' and "
                                         "json_extract(content, '$.command.album_id') = {} and "
                                         "json_extract(content, '$.command.album_secret') is null",
                                         group)),
                  1U);
        EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));
        EXPECT_TRUE(service.group(group)->has_member(me.user_id));

        // The sync engine pushes the album's entries (and the master album's).
        for (int pass = 0; pass < 4; ++pass) {
            auto pushed = vantro_core::sync::append_journal::append_journal(step);
            ASSERT_TRUE(pushed.has_value());
            // False means that there was nothing left to push. The fixed number of passes keeps a
            // step that went on reporting work from hanging the test.
            if (!*pushed) break;
        }
        // An entry without a journal_index has no place in the service's journal yet. None may
        // remain, or something added to the album would have stayed on this device.
        EXPECT_EQ(count_rows(fmt::format(
                      "select count(*) from journal_entries where album_id = {} and journal_index is null", album)),
                  0U);
        const auto journal = service.journal(group);
        ASSERT_THAT(journal, SizeIs(2));  // the colleague's title, then our nickname
        // The second entry carries this user's id, so it is the nickname pushed from here and not
        // something the colleague wrote.
        EXPECT_EQ(journal[1]["author"], me.user_id);
        EXPECT_EQ(journal[1]["command"]["type"], "SetNickname");
        EXPECT_FALSE(service.group(group)->is_encrypted);
    }
    EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST_F(OrganisationCommands, AFailedJoinChangesNothingHere) {
    const auto mine = service.add_organisation("Acme", {{me.user_id, "member"}});
    // The signed-in user has no role in this organisation, so the fake refuses to let them join
    // its album without any script.
    const auto theirs = service.add_organisation("Theirs", {{colleague.user_id, "admin"}});
    const auto open = service.add_organisation_album(mine, me.user_id, sealed_title("Open"));
    const auto closed = service.add_organisation_album(theirs, colleague.user_id, sealed_title("Closed"));
    struct Case {
        std::string name;
        std::int64_t group;
        std::optional<Reply> reply;
        std::string error;
    };
    // The first case is refused by the fake's own rules, the other two by scripted replies for an
    // album that could otherwise be joined.
    const std::vector<Case> cases = {
        {"not a member of its organisation", closed, std::nullopt, "Server error"},
        {"refused", open, Reply::refusal(500, "oops"), "Server error"},
        {"throttled", open, Reply::refusal(429, "slow down"), "Throttled"},
    };
    // Taken once before the loop and compared after each case, so a row left behind by any of them
    // would show.
    const auto albums_before = count_rows("select count(*) from albums");
    const auto entries_before = count_rows("select count(*) from journal_entries");
    events->take();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) fake.script(Rule::post("organisation/join-album").respond(*c.reply));
        EXPECT_EQ(refused("join_organisation_album", {{"groupId", c.group}, {"title", "Album"}}), c.error);
        EXPECT_EQ(count_rows("select count(*) from albums"), albums_before);
        EXPECT_EQ(count_rows("select count(*) from journal_entries"), entries_before);
        // The page must not be told to reload its albums when none was added.
        EXPECT_THAT(events->take(), IsEmpty());
    }

    // A 204 is a success: its null answer is not read.
    fake.script(Rule::post("organisation/join-album").respond(Reply::no_content()));
    // The scripted reply stands in for the fake's own handling, so only the local side is checked:
    // the album must exist with the right group id.
    const auto album = std::stoll(ok("join_organisation_album", {{"groupId", open}, {"title", "Open"}}));
    EXPECT_EQ(value(dao.conn, fmt::format("select web_id from albums where id = {}", album)), std::to_string(open));
}

TEST_F(OrganisationCommands, AnArchivedAlbumIsOfferedAgainAndComesBackUnderItsId) {
    const auto org = service.add_organisation("Acme", {{me.user_id, "member"}});
    const auto group = service.add_organisation_album(org, me.user_id, sealed_title("Trip"));
    // Used for both joins, so the second differs from the first only in what is already in the
    // database.
    const json args = {{"groupId", group}, {"title", "Trip"}};
    const std::string offered = fmt::format(R"([{{"groupId":{},"title":"Trip"}}])", group);
    const json list_args = {{"organisationId", org}};

    EXPECT_EQ(ok("list_organisation_albums", list_args), offered);
    const std::string id = ok("join_organisation_album", args);
    // Once joined, the album disappears from the offers, because its group id is now among the
    // local ones.
    EXPECT_EQ(ok("list_organisation_albums", list_args), "[]");

    ASSERT_TRUE(dao.set_album_archived(std::stoll(id), true).has_value());
    EXPECT_EQ(ok("list_organisation_albums", list_args), offered);
    // The answer must be the same id as the first time: the archived row is brought back instead
    // of a second one being added.
    EXPECT_EQ(ok("join_organisation_album", args), id);
    // The album leaves the archive by its mode changing back, which is also what makes it count as
    // being here again.
    EXPECT_EQ(value(dao.conn, "select mode from albums where id = " + id), "filesystem");
    EXPECT_EQ(count_rows("select count(*) from albums where web_id = " + std::to_string(group)), 1U);
    // The second join must not record JoinAlbum again in the master journal, although the service
    // was asked both times.
    EXPECT_EQ(count_rows("select count(*) from journal_entries where album_id = 0 and "
                         "json_extract(content, '$.command.type') = 'JoinAlbum'"),
              1U);
}

TEST_F(OrganisationCommands, AttachingAnAlbumOnlyWritesItsJournal) {
    const auto album = dao.create_album("Local", std::nullopt);
    ASSERT_TRUE(album.has_value());
    // Creating the album raised events of its own; they are dropped so that the check below sees
    // only those of the command.
    events->take();
    const auto requests_before = fake.requests().size();

    // No organisation 77 exists at the fake. The command still succeeds, because it writes to the
    // journal and asks nobody.
    EXPECT_EQ(ok("set_album_organisation", {{"albumId", *album}, {"organisationId", 77}}), "null");
    // The album's journal already has entries from its creation, so the new one is looked for at
    // the end.
    EXPECT_EQ(local_journal(dao.conn, *album).back(), (GroupCommand{GroupCommand::SetOrganisation{77}}));
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));
    const auto listed = json::parse(ok("list_albums", {{"filters", {{"archive", false}}}}));
    ASSERT_THAT(listed, SizeIs(1));
    // The page sees the organisation at once, from the local entry, before anything has been
    // pushed.
    EXPECT_EQ(listed[0]["organisationId"], 77);
    EXPECT_EQ(fake.requests().size(), requests_before);

    // An album the page no longer has is an error, and nothing is written.
    const auto entries = count_rows("select count(*) from journal_entries");
    // One hundred past the only album's id, so no row can match. The checks after it make sure
    // that the failed call neither wrote an entry nor raised an event.
    EXPECT_EQ(refused("set_album_organisation", {{"albumId", *album + 100}, {"organisationId", 77}}), "No such album");
    EXPECT_EQ(count_rows("select count(*) from journal_entries"), entries);
    EXPECT_THAT(events->take(), IsEmpty());
}

// Another user's device, with a database and a device token of its own,
// talking to the same fake service.
struct OtherDevice : vantro_test::CommandRig {
    // Order matters here: the new token is written first, then read back, and only then are the
    // client built and the token bound at the fake.
    OtherDevice(vantro_test::FakeService& fake, const ServiceModel::AddedUser& user) {
        // A random token of its own lets the fake tell this device from the fixture's. The same
        // call also gives the master album the user's group id.
        exec(dao.conn, fmt::format("update config set device_access_token = randomblob(32); "
                                   "update albums set web_id = {} where id = 0",
                                   user.master_group_id));
        const auto token = vantro_core::db::get_device_access_token(dao.conn);
        // The rig's states are replaced so that its commands use a client with this token, pointed
        // at the shared fake.
        states = std::make_shared<app_lib::SharedStates>(dao.clone(),
                                                         vantro_core::client::Client(fake.api_base_url(), token));
        std::string hex;
        // Two digits for each byte, with a leading zero where needed: byte 10 gives "0a". Without
        // the zero the text would be too short and would not match the token that the fake
        // receives.
        for (auto byte : token) hex += fmt::format("{:02x}", byte);
        fake.model().bind_device(hex, user.user_id);
        sign_in(user.user_id);
    }
};

// The title the organisation's members read is the one this device sealed
// when it pushed the album's journal: one title secret for everyone.
TEST_F(OrganisationCommands, AnAlbumAttachedHereIsOfferedToAColleagueWhoJoinsIt) {
    const auto org = service.add_organisation("Acme", {{me.user_id, "admin"}, {colleague.user_id, "member"}});
    const auto album = std::stoll(ok("create_album", {{"name", "Team"}}));
    // Attached before the album is online, so the organisation is among the entries sent with the
    // first pushes.
    EXPECT_EQ(ok("set_album_organisation", {{"albumId", album}, {"organisationId", org}}), "null");

    vantro_core::client::Client client(fake.api_base_url(), vantro_core::db::get_device_access_token(dao.conn));
    vantro_test::ManualSyncClock clock;
    vantro_core::sync::StepContext step{dao, client, clock};
    // Has to come before the journal is pushed: it gives the album its group at the service, and
    // entries without a group have nowhere to go. True means that the step did something.
    ASSERT_EQ(vantro_core::sync::put_album_online::put_album_online(step), vantro_core::sync::StepResult(true));
    for (int pass = 0; pass < 4; ++pass) {
        auto pushed = vantro_core::sync::append_journal::append_journal(step);
        ASSERT_TRUE(pushed.has_value());
        if (!*pushed) break;
    }
    // The group id was written into the album's row by the step above and is read back from there.
    const auto group = std::stoll(value(dao.conn, fmt::format("select web_id from albums where id = {}", album)));
    // The service can only know the organisation from the pushed entry, since the attaching
    // command itself sent nothing.
    EXPECT_EQ(service.organisation_of_group(group), org);
    // Here, the album is no longer offered: it is already in the list.
    EXPECT_EQ(ok("list_organisation_albums", {{"organisationId", org}}), "[]");

    OtherDevice other(fake, colleague);
    const std::string offered = fmt::format(R"([{{"groupId":{},"title":"Team"}}])", group);
    EXPECT_EQ(other.ok("list_organisation_albums", {{"organisationId", org}}), offered);
    // The offered object is passed on unchanged as the arguments of the join, which holds the two
    // commands to the same key names, groupId and title.
    const auto joined = std::stoll(other.ok("join_organisation_album", json::parse(offered)[0]));
    EXPECT_EQ(value(other.dao.conn, fmt::format("select caption || '|' || web_id || '|' || is_encrypted from albums "
                                                "where id = {}",
                                                joined)),
              fmt::format("Team|{}|0", group));
    EXPECT_TRUE(service.group(group)->has_member(colleague.user_id));
    // On the colleague's device too, the album is no longer offered once it has been joined.
    EXPECT_EQ(other.ok("list_organisation_albums", {{"organisationId", org}}), "[]");
    EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST_F(OrganisationCommands, KnownUsersAreTheOtherMembersOnceWithTheirGreatestNickname) {
    // User 7 is in both albums under two nicknames, and "Robert" sorts after "Bob", so it is the
    // one expected. User 3 is only in the archived album, which still counts. The signed-in user,
    // put in at {0}, appears twice and must be left out both times.
    exec(dao.conn, fmt::format(R"sql(
        insert into albums (id, caption, last_opened, sync_cursor, mode) values
            (1, 'One', 0, 0, 'filesystem'), (2, 'Two', 0, 0, 'archived');
        insert into members (album_id, user_id, nickname) values
            (1, {0}, 'Me'), (1, 7, 'Bob'), (2, 7, 'Robert'), (2, 3, NULL), (2, {0}, 'Also me');
    )sql", me.user_id));
    // Ordered by user id: 3 comes first although its row was inserted after those of user 7.
    EXPECT_EQ(ok("list_known_users"), R"([{"userId":3,"nickname":null},{"userId":7,"nickname":"Robert"}])");

    // The member rows stay as they are; only the signed-in user is cleared, so the empty answer
    // comes from that alone.
    exec(dao.conn, "update config set user_id = NULL, is_device_registered = 0");
    EXPECT_EQ(ok("list_known_users"), "[]");
    EXPECT_THAT(fake.requests(), IsEmpty());
}

}  // namespace
}  // namespace organisations_test
