// The fake service's organisations over HTTP: who may list, change and join
// what, and the refusals that guard the last admin.
#include "tests/fake_service/fake_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <httplib.h>

#include <functional>

namespace fake_organisations_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::FakeService;
using vantro_test::ServiceModel;
using Json = nlohmann::json;

// The three tokens differ in every character, and the constructor of Seeded binds each to one
// user.
const std::string alice_token(64, 'a');
const std::string bob_token(64, 'b');
const std::string carol_token(64, 'c');

// Alice administers Acme, Bob is a member of it, Carol (no e-mail address)
// administers Other. Acme has a titled album and an untitled one; Alice also
// has an album outside any organisation.
struct Seeded {
    // The order of these members matters, as they are initialised from top to bottom: the model
    // needs the service, the organisations need the user ids, and the albums need the organisation
    // ids.
    FakeService fake;
    ServiceModel& model = fake.model();
    ServiceModel::AddedUser alice = model.add_user("alice@example.org");
    ServiceModel::AddedUser bob = model.add_user("bob@example.org");
    ServiceModel::AddedUser carol = model.add_user();
    std::int64_t acme = model.add_organisation("Acme", {{alice.user_id, "admin"}, {bob.user_id, "member"}});
    std::int64_t other = model.add_organisation("Other", {{carol.user_id, "admin"}});
    // These bytes encode to "Mfv/". The slash occurs only in the standard base64 alphabet, the
    // URL-safe one would give an underscore, so the expected titles below also pin the alphabet.
    std::int64_t titled = model.add_organisation_album(acme, alice.user_id, std::vector<std::uint8_t>{0x31, 0xfb, 0xff});
    std::int64_t untitled = model.add_organisation_album(acme, alice.user_id, std::nullopt);
    std::int64_t plain = model.add_album(alice.user_id);

    // Without these bindings the service could not tell which user a Bearer token stands for.
    Seeded() {
        model.bind_device(alice_token, alice.user_id);
        model.bind_device(bob_token, bob.user_id);
        model.bind_device(carol_token, carol.user_id);
    }

    // The status and the JSON body of a Bearer POST.
    std::pair<int, Json> post(const std::string& token, const std::string& endpoint, const std::string& body) {
        httplib::Client http("127.0.0.1", fake.port());
        auto result = http.Post(("/" + endpoint).c_str(), httplib::Headers{{"Authorization", "Bearer " + token}},
                                body, "application/json");
        // A transport failure is reported here, and the status 0 with a null body then also fails
        // the caller's comparison instead of crashing the test.
        if (!result) {
            ADD_FAILURE() << endpoint << ": no answer";
            return {0, nullptr};
        }
        // Parsing runs with exceptions off, so an answer that is not JSON shows up as a failed
        // comparison and not as an exception.
        return {result->status, Json::parse(result->body, nullptr, false)};
    }

    std::string role_of(std::int64_t user) const {
        auto organisation = model.organisation(acme);
        auto found = organisation->roles.find(user);
        return found == organisation->roles.end() ? "<none>" : found->second;
    }
};

// The body that a refusal has on the wire; the reason is the type within detail.
Json refusal(std::string_view type) { return {{"detail", {{"type", type}}}}; }

TEST(FakeOrganisations, EveryEndpointAnswersOrRefusesByRole) {
    // One request and its expected outcome. The body and the answer are functions because they
    // contain ids that exist only once the case's own Seeded is built. The after step looks at the
    // model behind the HTTP answer and does nothing by default.
    struct Case {
        std::string name;
        std::string token;
        std::string endpoint;
        std::function<std::string(const Seeded&)> body;
        int status;
        std::function<Json(const Seeded&)> answer;
        std::function<void(const Seeded&)> after = [](const Seeded&) {};
    };
    auto fixed = [](std::string text) { return [text](const Seeded&) { return text; }; };
    // Takes a pointer to member so that the table can say "the id of Acme" or "the id of Other"
    // before there is any Seeded to read it from. The doubled braces are how fmt writes a literal
    // brace.
    auto org_body = [](std::int64_t Seeded::* organisation) {
        return [organisation](const Seeded& s) { return fmt::format(R"({{"organisation_id":{}}})", s.*organisation); };
    };
    auto role_body = [](const ServiceModel::AddedUser Seeded::* user, std::string role) {
        // Captures by value, since the returned function is called long after role_body has
        // returned and its parameters are gone.
        return [=](const Seeded& s) {
            return fmt::format(R"({{"new_role":"{}","organisation_id":{},"user_id":{}}})", role, s.acme,
                               (s.*user).user_id);
        };
    };
    auto remove_body = [](const ServiceModel::AddedUser Seeded::* user) {
        return [=](const Seeded& s) {
            return fmt::format(R"({{"organisation_id":{},"user_id":{}}})", s.acme, (s.*user).user_id);
        };
    };
    // Works for any of the album ids in Seeded, including the plain album that belongs to no
    // organisation.
    auto group_body = [](std::int64_t Seeded::* group) {
        return [group](const Seeded& s) { return fmt::format(R"({{"group_id":{}}})", s.*group); };
    };
    auto answer = [](Json value) { return [value](const Seeded&) { return value; }; };
    auto empty = answer(Json::object());
    using S = Seeded;

    const std::vector<Case> cases = {
        {"Alice lists Acme as its admin", alice_token, "organisation/list", fixed("null"), 200,
         [](const S& s) {
             // The inner braces build an array with one object. Other is missing from it because
             // Alice has no role there, and members is null because the switch for it is off.
             return Json{{"organisations",
                          {{{"id", s.acme}, {"members", nullptr}, {"name", "Acme"}, {"role", "admin"}}}}};
         }},
        {"Bob lists Acme as a member", bob_token, "organisation/list", fixed("null"), 200,
         [](const S& s) {
             // The same organisation as in Alice's list, but with Bob's own role.
             return Json{{"organisations",
                          {{{"id", s.acme}, {"members", nullptr}, {"name", "Acme"}, {"role", "member"}}}}};
         }},
        {"the list takes only null", alice_token, "organisation/list", fixed("{}"), 422, answer(refusal("invalid-request"))},
        {"an admin lists the members by id", alice_token, "organisation/list-members", org_body(&S::acme), 200,
         [](const S& s) {
             // The order is part of the check: arrays compare element by element, and the members
             // are listed by ascending user id.
             return Json{{"members",
                          {{{"email", "alice@example.org"}, {"role", "admin"}, {"user_id", s.alice.user_id}},
                           {{"email", "bob@example.org"}, {"role", "member"}, {"user_id", s.bob.user_id}}}}};
         }},
        {"a member may not list them", bob_token, "organisation/list-members", org_body(&S::acme), 403,
         answer(refusal("not-an-admin"))},
        {"a user without address is listed with null", carol_token, "organisation/list-members", org_body(&S::other),
         200, [](const S& s) {
             // Carol was added without an address. The key must still be there, with null as its
             // value.
             return Json{{"members", {{{"email", nullptr}, {"role", "admin"}, {"user_id", s.carol.user_id}}}}};
         }},
        {"an unknown organisation", alice_token, "organisation/list-members",
         fixed(R"({"organisation_id":1})"), 404, answer(refusal("not-found"))},
        {"an admin adds a user with a role", alice_token, "organisation/set-role",
         role_body(&S::carol, "member"), 200, empty,
         [](const S& s) { EXPECT_EQ(s.role_of(s.carol.user_id), "member"); }},
        {"an admin promotes a member", alice_token, "organisation/set-role", role_body(&S::bob, "admin"), 200,
         empty, [](const S& s) { EXPECT_EQ(s.role_of(s.bob.user_id), "admin"); }},
        {"a member may not set roles", bob_token, "organisation/set-role", role_body(&S::bob, "admin"), 403,
         answer(refusal("not-an-admin")), [](const S& s) { EXPECT_EQ(s.role_of(s.bob.user_id), "member"); }},
        {"a role differing in case", alice_token, "organisation/set-role", role_body(&S::bob, "Admin"), 422,
         answer(refusal("invalid-role"))},
        {"an unknown user", alice_token, "organisation/set-role",
         [](const S& s) { return fmt::format(R"({{"new_role":"member","organisation_id":{},"user_id":4242}})", s.acme); },
         404, answer(refusal("not-found"))},
        {"the last admin may not step down", alice_token, "organisation/set-role",
         role_body(&S::alice, "member"), 409, answer(refusal("last-admin")),
         [](const S& s) { EXPECT_EQ(s.role_of(s.alice.user_id), "admin"); }},
        {"an admin removes a member", alice_token, "organisation/remove-member", remove_body(&S::bob), 200, empty,
         [](const S& s) {
             EXPECT_EQ(s.role_of(s.bob.user_id), "<none>");
             // Leaving the organisation leaves its albums' memberships alone.
             EXPECT_TRUE(s.model.group(s.titled)->has_member(s.alice.user_id));
         }},
        {"a member leaves", bob_token, "organisation/remove-member", remove_body(&S::bob), 200, empty,
         [](const S& s) { EXPECT_EQ(s.role_of(s.bob.user_id), "<none>"); }},
        {"a member may not remove others", bob_token, "organisation/remove-member", remove_body(&S::alice), 403,
         answer(refusal("not-an-admin"))},
        {"the last admin may not leave", alice_token, "organisation/remove-member", remove_body(&S::alice), 409,
         answer(refusal("last-admin")), [](const S& s) { EXPECT_EQ(s.role_of(s.alice.user_id), "admin"); }},
        {"removing a stranger", alice_token, "organisation/remove-member", remove_body(&S::carol), 404,
         answer(refusal("not-found"))},
        {"members see the titled albums", bob_token, "organisation/list-albums", org_body(&S::acme), 200,
         [](const S& s) { return Json{{"albums", {{{"group_id", s.titled}, {"title", "Mfv/"}}}}}; }},
        {"strangers do not", carol_token, "organisation/list-albums", org_body(&S::acme), 403,
         answer(refusal("not-an-organisation-member"))},
        {"a member joins an album", bob_token, "organisation/join-album", group_body(&S::titled), 200, empty,
         [](const S& s) {
             // Joining takes the next sequence number, so right after it Bob's number is the
             // newest one of the model.
             const auto group = s.model.group(s.titled);
             EXPECT_EQ(group->joined_seq(s.bob.user_id), s.model.seq());
         }},
        {"a stranger may not join", carol_token, "organisation/join-album", group_body(&S::titled), 403,
         answer(refusal("not-an-organisation-member")),
         [](const S& s) { EXPECT_FALSE(s.model.group(s.titled)->has_member(s.carol.user_id)); }},
        {"an album outside any organisation", bob_token, "organisation/join-album", group_body(&S::plain), 403,
         answer(refusal("not-an-organisation-member"))},
        {"an unknown album", bob_token, "organisation/join-album", fixed(R"({"group_id":1})"), 404,
         answer(refusal("not-found"))},
    };
    // Each case gets its own service and model, so a case that changes roles or members cannot
    // affect the next one, and the cases can stand in any order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seeded seeded;
        const auto [status, body] = seeded.post(c.token, c.endpoint, c.body(seeded));
        EXPECT_EQ(status, c.status);
        // Objects compare without regard to the order of their keys, so only the content and the
        // order of arrays count.
        EXPECT_EQ(body, c.answer(seeded));
        c.after(seeded);
    }
}

TEST(FakeOrganisations, JoiningTwiceChangesNothingAndTheListCanCarryMembers) {
    Seeded s;
    ASSERT_EQ(s.post(bob_token, "organisation/join-album", fmt::format(R"({{"group_id":{}}})", s.titled)).first, 200);
    // Taken after the first join, so it is both the number Bob joined with and the value that the
    // second join must leave unchanged.
    const auto seq = s.model.seq();
    ASSERT_EQ(s.post(bob_token, "organisation/join-album", fmt::format(R"({{"group_id":{}}})", s.titled)).first, 200);
    EXPECT_EQ(s.model.seq(), seq);
    // Alice's number is read from the group itself, so for her only the user and the first place
    // are really checked. Bob must appear once, with the number of his first join.
    EXPECT_THAT(s.model.group(s.titled)->members,
                ElementsAre(vantro_test::GroupMember{s.alice.user_id, s.model.group(s.titled)->members[0].joined_seq},
                            vantro_test::GroupMember{s.bob.user_id, seq}));

    // Carol is in one organisation only, so item 0 of her list is Other, now with its members in
    // place of null.
    s.model.list_organisations_with_members(true);
    const auto [status, body] = s.post(carol_token, "organisation/list", "null");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body["organisations"][0]["members"],
              (Json{{{"email", nullptr}, {"role", "admin"}, {"user_id", s.carol.user_id}}}));

    // The seeded title is the group's SetTitle, written as its creator pushed it.
    const auto journal = s.model.journal(s.titled);
    // Creating the album writes no entry of its own, so the title is the only one; the untitled
    // album below has an empty journal.
    ASSERT_EQ(journal.size(), 1U);
    EXPECT_EQ(journal[0]["author"], s.alice.user_id);
    EXPECT_EQ(journal[0]["command"], (Json{{"content", "Mfv/"}, {"type", "SetTitle"}}));
    EXPECT_THAT(s.model.journal(s.untitled), IsEmpty());
    EXPECT_EQ(s.model.organisation_of_group(s.titled), s.acme);
    EXPECT_EQ(s.model.organisation_of_group(s.plain), std::nullopt);
    EXPECT_THAT(s.fake.violations(), IsEmpty());
}

TEST(FakeOrganisations, APushedOrganisationIsCheckedThenAttachesTheGroup) {
    Seeded s;
    // Pushes a journal with a single entry. The command is pasted in as it stands, so it must be
    // valid JSON text.
    const auto push = [&](const std::string& token, std::int64_t group, std::string_view command) {
        return s.post(token, "journal/push",
                      fmt::format(R"({{"group_id":{},"journal":[{{"author":null,"command":{},)"
                                  R"("time":"2024-05-01T10:00:00.250+00:00"}}]}})",
                                  group, command));
    };
    // The refusal names the types of the rejected commands as an array, here always with one
    // element because push sends one entry.
    const auto not_allowed = [](std::string_view type) {
        return Json{{"detail", {{"type", "command-not-allowed"}, {"rejected_command_types", {type}}}}};
    };
    // An album of Carol's own, so that her membership of the group is no reason for a refusal and
    // only the organisation rule is tested.
    const auto carols = s.model.add_album(s.carol.user_id);
    const auto attach_to_acme = fmt::format(R"({{"organisation_id":{},"type":"SetOrganisation"}})", s.acme);

    // Carol is not a member of Acme: she may not bring her album into it.
    EXPECT_EQ(push(carol_token, carols, attach_to_acme), std::pair(422, not_allowed("SetOrganisation")));
    // No organisation has the id 1. The answer is the same as for an organisation she does not
    // belong to, so the two cases cannot be told apart.
    EXPECT_EQ(push(carol_token, carols, R"({"organisation_id":1,"type":"SetOrganisation"})"),
              std::pair(422, not_allowed("SetOrganisation")));
    // Neither of the two refused pushes may have attached the group.
    EXPECT_EQ(s.model.organisation_of_group(carols), std::nullopt);

    // Alice is: the group joins Acme, and the service names it.
    EXPECT_EQ(push(alice_token, s.plain, attach_to_acme), std::pair(200, Json{{"entry_index", 0}}));
    EXPECT_EQ(s.model.organisation_of_group(s.plain), s.acme);
    const auto journal = s.model.journal(s.plain);
    // Entry 0 is the pushed SetOrganisation and entry 1 the name that
    // attach_pushed_organisations_locked appends after it.
    ASSERT_EQ(journal.size(), 2U);
    EXPECT_EQ(journal[1]["author"], nullptr);
    EXPECT_EQ(journal[1]["command"], (Json{{"name", "Acme"}, {"type", "SetOrganisationName"}}));

    // An organisation's albums stay readable to its members: never encrypted.
    const std::string encrypt = R"({"type":"EnableClientSideEncryption"})";
    EXPECT_EQ(push(alice_token, s.titled, encrypt), std::pair(422, not_allowed("EnableClientSideEncryption")));
    EXPECT_FALSE(s.model.group(s.titled)->is_encrypted);
    // The counterpart of the refusal above: Carol's album is still outside any organisation, so
    // the same command is accepted there.
    EXPECT_EQ(push(carol_token, carols, encrypt).first, 200);
    EXPECT_TRUE(s.model.group(carols)->is_encrypted);
    EXPECT_THAT(s.fake.violations(), IsEmpty());
}

}  // namespace
}  // namespace fake_organisations_test
