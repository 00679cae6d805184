// The program's commands as the page may call them, as plain data: each
// command's name, how it runs, its inputs in the order they are obtained and
// the type of its answer. The dispatcher (app/commands/dispatcher.hpp) binds
// one body to each row and refuses a body whose parameters do not match its
// row; the page's typed calls (frontend/src/bridge/commands.ts) are
// generated from the rows (app/bridge_gen), so a command's name, argument
// keys, argument kinds and answer are written once, here.
//
// An input is one of the page's arguments (read from the call's argument
// object under its key) or something the program supplies: a shared state of
// the set-up hook ("db" or "dao": the Dao, "client", "state": the login-flow
// holder; the key is the name its refusal text gives), the application
// handle, or the call's responder. Types are those of core/json/form.hpp: a
// record argument's and a channel message's come from their C++ types; the
// answer's is the type of what the body's JSON is (a test rig checks every
// answer it sees against it).
#pragma once

#include "core/db/front_dao/front_dao_account.hpp"
#include "core/db/front_dao/front_dao_albums.hpp"
#include "core/db/front_dao/front_dao_records.hpp"
#include "core/download_policy/download_policy.hpp"
#include "core/import_folder/import_folder.hpp"
#include "core/json/form.hpp"
#include "core/page/account_records.hpp"
#include "core/page/page_arguments.hpp"
#include "core/page/page_records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::page_contract {

namespace form = vantro_core::json::form;

enum class Runs {
    Task,      // on the program's runtime
    Blocking,  // on the runtime's blocking pool (long folder walks, the user's script)
    Inline,    // on the main thread before the dispatcher returns
};

// What an input is.
enum class InputKind {
    Integer,
    OptionalInteger,  // integer, null or absent
    Text,
    Path,
    Flag,
    Texts,
    Integers,
    Record,
    Channel,
    State,  // the Dao, the Client or the login-flow holder
    App,    // the application handle
    Reply,  // the call's responder
};

// Which shared state a State input is.
enum class StateKind { None, Dao, Client, LoginFlow };

struct InputSpec {
    std::string_view key;  // the argument key, or the state's field name
    InputKind kind = InputKind::Integer;
    // Record: the record's type; Channel: one message's; Text: a narrower
    // type than any string, when the page alone keeps to it (an order).
    std::optional<form::Type> type = std::nullopt;
    StateKind state = StateKind::None;
};

inline constexpr std::size_t max_inputs = 8;

struct CommandSpec {
    std::string_view name;
    Runs runs = Runs::Task;
    std::array<InputSpec, max_inputs> input_slots{};
    std::size_t input_count = 0;
    form::Type answer{};
    bool page_calls = true;  // false: only the program itself or another window calls it

    [[nodiscard]] constexpr std::span<const InputSpec> inputs() const { return {input_slots.data(), input_count}; }
};

// ---- Building a row

[[nodiscard]] constexpr InputSpec integer(std::string_view key) { return {key, InputKind::Integer}; }
[[nodiscard]] constexpr InputSpec optional_integer(std::string_view key) { return {key, InputKind::OptionalInteger}; }
[[nodiscard]] constexpr InputSpec text(std::string_view key) { return {key, InputKind::Text}; }
template <typename T>
[[nodiscard]] constexpr InputSpec text_of(std::string_view key) {
    return {key, InputKind::Text, form::type_of<T>};
}
[[nodiscard]] constexpr InputSpec path(std::string_view key) { return {key, InputKind::Path}; }
[[nodiscard]] constexpr InputSpec flag(std::string_view key) { return {key, InputKind::Flag}; }
[[nodiscard]] constexpr InputSpec texts(std::string_view key) { return {key, InputKind::Texts}; }
[[nodiscard]] constexpr InputSpec integers(std::string_view key) { return {key, InputKind::Integers}; }
template <typename T>
[[nodiscard]] constexpr InputSpec record(std::string_view key) {
    return {key, InputKind::Record, form::type_of<T>};
}
template <typename Message>
[[nodiscard]] constexpr InputSpec channel(std::string_view key) {
    return {key, InputKind::Channel, form::type_of<Message>};
}
[[nodiscard]] constexpr InputSpec dao(std::string_view field = "db") {
    return {field, InputKind::State, std::nullopt, StateKind::Dao};
}
[[nodiscard]] constexpr InputSpec client() { return {"client", InputKind::State, std::nullopt, StateKind::Client}; }
[[nodiscard]] constexpr InputSpec login_flow() {
    return {"state", InputKind::State, std::nullopt, StateKind::LoginFlow};
}
[[nodiscard]] constexpr InputSpec app(std::string_view field = "app") { return {field, InputKind::App}; }
[[nodiscard]] constexpr InputSpec reply() { return {"reply", InputKind::Reply}; }

// What a command answers: a JSON value of T's form.
template <typename T>
inline constexpr form::Type answers = form::type_of<T>;

struct NotThePage {};
inline constexpr NotThePage not_the_page{};

[[nodiscard]] constexpr CommandSpec command(std::string_view name, Runs runs, std::initializer_list<InputSpec> inputs,
                                            form::Type answer) {
    CommandSpec spec{.name = name, .runs = runs, .answer = answer};
    for (const InputSpec& input : inputs) spec.input_slots[spec.input_count++] = input;
    return spec;
}
[[nodiscard]] constexpr CommandSpec command(std::string_view name, Runs runs, std::initializer_list<InputSpec> inputs,
                                            form::Type answer, NotThePage) {
    CommandSpec spec = command(name, runs, inputs, answer);
    spec.page_calls = false;
    return spec;
}

// ---- The table

namespace rows {
namespace front = vantro_core::db::front_dao;
namespace client_forms = vantro_core::client;
using vantro_core::download_policy::PolicySample;
using vantro_core::import_folder::ImportFolderResult;
using vantro_core::import_folder::ImportProgress;
using vantro_core::import_folder::ScanImportFolderResult;
using vantro_core::organisation::Organisation;
using Strings = std::vector<std::string>;
using Null = std::nullptr_t;
constexpr Runs task = Runs::Task;
constexpr Runs blocking = Runs::Blocking;
constexpr Runs inline_ = Runs::Inline;
}  // namespace rows

// In the order of the generated calls.
inline constexpr std::array page_commands = [] {
    using namespace rows;
    return std::array{
        command("read_logs", task, {app()}, answers<Strings>),

        command("list_album_events", task, {integer("albumId"), dao()}, answers<std::vector<front::AlbumEvent>>),
        command("get_album_content", task, {integer("albumId"), dao(), app()}, answers<std::vector<front::AlbumPhoto>>),

        command("create_album", task, {text("name"), optional_integer("organisationId"), dao()}, answers<std::int64_t>),
        command("set_album_list_order", task, {text_of<client_forms::AlbumOrder>("order"), dao()}, answers<Null>),
        command("get_album_list_order", task, {dao()}, answers<client_forms::AlbumOrder>),
        command("list_albums", task, {record<client_forms::ListAlbumsFilters>("filters"), dao(), app()},
                answers<std::vector<front::AlbumListItem>>),

        // Organisations: the service holds them; the client is obtained first,
        // then the database, then the page's arguments (set_album_organisation
        // and list_known_users reach only the database, arguments first).
        command("list_organisations", task, {client(), flag("withMembers")}, answers<std::vector<Organisation>>),
        command("set_organisation_role", task, {client(), integer("organisationId"), integer("userId"), text("role")},
                answers<Null>),
        command("remove_organisation_member", task, {client(), integer("organisationId"), integer("userId")},
                answers<Null>),
        command("list_organisation_albums", task, {client(), dao(), integer("organisationId")},
                answers<std::vector<client_forms::OrganisationAlbum>>),
        command("join_organisation_album", task, {client(), dao(), integer("groupId"), text("title")},
                answers<std::int64_t>),
        command("set_album_organisation", task, {integer("albumId"), integer("organisationId"), dao()}, answers<Null>),
        command("list_known_users", task, {dao()}, answers<std::vector<front::MemberNickname>>),

        command("delete_for_everyone", task, {integer("album"), integer("file"), dao(), app()}, answers<Null>),
        // The table gives the import the state `app`; the Dao is what it uses of it.
        command("import_existing_folder", blocking,
                {text("root"), integer("organisationId"), channel<ImportProgress>("onProgress"), dao("app")},
                answers<ImportFolderResult>),
        command("scan_import_folder", blocking, {text("root")}, answers<ScanImportFolderResult>),
        command("add_photos", task, {integer("album"), texts("paths"), dao()}, answers<client_forms::AddPhotosResult>),
        // Photo files for the page: a thumbnail's bytes (raw), drag copies, the
        // clipboard. The two that read a path from the page take the shell for
        // its local-file rule.
        command("read_thumbnail", task, {path("path"), app()}, answers<form::RawBytes>),
        command("prepare_photos_for_drag", task, {integer("albumId"), integers("fileIds"), dao()}, answers<Strings>),
        command("copy_photo_to_clipboard", task, {app(), path("path")}, answers<Null>),

        command("save_user_settings", task, {record<front::SaveUserSettings>("settings"), dao()}, answers<Null>),
        command("get_sync_counts", task, {dao()}, answers<vantro_core::SyncCounts>),
        command("get_user_settings", task, {dao()}, answers<front::UserSettings>),
        command("schedule_download_best_resolution_for_all_files", task, {dao()}, answers<Null>),
        command("set_album_archived", task, {integer("album"), flag("isArchived"), dao()}, answers<Null>),
        command("save_album_settings", task, {integer("album"), record<front::SaveAlbumSettings>("settings"), dao()},
                answers<Null>),
        command("open_album_folder", task, {integer("albumId"), dao(), app()}, answers<Null>),

        // Inline: it answers once the file manager has, without holding up
        // the main thread.
        command("reveal_logs", inline_, {app(), reply()}, answers<Null>),
        command("create_new_window", inline_, {app("appHandle"), text("url"), text("label")}, answers<Null>,
                not_the_page),

        // Sign-in by device link: the flow holds its task until it ends.
        command("start_qr_login", task, {app(), client(), dao(), login_flow()}, answers<Null>),
        command("cancel_qr_login", task, {login_flow()}, answers<Null>),

        // Sign-in and the account's state. The account commands obtain the
        // client, then the database, before their arguments.
        command("request_signin_code", task, {client(), text("email")}, answers<vantro_core::client::EmailCodeHandle>),
        command("resend_signin_code", task, {client(), text("deviceId"), text("preAuthSessionId")}, answers<Null>),
        command("verify_signin_code", task, {client(), text("deviceId"), text("preAuthSessionId"), text("code")},
                answers<std::string>),
        command("complete_auth", task,
                {client(), dao(), text("jwt"), text("email"), record<client_forms::AuthFlow>("flow")},
                answers<client_forms::CompleteAuthResult>),
        // Argon2id (64 MiB) runs on the command's task, never the main thread.
        command("unlock_password_login", task,
                {client(), dao(), integer("masterWebId"), integer("userId"), text("encryptedMasterSecret"),
                 text("password"), text("email")},
                answers<Null>),
        command("get_auth_state", task, {dao()}, answers<front::AuthState>),
        command("refresh_account_info", task, {client(), dao("dao")}, answers<Null>, not_the_page),

        // Album members and e-mail invitations: the client, then the album, the
        // other arguments, then the database.
        command("list_members", task, {client(), integer("albumId"), dao()},
                answers<std::vector<client_forms::AlbumMember>>),
        command("remove_member", task, {client(), integer("albumId"), integer("userId"), dao()}, answers<Null>),
        command("invite_by_email", task, {client(), integer("albumId"), texts("emails"), dao()},
                answers<std::vector<client_forms::InviteByEmailFailure>>),

        // The policy preview runs a user's script: on the blocking pool, so
        // that one running to the engine's operation limit holds up no task.
        command("preview_download_policy", blocking, {text("code"), text("root"), record<PolicySample>("sample")},
                answers<std::optional<std::string>>),
        command("get_edition", task, {dao()}, answers<std::optional<std::string>>),
        command("get_language", task, {dao()}, answers<std::string>),
        command("set_language", task, {app(), text("language"), dao()}, answers<Null>),
        // Sharing and joining by invitation link: the client, then the
        // argument, then the database.
        command("share", task, {client(), integer("albumId"), dao()}, answers<client_forms::ShareLink>),
        command("join", task, {client(), text("id"), dao()}, answers<std::int64_t>),
    };
}();

// The row of that exact name; null for any other name.
[[nodiscard]] constexpr const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& spec : page_commands) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

}  // namespace app_lib::page_contract
