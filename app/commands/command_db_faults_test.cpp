// Every registered command that uses the database, called through the
// dispatcher over a database that refuses one statement: the call answers
// the database's text, the process lives, the database is as it was and no
// event is raised.
//
// The refusals are not chosen by hand: a first call records every statement
// the command prepares (SQLite's authorizer sees each table, column,
// function and transaction verb), and each of them is then refused in turn
// on a fresh copy of the same database. A statement the page's lists read
// row by row, a BEGIN, a COMMIT and a read before any write are all covered
// the same way, so a path that still stops the program on a refused
// statement ends this test.
//
// Commands that take the client run against a fake service, seeded by their
// row so that the call gets as far as the database: the service has answered
// by then, and the refusal must still be answered with the database's text.
// Work that the command only tries (the account-information refresh after a
// sign-in) may fail without changing the answer; its refusals are told apart
// by the row and must leave a Warn line instead.
#include "core/crypto/album_secret.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/invitation_mint.hpp"
#include "tests/support/service_command_rig.hpp"
#include "tests/support/sql_faults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace command_db_faults_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vantro_test::before_first_read;
using vantro_test::RecordingResponder;
using vantro_test::sign_in_token;
using vantro_test::db::value;
using vantro_test::db::exec;
using vantro_test::db::RefusedStatements;
using vantro_test::db::snapshot;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The text of a statement that SQLite's authorizer refused: "sqlite error 23
// (extended 23): not authorized" or "... access to <table>.<column> is
// prohibited", and for a refused function "sqlite error 1 (extended 1): not
// authorized to use function: <name>".
auto refusal_text() {
    using ::testing::AllOf;
    using ::testing::AnyOf;
    return AllOf(HasSubstr("sqlite error "), AnyOf(HasSubstr("not authorized"), HasSubstr("is prohibited")));
}
constexpr std::uint64_t progress_channel = 1;

// A signed-in account with the client-side encryption configured, an online
// master album, an online album "Trip" (1) with one stored photo, its cover,
// two members, a queued file and a history entry, a local album (2), and on
// disk a photo to add and a folder to import. The fake service starts when a
// row first asks for it (service()); the client then talks to it.
struct FaultRig : vantro_test::CommandRig {
    fs::path to_add = dir / "new" / "a.jpg";
    fs::path import_root = dir / "import";

    FaultRig() {
        sign_in(42);
        exec(dao.conn, R"sql(
            update albums set web_id = 1 where id = 0;
            update config set global_nickname = 'Old', email = 'a@b.c', language = 'en',
                              has_client_side_encryption_configured = 1;
            insert into albums (id, caption, last_opened, sync_cursor, mode, web_id, secret) values
                (1, 'Trip', 0, 0, 'filesystem', 500, zeroblob(32)),
                (2, 'Local', 0, 0, 'filesystem', NULL, zeroblob(32));
            insert into files (id, key, web_content_fingerprint, piece_counts) values
                (1, zeroblob(32), randomblob(16), '{}');
            insert into album_files (id, file_id, album_id, meta) values
                (1, 1, 1, '{"original_file_name":"a.jpg","capture_time":null,"location":null}');
            insert into file_resolutions (file_id, resolution, status, payload_last_known_location, checksum,
                                          last_file_write, size) values
                (1, 'original', 'healthy', '/photos/Trip/a.jpg', zeroblob(32), 1, 1),
                (1, 'thumbnail', 'healthy', '/photos/Trip/a-thumbnail.jpg', zeroblob(32), 1, 1);
            insert into members (album_id, user_id, nickname) values (1, 42, 'Old'), (1, 7, 'Friend');
            insert into pending_files (album_id, path) values (1, '/photos/new.jpg');
            insert into journal_entries (album_id, content, status) values (1, null, 'leeched');
        )sql");
        const auto photo = vantro_test::jpeg_file(vantro_test::quadrant_image(8, 8));
        for (const auto& path : {to_add, import_root / "2024" / "North" / "2024-03-15" / "n.jpg"}) {
            fs::create_directories(path.parent_path());
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
        }
        channels[progress_channel] = std::make_shared<vantro_test::RecordingChannel>();
        events->take();
    }

    // The fake service, started on first use; from then on the shared client
    // is this device talking to it (its token as token_hex()).
    vantro_test::FakeService& service() {
        if (!fake) {
            fake.emplace();
            states = std::make_shared<app_lib::SharedStates>(
                dao.clone(),
                vantro_core::client::Client(fake->api_base_url(), vantro_core::db::get_device_access_token(dao.conn)));
        }
        return *fake;
    }
    std::string token_hex() const {
        std::string hex;
        for (auto byte : vantro_core::db::get_device_access_token(dao.conn)) hex += fmt::format("{:02x}", byte);
        return hex;
    }

    // The device as a fresh installation has it: not linked to any account.
    void unlink_device() {
        exec(dao.conn, "update albums set web_id = null where id = 0; update config set is_device_registered = 0");
    }

    // A user of the fake whose account information names an edition, with
    // this device bound to it (as after a sign-in on the service's side).
    vantro_test::ServiceModel::AddedUser bound_user(const std::string& email) {
        auto user = service().model().add_user(email);
        service().model().set_edition(user.user_id, "tarnvale");
        service().model().bind_device(token_hex(), user.user_id);
        return user;
    }

    std::optional<vantro_test::FakeService> fake;
    vantro_test::LogCapture log;
};

struct CommandCall {
    std::string command;
    // Seeds what the call needs on a fresh rig (the database, the fake
    // service) and gives the call's arguments.
    std::function<json(FaultRig&)> args;
    // Whether the command is one transaction. The folder import commits each
    // album it creates on its own (the import's own test pins what stays).
    bool one_transaction = true;
    // Whether the command has gone on to work whose failure it only logs;
    // a statement prepared only then may be refused without an error answer.
    std::function<bool(const FaultRig&)> best_effort_now = {};
};

json no_args(const FaultRig&) { return json::object(); }
std::function<json(FaultRig&)> fixed(json args) {
    return [args = std::move(args)](const FaultRig&) { return args; };
}

// After a link, the refresh of the account information (whose failure only
// logs) begins with its request.
bool refreshing_after_link(const FaultRig& rig) { return rig.fake && rig.fake->count("user/account-info") > 0; }

// A master secret protected by the password "pass phrase"; made once, since
// the derivation is slow on purpose.
const std::string& protected_secret() {
    static const std::string sealed =
        vantro_test::sealed_master_secret(vantro_core::crypto::AlbumSecret{{7, 7, 7}}, "pass phrase");
    return sealed;
}

std::vector<CommandCall> calls() {
    return {
        {"list_albums", fixed({{"filters", {{"archive", false}}}})},
        {"list_albums", fixed({{"filters", {{"archive", true}}}})},
        {"get_album_list_order", no_args},
        {"set_album_list_order", fixed({{"order", "oldest"}})},
        {"create_album", fixed({{"name", "New"}})},
        {"create_album", fixed({{"name", "Team"}, {"organisationId", 7}})},
        {"get_album_content", fixed({{"albumId", 1}})},
        {"list_album_events", fixed({{"albumId", 1}})},
        {"delete_for_everyone", fixed({{"album", 1}, {"file", 1}})},
        {"add_photos", [](const FaultRig& rig) { return json{{"album", 1}, {"paths", {rig.to_add.string()}}}; }},
        {"import_existing_folder",
         [](const FaultRig& rig) {
             return json{{"root", rig.import_root.string()},
                         {"organisationId", 3},
                         {"onProgress", "__CHANNEL__:" + std::to_string(progress_channel)}};
         },
         false},
        {"get_user_settings", no_args},
        {"save_user_settings",
         fixed({{"settings", {{"globalNickname", "New"}, {"localStorageRoot", "/elsewhere"}, {"downloadPolicy", nullptr}}}})},
        {"get_sync_counts", no_args},
        {"schedule_download_best_resolution_for_all_files", no_args},
        {"set_album_archived", fixed({{"album", 1}, {"isArchived", true}})},
        {"save_album_settings", fixed({{"album", 1}, {"settings", {{"title", "Renamed"}, {"cover", 1}, {"nickname", "Me"}}}})},
        {"open_album_folder", fixed({{"albumId", 1}})},
        {"get_auth_state", no_args},
        {"set_album_organisation", fixed({{"albumId", 1}, {"organisationId", 9}})},
        {"list_known_users", no_args},
        // Interface preferences; and the member commands on an album without a
        // server group, which read the database without asking the service.
        {"get_edition", no_args},
        {"get_language", no_args},
        {"set_language", fixed({{"language", "fr"}})},
        {"list_members", fixed({{"albumId", 2}})},
        {"remove_member", fixed({{"albumId", 2}, {"userId", 7}})},
        {"invite_by_email", fixed({{"albumId", 2}, {"emails", {"x@example.org"}}})},
        // The drag folder goes into the rig's own app storage folder.
        {"prepare_photos_for_drag",
         [](const FaultRig& rig) {
             rig.dao.conn.lock()->set_app_storage_dir(rig.dir / "app_storage");
             return json{{"albumId", 1}, {"fileIds", {1}}};
         }},
        // Commands that take the client: the row seeds the fake (rig.service())
        // so that the call gets as far as the database.
        {"complete_auth",
         [](FaultRig& rig) {
             rig.unlink_device();
             return json{{"jwt", sign_in_token(rig.service(), "new@example.org")}, {"email", "new@example.org"},
                         {"flow", "create_account"}};
         },
         true, refreshing_after_link},
        {"complete_auth",
         [](FaultRig& rig) {
             rig.unlink_device();
             rig.service().model().add_user("old@example.org");
             return json{{"jwt", sign_in_token(rig.service(), "old@example.org")}, {"email", "old@example.org"}, {"flow", "login"}};
         },
         true, refreshing_after_link},
        {"unlock_password_login",
         [](FaultRig& rig) {
             rig.unlink_device();
             const auto user = rig.bound_user("locked@example.org");
             return json{{"masterWebId", user.master_group_id}, {"userId", user.user_id},
                         {"encryptedMasterSecret", protected_secret()}, {"password", "pass phrase"},
                         {"email", "locked@example.org"}};
         },
         true, refreshing_after_link},
        {"start_qr_login",
         [](FaultRig& rig) {
             rig.unlink_device();
             auto& model = rig.service().model();
             model.set_recovery_key(model.add_user("phone@example.org").user_id, "recovery-1");
             before_first_read(rig.service(), rig.app, [&model](const std::string& qr) {
                 model.play_linking_phone(qr, "recovery-1", std::string(43, 'A') + "=", 1);
             });
             return json::object();
         },
         true, refreshing_after_link},
        {"list_organisation_albums",
         [](FaultRig& rig) {
             const auto user = rig.bound_user("org@example.org");
             return json{{"organisationId", rig.service().model().add_organisation("Acme", {{user.user_id, "member"}})}};
         }},
        {"join_organisation_album",
         [](FaultRig& rig) {
             const auto user = rig.bound_user("org@example.org");
             auto& model = rig.service().model();
             const auto acme = model.add_organisation("Acme", {{user.user_id, "member"}});
             return json{{"groupId", model.add_organisation_album(acme, user.user_id, std::nullopt)}, {"title", "Team"}};
         }},
        // The local album "Local" goes online: its group is recorded.
        {"share",
         [](FaultRig& rig) {
             (void)rig.bound_user("share@example.org");
             return json{{"albumId", 2}};
         }},
        // An encrypted group: nothing is left to mark after the join itself.
        {"join",
         [](FaultRig& rig) {
             const auto user = rig.bound_user("join@example.org");
             auto& model = rig.service().model();
             const auto owner = model.add_user("owner@example.org").user_id;
             const auto group = model.add_album(owner, true);
             const std::string payload = vantro_core::share::InvitationPayload{
                 .name = "Joined", .secret = std::vector<std::uint8_t>(32, 7), .thumbnail_fingerprint = std::nullopt}
                                             .to_json();
             std::string link_part;
             const auto made = vantro_test::mint_invitation(rig.service(), owner, group, payload,
                                                            std::vector<std::uint8_t>(16, 3), link_part);
             EXPECT_EQ(made.status, 200) << made.body;
             (void)user;
             return json{{"id", link_part}};
         }},
        {"refresh_account_info",
         [](FaultRig& rig) {
             (void)rig.bound_user("info@example.org");
             return json::object();
         }},
    };
}

// One thing the authorizer was asked about: its action code and two texts.
using Authorized = std::tuple<int, std::string, std::string>;

// Every state but the login-flow holder and the client is the database
// (under its several names).
bool uses_database(const app_lib::commands::CommandEntry& entry) {
    return std::ranges::any_of(entry.inputs, [](const app_lib::commands::InputInfo& input) {
        return input.kind == app_lib::commands::InputKind::State && input.key != "state" && input.key != "client";
    });
}

TEST(CommandDatabaseFaults, EveryCommandThatUsesTheDatabaseIsCalledHere) {
    FaultRig rig;
    std::set<std::string> called;
    for (const auto& call : calls()) called.insert(call.command);
    for (const auto& entry : rig.dispatcher.entries()) {
        if (uses_database(entry)) {
            EXPECT_TRUE(called.contains(std::string(entry.name))) << entry.name;
        }
    }
}

TEST(CommandDatabaseFaults, EveryRefusedStatementIsAnsweredWithItsTextAndLeavesNothing) {
    for (const auto& call : calls()) {
        // Every statement the call prepares when nothing is refused, and
        // whether it was prepared only while the command's work was best
        // effort.
        std::map<Authorized, bool> seen;
        {
            FaultRig rig;
            const auto args = call.args(rig);
            {
                RefusedStatements watching(rig.dao.conn, [&](int action, std::string_view first, std::string_view second) {
                    const bool best_effort = call.best_effort_now && call.best_effort_now(rig);
                    auto [at, inserted] = seen.emplace(Authorized(action, first, second), best_effort);
                    if (!inserted) at->second = at->second && best_effort;
                    return false;
                });
                (void)rig.call(call.command, args);
            }
        }
        ASSERT_FALSE(seen.empty()) << call.command << " prepared no statement";
        for (const auto& [refused_statement, best_effort] : seen) {
            const auto& [action, first, second] = refused_statement;
            // A savepoint's rollback is the code's own clean-up, like ROLLBACK.
            if (action == SQLITE_SAVEPOINT && first == "ROLLBACK") continue;
            FaultRig rig;
            const auto args = call.args(rig);
            SCOPED_TRACE(call.command + " " + args.dump() + " refused (" + std::to_string(action) + ", " + first +
                         ", " + second + ")" + (best_effort ? " while best effort" : ""));
            const auto before = snapshot(rig.dao.conn);
            bool refused_one = false;
            RecordingResponder::Answer answer;
            {
                RefusedStatements refusal(rig.dao.conn, [&](int a, std::string_view f, std::string_view s) {
                    const bool refuse = Authorized(a, f, s) == refused_statement;
                    refused_one = refused_one || refuse;
                    return refuse;
                });
                answer = rig.call(call.command, args);
            }
            ASSERT_TRUE(refused_one) << "the second call took another path";
            if (best_effort) {
                // The command's own work stands; the failure is logged.
                EXPECT_EQ(answer.kind, RecordingResponder::Kind::Json) << answer.text;
                EXPECT_THAT(rig.log.messages("app_lib::account_info"),
                            ElementsAre(AllOf(StartsWith("account info refresh failed: "), refusal_text())));
                EXPECT_EQ(value(rig.dao.conn, "select edition is null from config"), "1") << "the refresh half-done";
                continue;
            }
            EXPECT_EQ(answer.kind, RecordingResponder::Kind::Error) << answer.text;
            EXPECT_THAT(answer.text, refusal_text());
            if (call.one_transaction) {
                EXPECT_EQ(snapshot(rig.dao.conn), before) << "half-written";
            }
            EXPECT_THAT(rig.events->take(), IsEmpty());
        }
    }
}

}  // namespace
}  // namespace command_db_faults_test
