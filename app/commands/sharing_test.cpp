// Sharing and joining through the dispatcher: two users, each with a
// database and device of their own, against one fake service. The owner
// shares albums; the friend joins them from the part of the link after "#".
#include "app/commands/sharing.hpp"

#include "core/codec/base64.hpp"
#include "core/command/group_command.hpp"
#include "core/crypto/constants.hpp"
#include "core/share/invitation.hpp"
#include "core/share/link_secret.hpp"
#include "core/text/log_safe.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/support/hostile_json.hpp"
#include "tests/support/invitation_mint.hpp"
#include "tests/support/service_command_rig.hpp"
#include "tests/support/small_stack.hpp"
#include "tests/support/sql_faults.hpp"
#include "vantro_core/build_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sodium.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sharing_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vantro_core::AlbumId;
using vantro_core::command::GroupCommand;
using vantro_test::FakeService;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::db::exec;
using vantro_test::db::local_journal;
using vantro_test::db::RefusedStatements;
using vantro_test::db::snapshot;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
namespace faults = vantro_test::faults;
using Bytes = std::vector<std::uint8_t>;
using Level = vantro_core::log::Level;

// share_lines compares a line's target with this text exactly, so lines logged under another
// target stay out of the log expectations below.
constexpr std::string_view share_target = "vantro_core::share";

// Writes two lower-case digits per byte, padded with a zero, so {0x0a, 0xff} becomes "0aff".
// Without the padding, different byte strings could give the same text.
std::string hex_of(std::span<const std::uint8_t> bytes) {
    std::string hex;
    for (auto byte : bytes) hex += fmt::format("{:02x}", byte);
    return hex;
}

// Reads the token afresh from the database on each call, so for a friend's device it must run
// after the FriendDevice constructor has replaced that token.
std::string device_token_hex(const vantro_core::db::front_dao::Dao& dao) {
    return hex_of(vantro_core::db::get_device_access_token(dao.conn));
}

// A user of the fake with this database's device bound to it and the device
// registered (its master album online). Answers the user id.
std::int64_t sign_in_at(FakeService& fake, const vantro_core::db::front_dao::Dao& dao, const std::string& email) {
    // The model hands out the user id and the master group id. Registering the database with these
    // same ids makes the local account and the service's account one and the same.
    const auto added = fake.model().add_user(email);
    fake.model().bind_device(device_token_hex(dao), added.user_id);
    auto registered = dao.register_device(added.master_group_id, std::nullopt, email, added.user_id);
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. The user id
    // is returned even if the registration failed.
    EXPECT_TRUE(registered.has_value()) << (registered ? std::string() : registered.error().text);
    return added.user_id;
}

// A second user's device on the same fake: its own database and device token.
struct FriendDevice : vantro_test::CommandRig {
    // The token is replaced before the shared states are rebuilt, because the client is
    // constructed from the token read at that moment. In the other order the client would keep the
    // earlier token while sign_in_at binds the new one.
    explicit FriendDevice(const FakeService& fake) {
        // The service tells users apart by the token bound to them, so the friend's database needs
        // 32 random bytes of its own.
        exec(dao.conn, "update config set device_access_token = randomblob(32)");
        states = std::make_shared<app_lib::SharedStates>(
            dao.clone(),
            vantro_core::client::Client(fake.api_base_url(), vantro_core::db::get_device_access_token(dao.conn)));
    }
};

// The JoinAlbum entries of a database's master album.
std::vector<GroupCommand::JoinAlbum> master_joins(const vantro_core::db::front_dao::Dao& dao) {
    std::vector<GroupCommand::JoinAlbum> out;
    // Album 0 is the master album. Its journal is walked in the order local_journal gives, and
    // commands of other kinds are passed over.
    for (const auto& command : local_journal(dao.conn, 0)) {
        if (const auto* join = std::get_if<GroupCommand::JoinAlbum>(&command.value)) out.push_back(*join);
    }
    return out;
}

// Tells an album marked encrypted by a local command from one that took the flag from its
// invitation: the first has an entry in its journal, the second has none.
std::size_t encryption_entries(const vantro_core::db::front_dao::Dao& dao, AlbumId album) {
    std::size_t count = 0;
    for (const auto& command : local_journal(dao.conn, album)) {
        count += std::holds_alternative<GroupCommand::EnableClientSideEncryption>(command.value);
    }
    return count;
}

// Takes what follows the first "#", as a page would hand it to join: ".../i#abc==" gives "abc==".
// With no "#" in the link, find answers npos, npos + 1 wraps to 0 and the whole link comes back.
std::string fragment_of(const json& shared) {
    const std::string link = shared.at("link").get<std::string>();
    return link.substr(link.find('#') + 1);
}

// Members are initialised in the order they are declared, after the base classes. The friend's
// device therefore finds the service running, and both users are signed in before a test body
// starts. A member that uses `fake`, `dao` or `joiner` must keep its place after them.
struct Sharing : vantro_test::ServiceCommandRig, ::testing::Test {
    FriendDevice joiner{fake};
    std::int64_t owner = sign_in_at(fake, dao, "owner@example.org");
    std::int64_t friend_user = sign_in_at(fake, joiner.dao, "friend@example.org");

    // Rule breaches recorded by the service fail the test here, even when the test's own
    // expectations all held.
    void TearDown() override { EXPECT_THAT(fake.violations(), IsEmpty()); }

    // The messages logged at `level` under the sharing target, in order.
    std::vector<std::string> share_lines(Level level) const {
        std::vector<std::string> out;
        for (const auto& line : log.lines()) {
            if (line.target == share_target && line.level == level) out.push_back(line.message);
        }
        return out;
    }

    // Runs as the owner, on the fixture's own rig, whereas join_ok goes through `joiner` and so
    // acts as the friend.
    json share_ok(AlbumId album) { return json::parse(ok("share", {{"albumId", album}})); }

    // The album id a join answers; -1 (and a failure) when it fails.
    AlbumId join_ok(const std::string& id) {
        const auto answer = joiner.call("join", {{"id", id}});
        // A refused join is recorded as a failure without stopping the test. The -1 names no
        // album, so a lookup with it cannot hit a real one by chance.
        if (answer.kind != vantro_test::RecordingResponder::Kind::Json) {
            ADD_FAILURE() << "join refused: " << answer.text;
            return -1;
        }
        return json::parse(answer.text).get<AlbumId>();
    }

    // Gives the owner's album a cover photo.
    void give_cover(AlbumId album) {
        // The file and album-file rows carry the fixed id 1, so this is for one album per
        // database. The doubled braces are format escapes: '{{}}' reaches the database as '{}'.
        // The cover id and the cover mark are set together; the mark is what the invitation
        // carries to the friend.
        exec(dao.conn, fmt::format(R"sql(
            insert into files (id, key, web_content_fingerprint, piece_counts) values
                (1, randomblob(32), randomblob(16), '{{}}');
            insert into album_files (id, file_id, album_id, meta) values
                (1, 1, {0}, '{{"original_file_name":"a.jpg","capture_time":null,"location":null}}');
            update albums set cover_album_file_id = 1, has_cover_photo = 1 where id = {0};)sql",
                                   album));
    }

    // An invitation that the owner left on the service for `group`, sealed
    // as the share command seals one but from any plaintext, with the
    // sealed bytes passed through `damage`. Answers the link's part after
    // "#" for `secret`.
    std::string mint(std::int64_t group, std::string_view plaintext, const Bytes& secret,
                     const std::function<void(Bytes&)>& damage = {}) {
        // Filled in by mint_invitation as an out parameter. The owner's database takes no part, so
        // a group made with add_album alone can be invited to.
        std::string link_part;
        const Reply made = vantro_test::mint_invitation(fake, owner, group, plaintext, secret, link_part, damage);
        EXPECT_EQ(made.status, 200) << made.body;
        return link_part;
    }
    // A fresh secret per call, so that two invitations made this way never share a link.
    std::string mint(std::int64_t group, std::string_view plaintext) { return mint(group, plaintext, random_secret()); }

    // The default of 16 bytes is what a real link holds: 22 base64 characters and "==". Other
    // sizes serve the tests of links that name no invitation.
    static Bytes random_secret(std::size_t size = 16) {
        Bytes secret(size);
        randombytes_buf(secret.data(), secret.size());
        return secret;
    }

    // The default album secret has the 32 bytes that join demands, so a payload is acceptable
    // unless a test passes another secret.
    static std::string payload_json(std::string name, std::optional<Bytes> secret = Bytes(32, 7)) {
        return vantro_core::share::InvitationPayload{.name = std::move(name), .secret = std::move(secret),
                                                     .thumbnail_fingerprint = std::nullopt}
            .to_json();
    }
};

// ---- Sharing ----------------------------------------------------------------

TEST_F(Sharing, ALinkLetsAnotherUserJoinTheAlbumsOneGroupAndEveryLaterLinkLeadsThere) {
    // The quotes, the backslash, a two-byte and a four-byte UTF-8 character must all survive JSON
    // escaping, sealing and opening unchanged; the friend's row is compared with this same string
    // below.
    const std::string caption = "Trip \"z\xC3\xA9\" \\ \xF0\x9F\x8C\x8D";
    const AlbumId trip = dao.create_album(caption, std::nullopt).value();
    // Given before the first share, because the invitation is made from the album as it stands
    // then, and the friend's row must show the cover mark.
    give_cover(trip);
    const auto secret = dao.get_album(trip).value()->secret;
    ASSERT_TRUE(secret.has_value());

    const json first = share_ok(trip);
    const std::string link = first["link"].get<std::string>();
    const std::string prefix = std::string(vantro_core::build_settings::web_host) + "/i#";
    EXPECT_THAT(link, StartsWith(prefix));
    // 16 bytes are 128 bits, which take 22 characters of six bits; the padding brings the text to
    // 24.
    EXPECT_THAT(link.substr(prefix.size()), MatchesRegex("[A-Za-z0-9_-]{22}=="));
    EXPECT_EQ(first["isEncrypted"], false);
    const auto group = dao.get_album(trip).value()->web_id;
    ASSERT_TRUE(group.has_value());
    // Going online is recorded in the owner's master album too, as an entry that joins the new
    // group with the album's secret.
    EXPECT_THAT(master_joins(dao), ElementsAre(GroupCommand::JoinAlbum{*group, secret}));

    const json second = share_ok(trip);
    // The links differ because the invitation secret is new for each share, though both lead to
    // the same group.
    EXPECT_NE(second["link"], first["link"]);
    const auto sent = fake.requests("invitation/create");
    ASSERT_EQ(sent.size(), 2u);
    // A null group id asks the service to make a group. The second request names the recorded one,
    // which keeps the album from being split over two groups.
    EXPECT_TRUE(json::parse(sent[0].body)["group_id"].is_null());
    EXPECT_EQ(json::parse(sent[1].body)["group_id"], *group);
    EXPECT_NE(json::parse(sent[0].body)["invitation_id"], json::parse(sent[1].body)["invitation_id"]);
    EXPECT_EQ(dao.get_album(trip).value()->web_id, group);
    // Still one entry: the second share found the album online and had nothing to record.
    EXPECT_EQ(master_joins(dao).size(), 1u);

    // The friend joins with each link: one album, under the one group.
    const AlbumId joined = join_ok(fragment_of(first));
    const auto row = joiner.dao.get_album(joined).value();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->caption, caption);
    EXPECT_EQ(row->web_id, group);
    // The friend must hold the owner's own album secret, which travelled sealed in the invitation.
    EXPECT_EQ(row->secret, secret);
    EXPECT_TRUE(row->has_cover_photo);
    EXPECT_FALSE(row->is_encrypted);
    EXPECT_EQ(row->mode, vantro_core::AlbumMode::Filesystem);
    EXPECT_TRUE(fake.model().group(*group)->has_member(friend_user));
    EXPECT_THAT(master_joins(joiner.dao), ElementsAre(GroupCommand::JoinAlbum{*group, secret}));

    // Joining by the second link finds the album already there under its group, so the id is the
    // same and the friend's master album gets no second entry.
    EXPECT_EQ(join_ok(fragment_of(second)), joined);
    EXPECT_EQ(master_joins(joiner.dao).size(), 1u);
    EXPECT_EQ(fake.model().groups().size(), 3u);  // two master groups and the album's
    const std::string joined_line = fmt::format("Joined group {}", *group);
    // The line is logged for the repeated join as well, hence twice.
    EXPECT_THAT(share_lines(Level::Info), ElementsAre(joined_line, joined_line));
}

TEST_F(Sharing, TheAnswerCarriesTheAlbumsEncryptionFlagAndAnOnlineAlbumIsNotWrittenTo) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "not encrypted");
        // An album takes its encryption flag from this setting when it is created, so the setting
        // must be written before create_album.
        exec(dao.conn, fmt::format("update config set has_client_side_encryption_configured = {}", encrypted ? 1 : 0));
        const AlbumId album = dao.create_album("Album", std::nullopt).value();
        ASSERT_EQ(dao.get_album(album).value()->is_encrypted, encrypted);

        EXPECT_EQ(share_ok(album)["isEncrypted"], encrypted);
        EXPECT_EQ(json::parse(fake.requests("invitation/create").back().body)["is_encrypted"], encrypted);

        // Taken after the first share, since that one records the group. From here on the album is
        // online and sharing it again must leave the database as it is.
        const auto before = snapshot(dao.conn);
        EXPECT_EQ(share_ok(album)["isEncrypted"], encrypted);
        EXPECT_EQ(snapshot(dao.conn), before);
    }
}

TEST_F(Sharing, AFailedShareRecordsNothingAndTheNextOneStillAsksForAGroup) {
    // One faulty answer of the service with the error the user sees for it. The first three cases
    // fail in the request itself and log no warning; the other three bring an answer that is not
    // the expected record, which gives "Incomplete body" and a Warn line.
    struct Case {
        std::string name;
        Rule rule;
        std::string error;
        std::string warning;  // the Warn line under the share target; empty: none
    };
    std::vector<Case> cases;
    cases.push_back({"throttled", faults::throttle("invitation/create", "5"), "Throttled", ""});
    cases.push_back({"server error", faults::server_error("invitation/create"), "Server error", ""});
    cases.push_back({"not JSON", faults::ok_not_json("invitation/create"), "Server error", ""});
    cases.push_back({"another record", Rule::post("invitation/create").respond(Reply::json(200, {{"group", 1}})),
                     "Incomplete body", "parse CreateInvitationResponse: missing field `invitation_id`"});
    // An answer without a body is read as JSON null, which is why the reader complains of a null
    // and not of a missing field.
    cases.push_back({"204", Rule::post("invitation/create").respond(Reply::no_content()), "Incomplete body",
                     "parse CreateInvitationResponse: invalid type: null, expected struct CreateInvitationResponse"});
    // The id is right but arrives as a string. The reader does not convert it, so "5003" is
    // refused where the number 5003 would do.
    cases.push_back({"group id as text",
                     Rule::post("invitation/create")
                         .respond(Reply::json(200, {{"group_id", "5003"}, {"invitation_id", "x"}, {"status", "created"}})),
                     "Incomplete body", R"(parse CreateInvitationResponse: invalid type: string "5003", expected i64)"});

    const AlbumId trip = dao.create_album("Trip", std::nullopt).value();
    // Taken once, before the loop, so that a change left by an earlier case would show in the
    // later ones as well.
    const auto before = snapshot(dao.conn);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The rule is moved out of its case, which is why the vector is not const and a case can
        // run once only.
        fake.script(std::move(c.rule));
        EXPECT_EQ(refused("share", {{"albumId", trip}}), c.error);
        EXPECT_EQ(snapshot(dao.conn), before);
        const auto warnings = share_lines(Level::Warn);
        if (c.warning.empty()) {
            EXPECT_THAT(warnings, IsEmpty());
        } else {
            EXPECT_THAT(warnings, ElementsAre(c.warning));
        }
    }
    // Shows that each scripted fault was really met by a request; otherwise a case might have
    // passed for another reason.
    EXPECT_THAT(fake.unused_rules(), IsEmpty());

    // With no rule left the same album can be shared. The null group id proves that none of the
    // failures left a group behind.
    share_ok(trip);
    EXPECT_TRUE(json::parse(fake.requests("invitation/create").back().body)["group_id"].is_null());
    EXPECT_EQ(master_joins(dao).size(), 1u);
}

TEST_F(Sharing, AnAlbumIdThatNamesNoShareableAlbumIsAnErrorAndAsksNothing) {
    // The master album is the account: its secret must never go into a link.
    const auto before = snapshot(dao.conn);
    // 4242 and -1 have no row, while 0 does exist: it is the master album and is refused on
    // purpose with the same text.
    for (const AlbumId album : {AlbumId{4242}, AlbumId{-1}, AlbumId{0}}) {
        EXPECT_EQ(refused("share", {{"albumId", album}}), "No such album") << album;
    }
    EXPECT_EQ(fake.count("invitation/create"), 0u);
    EXPECT_EQ(snapshot(dao.conn), before);
}

TEST_F(Sharing, TwoSharesOfOneOfflineAlbumAtOnceEndInOneGroup) {
    const AlbumId trip = dao.create_album("Trip", std::nullopt).value();
    // The first request waits at the service, so that the second share
    // starts while the album has no group yet.
    fake.script(Rule::post("invitation/create").delay(300ms));
    // Declared outside the thread that writes it, and read only after the thread has been joined.
    app_lib::commands::CommandResult first;
    std::thread sharing([&] { first = app_lib::commands::share(states->client, trip, dao); });
    // Once the service has counted the first request, that share is known to be waiting for its
    // answer with the album's invitation lock held. Starting the second share earlier could let it
    // go first.
    ASSERT_TRUE(fake.model().wait_for([&] { return fake.count("invitation/create") == 1; }, 10s));
    // Waits for the invitation lock until the first share has recorded the group, then reads the
    // album and finds it online.
    const auto second = app_lib::commands::share(states->client, trip, dao);
    sharing.join();

    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    const auto group = dao.get_album(trip).value()->web_id;
    ASSERT_TRUE(group.has_value());
    const auto sent = fake.requests("invitation/create");
    ASSERT_EQ(sent.size(), 2u);
    // The proof of the waiting: had the second share read the album before the first was done, its
    // request would carry a null group id.
    EXPECT_EQ(json::parse(sent[1].body)["group_id"], *group);
    EXPECT_EQ(master_joins(dao).size(), 1u);
    // Both links lead the friend to the album's group.
    for (const auto& shared : {*first, *second}) {
        // Written out and parsed again to get the JSON type that fragment_of takes.
        const AlbumId joined = join_ok(fragment_of(json::parse(shared.dump())));
        EXPECT_EQ(joiner.dao.get_album(joined).value()->web_id, group);
    }
}

// ---- Joining ----------------------------------------------------------------

TEST_F(Sharing, TheSecretIsReadWithOrWithoutPaddingButOnlyInTheUrlSafeAlphabet) {
    // 0xfb 0xff 0xbf is "-_-_" in the URL-safe alphabet and "+/+/" in the standard one.
    Bytes secret;
    // Five times three bytes give 15 bytes and 20 characters of the two that differ between the
    // alphabets. The zero byte pushed after them makes 16 bytes and adds "AA==".
    for (int i = 0; i < 5; ++i) secret.insert(secret.end(), {0xfb, 0xff, 0xbf});
    secret.push_back(0);
    const std::int64_t group = fake.model().add_album(owner);
    const std::string padded = mint(group, payload_json("Trip"), secret);
    // Pins the text that the cases are cut from; if it differed, the lengths and offsets below
    // would mean nothing.
    ASSERT_EQ(padded, "-_-_-_-_-_-_-_-_-_-_AA==");
    // Rewrites the same bytes in the standard alphabet, leaving the letters and the padding alone.
    const auto standard = [](std::string text) {
        std::ranges::replace(text, '-', '+');
        std::ranges::replace(text, '_', '/');
        return text;
    };

    struct Case {
        std::string name;
        std::string id;
        std::string error;  // empty: joins
    };
    // Cutting at 22 drops both padding signs, which is accepted; cutting at 23 leaves one, which
    // is not. Byte 43 is "+", the first character of the standard spelling, hence offset 0.
    const std::vector<Case> cases = {
        {"padded", padded, ""},
        {"without padding", padded.substr(0, 22), ""},
        {"standard alphabet", standard(padded), "base64 decode failed : Invalid byte 43, offset 0."},
        {"standard alphabet without padding", standard(padded.substr(0, 22)),
         "base64 decode failed : Invalid byte 43, offset 0."},
        {"one padding sign", padded.substr(0, 23), "base64 decode failed : Invalid padding"},
    };
    std::optional<AlbumId> album;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the call, so that a decoding error can be shown to send nothing and a
        // good link to send exactly one request.
        const std::size_t asked = fake.count("invitation/join");
        if (c.error.empty()) {
            const AlbumId joined = join_ok(c.id);
            // Both spellings that decode must lead to the same album; the first one joined sets
            // the id to compare with.
            if (album) {
                EXPECT_EQ(joined, *album);
            }
            album = joined;
            EXPECT_EQ(fake.count("invitation/join"), asked + 1);
        } else {
            EXPECT_EQ(joiner.refused("join", {{"id", c.id}}), c.error);
            EXPECT_EQ(fake.count("invitation/join"), asked);
        }
    }
    ASSERT_TRUE(album.has_value());
    EXPECT_EQ(joiner.dao.get_album(*album).value()->web_id, group);
}

// Whoever answers as the service can answer a join with JSON a million
// levels deep (no JSON to the client) or a million members wide and of
// another shape: the join fails with its text, its line shows a kilobyte of
// the answer at most, and nothing walks the answer by a recursion per level.
TEST_F(Sharing, ADeepOrWideJoinAnswerFailsTheJoinWithABoundedLine) {
    // One invitation serves for all the answers, because the scripted answer replaces the
    // service's own and no join succeeds.
    const std::string id = mint(fake.model().add_album(owner), payload_json("Trip"));
    const std::string albums = vantro_test::db::value(joiner.dao.conn, "select count(*) from albums");
    for (const auto& answer : vantro_test::hostile_json_table()) {
        SCOPED_TRACE(answer.name);
        log.clear();
        fake.script(Rule::post("invitation/join").respond(Reply::bytes(200, "application/json", answer.text)));

        std::string error;
        // With little stack to use, a walk that recursed once per level would end the test run
        // instead of passing unnoticed.
        vantro_test::on_small_stack([&] { error = joiner.refused("join", {{"id", id}}); });

        const auto warnings = share_lines(Level::Warn);
        // Too deep an answer never becomes JSON in the client, so it counts as a failed request
        // and nothing is logged. A wide one is valid JSON of the wrong shape and fails later, in
        // the reader, with a warning.
        if (answer.too_deep) {
            EXPECT_EQ(error, "failed to fetch invitation");
            EXPECT_THAT(warnings, IsEmpty());
        } else {
            EXPECT_EQ(error, "failed to parse invitation");
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_THAT(warnings[0], StartsWith("failed to parse invitation: "));
            EXPECT_THAT(warnings[0], EndsWith("... (cut short)"));
            // Allows one limit for the reader's text, one for the answer, and 64 bytes for the
            // fixed words around them.
            EXPECT_LE(warnings[0].size(), 2 * vantro_core::text::log_safe_limit + 64);
        }
    }
    EXPECT_EQ(vantro_test::db::value(joiner.dao.conn, "select count(*) from albums"), albums);
}

TEST_F(Sharing, AJoinThatFailsChangesNothingAndSaysWhere) {
    const std::int64_t group = fake.model().add_album(owner);
    struct Case {
        std::string name;
        // A function and not a ready id, so that a case scripts its rule just before its own join
        // and not while the table is being built.
        std::function<std::string()> arrange;  // answers the id to join with
        std::string error;                     // the whole text, or its start when `error_end` is given
        std::string error_end;
        std::string warning;  // the Warn line under the share target; empty: none
    };
    // Makes an arrangement in which the invitation is good but the service answers the join with
    // `reply`. The inner lambda copies the reply, because it runs long after this parameter is
    // gone.
    const auto unread = [&](Reply reply) {
        return [this, group, reply] {
            fake.script(Rule::post("invitation/join").respond(reply));
            return mint(group, payload_json("Trip"));
        };
    };
    // The cases follow the path of a join: the request fails, the answer is not the record, the
    // payload does not open, the opened text is not a payload, the album secret has the wrong
    // length. A link of five bytes or none still decodes, so it gets as far as the request.
    const std::vector<Case> cases = {
        {"no such invitation", [] { return vantro_core::share::encode_base64_url(random_secret()); },
         "failed to fetch invitation", "", ""},
        {"a secret of five bytes", [] { return vantro_core::share::encode_base64_url(random_secret(5)); },
         "failed to fetch invitation", "", ""},
        {"no bytes at all", [] { return std::string(); }, "failed to fetch invitation", "", ""},
        {"throttled",
         [&] {
             // The rule covers invitation/join alone, so the invitation minted after it is still
             // accepted.
             fake.script(faults::throttle("invitation/join", "30"));
             return mint(group, payload_json("Trip"));
         },
         "failed to fetch invitation", "", ""},
        {"another record", unread(Reply::json(200, {{"payload", "AAEC"}})), "failed to parse invitation", "",
         R"(failed to parse invitation: missing field `group_id`. Resp was {"payload":"AAEC"})"},
        {"204", unread(Reply::no_content()), "failed to parse invitation", "",
         "failed to parse invitation: invalid type: null, expected struct JoinResponse. Resp was null"},
        {"damaged payload",
         [&] { return mint(group, payload_json("Trip"), random_secret(), [](Bytes& sealed) { sealed.back() ^= 1; }); },
         "InvitationPayload parsing failure : Decrypt failed. ", "", ""},
        {"payload cut short", [&] { return mint(group, payload_json("Trip"), random_secret(), [](Bytes& s) { s.resize(15); }); },
         "InvitationPayload parsing failure : Decrypt failed. ", "", ""},
        {"not an invitation payload", [&] { return mint(group, R"({"title":"Trip"})"); },
         "InvitationPayload parsing failure : missing field `name`", ". ", ""},
        {"album secret of 16 bytes", [&] { return mint(group, payload_json("Trip", Bytes(16, 7))); },
         "album secret must be 32 bytes", "", ""},
    };
    const auto before = snapshot(joiner.dao.conn);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::string id = c.arrange();
        const std::size_t asked = fake.count("invitation/join");
        const std::string error = joiner.refused("join", {{"id", id}});
        // Where the reader's message may go on after the field's name, only its start and the
        // closing ". " are pinned.
        if (c.error_end.empty()) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_THAT(error, StartsWith(c.error));
            EXPECT_THAT(error, EndsWith(c.error_end));
        }
        // Each case sends exactly one request, even the empty id, so these failures all come after
        // the base64 step.
        EXPECT_EQ(fake.count("invitation/join"), asked + 1);
        EXPECT_EQ(snapshot(joiner.dao.conn), before);
        const auto warnings = share_lines(Level::Warn);
        if (c.warning.empty()) {
            EXPECT_THAT(warnings, IsEmpty());
        } else {
            EXPECT_THAT(warnings, ElementsAre(c.warning));
        }
    }
    EXPECT_THAT(fake.unused_rules(), IsEmpty());
    // Every request named the invitation by 64 lower-case hex digits, five-byte secret included.
    for (const auto& request : fake.requests("invitation/join")) {
        // 64 digits are 32 bytes, whatever the length of the secret: the invitation's name has a
        // fixed size.
        EXPECT_THAT(json::parse(request.body)["invitation_id"].get<std::string>(), MatchesRegex("[0-9a-f]{64}"));
    }
}

TEST_F(Sharing, AnArchivedAlbumIsBroughtBackUnderItsId) {
    const std::int64_t group = fake.model().add_album(owner);
    const std::string id = mint(group, payload_json("Trip"));
    const AlbumId joined = join_ok(id);
    ASSERT_TRUE(joiner.dao.set_album_archived(joined, true).has_value());
    // Both are read after the archiving, so that they show what joining again adds: no journal
    // entry and no row. The count takes in archived albums, so a second album beside the archived
    // one would be noticed.
    const auto joins = master_joins(joiner.dao);
    const auto albums = vantro_test::db::value(joiner.dao.conn, "select count(*) from albums");

    EXPECT_EQ(join_ok(id), joined);
    const auto row = joiner.dao.get_album(joined).value();
    EXPECT_EQ(row->mode, vantro_core::AlbumMode::Filesystem);
    EXPECT_EQ(master_joins(joiner.dao), joins);
    EXPECT_EQ(vantro_test::db::value(joiner.dao.conn, "select count(*) from albums"), albums);
}

TEST_F(Sharing, AJoinedAlbumIsEncryptedByTheUserOnlyOutsideOrganisationsAndWhenNotAlready) {
    struct Case {
        std::string name;
        bool group_encrypted;
        std::optional<std::int64_t> organisation;
        bool configured;  // the friend's account encrypts its albums
        bool encrypted;   // the joined album
        // Tells who encrypted the album: 1 when the join marked it, 0 when the flag came with the
        // invitation or the album stays unencrypted.
        std::size_t entries;  // EnableClientSideEncryption entries in its journal
    };
    const std::vector<Case> cases = {
        {"plain album, encrypting user", false, std::nullopt, true, true, 1},
        {"plain album, user without encryption", false, std::nullopt, false, false, 0},
        {"organisation album, encrypting user", false, 9001, true, false, 0},
        {"encrypted album, encrypting user", true, std::nullopt, true, true, 0},
        {"encrypted organisation album, user without encryption", true, 9001, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the join, which reads it to decide whether to mark the album.
        exec(joiner.dao.conn,
             fmt::format("update config set has_client_side_encryption_configured = {}", c.configured ? 1 : 0));
        // A new group for each case, so that each join makes a new album whose journal holds
        // nothing from the cases before.
        const std::int64_t group = fake.model().add_album(owner, c.group_encrypted);
        fake.model().set_group_organisation(group, c.organisation);
        const AlbumId joined = join_ok(mint(group, payload_json(c.name)));
        EXPECT_EQ(joiner.dao.get_album(joined).value()->is_encrypted, c.encrypted);
        EXPECT_EQ(encryption_entries(joiner.dao, joined), c.entries);
    }
}

TEST_F(Sharing, ADatabaseThatFailsTheEncryptionStepLeavesAJoinThatJoiningAgainFinishes) {
    exec(joiner.dao.conn, "update config set has_client_side_encryption_configured = 1");
    const std::int64_t group = fake.model().add_album(owner);
    const std::string id = mint(group, payload_json("Trip"));
    // SQLite words a refusal by its authorizer in two ways, "not authorized" for a statement and
    // "access to ... is prohibited" for a column read, and either may come up here.
    const auto refused_by_database = ::testing::AllOf(
        HasSubstr("sqlite error "), ::testing::AnyOf(HasSubstr("not authorized"), HasSubstr("is prohibited")));
    const auto before = snapshot(joiner.dao.conn);
    {
        // Read before anything is written: nothing joined.
        RefusedStatements refused_read(joiner.dao.conn,
                                       RefusedStatements::read("config", "has_client_side_encryption_configured"));
        EXPECT_THAT(joiner.refused("join", {{"id", id}}), refused_by_database);
    }
    // The refusal ended with its scope, so the snapshot can read the config table again.
    EXPECT_EQ(snapshot(joiner.dao.conn), before);
    {
        // This time the setting can be read and the join itself is written; the refusal strikes at
        // the later update that marks the album encrypted.
        RefusedStatements refused_mark(joiner.dao.conn, RefusedStatements::update("albums", "is_encrypted"));
        EXPECT_THAT(joiner.refused("join", {{"id", id}}), refused_by_database);
    }
    // The third attempt finds the album joined but unmarked and does the missing step. The single
    // journal entry shows that the failed attempt left none of its own.
    const AlbumId joined = join_ok(id);
    EXPECT_TRUE(joiner.dao.get_album(joined).value()->is_encrypted);
    EXPECT_EQ(encryption_entries(joiner.dao, joined), 1u);
    // The two are the friend's master album, online since sign-in, and the joined one. Three
    // failed or repeated joins must not have made another.
    EXPECT_EQ(vantro_test::db::value(joiner.dao.conn, "select count(*) from albums where web_id is not null"), "2");
}

}  // namespace
}  // namespace sharing_test
