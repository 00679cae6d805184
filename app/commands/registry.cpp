#include "app/commands/registry.hpp"

#include "app/commands/account.hpp"
#include "app/commands/album_content.hpp"
#include "app/commands/album_list.hpp"
#include "app/commands/album_settings.hpp"
#include "app/commands/import.hpp"
#include "app/commands/members.hpp"
#include "app/commands/organisations.hpp"
#include "app/commands/photo_files.hpp"
#include "app/commands/photos.hpp"
#include "app/commands/preferences.hpp"
#include "app/commands/qr_login.hpp"
#include "app/commands/sharing.hpp"
#include "app/commands/signin.hpp"
#include "app/commands/user_settings.hpp"
#include "app/config/app_config.hpp"
#include "app/logs/log_files.hpp"
#include "app/paths/app_paths.hpp"
#include "core/page/page_arguments.hpp"
#include "core/page/page_records.hpp"

#include <string>
#include <vector>

namespace app_lib::commands {

namespace {

using vantro_core::client::AuthFlow;
using vantro_core::client::Client;
using vantro_core::client::ListAlbumsFilters;
using vantro_core::db::front_dao::Dao;
using vantro_core::db::front_dao::SaveAlbumSettings;
using vantro_core::db::front_dao::SaveUserSettings;
using vantro_core::download_policy::PolicySample;
namespace in = input;

CommandResult read_logs(AppHandle&) {
    auto folder = paths::log_folder();
    if (!folder) return std::unexpected(std::move(folder).error());
    auto lines = logs::read_logs(*folder, config::product_name);
    if (!lines) return std::unexpected(std::move(lines).error());
    return nlohmann::ordered_json(std::move(*lines));
}

// Inline, so it answers once the file manager has: the main thread does not
// wait for it.
Deferred reveal_logs(AppHandle& app, const std::shared_ptr<Responder>& reply) {
    auto folder = paths::log_folder();
    if (!folder) {
        reply->error(std::move(folder).error());
        return {};
    }
    logs::reveal_logs_async(*folder, config::product_name, app.item_revealer(),
                            [reply](std::expected<void, std::string> revealed) {
                                answer(*reply, revealed ? CommandResult(nlohmann::ordered_json(nullptr))
                                                        : CommandResult(std::unexpected(std::move(revealed).error())));
                            });
    return {};
}

CommandResult create_new_window(AppHandle& app, const std::string& url, const std::string& label) {
    auto opened = app.open_page_window(label, url);
    if (!opened) return std::unexpected(std::move(opened).error());
    return nlohmann::ordered_json(nullptr);
}

}  // namespace

// One entry per command: its name, how it runs (Runs::Task on the runtime,
// Runs::Blocking on its blocking pool, Runs::Inline on the main thread), its
// inputs in the order they are obtained (page arguments by key, then the
// states: in::Dao{} is the state "db", in::Dao{"dao"} the same state named
// "dao", in::Client{}, in::LoginFlow{}, in::App{} or in::App{"appHandle"}),
// and the body, which receives their values in that order (a lambda puts them
// in the order of the body's own parameters). A body answers a
// CommandResult, a RawResult (raw bytes) or, inline and taking in::Reply{},
// Deferred. The generated hostile-input test covers every entry. Each entry
// also names the page's type of its answer (answers(...)), and a record or
// channel input the page's type of its value: the page's typed calls
// (frontend/src/bridge/commands.ts) are generated from this table.
void register_program_commands(Dispatcher& d) {
    constexpr auto task = Runs::Task;

    d.add(command("read_logs", task, inputs(in::App{}), read_logs), answers("string[]"));

    d.add(command("list_album_events", task, inputs(in::Integer{"albumId"}, in::Dao{}),
                  [](std::int64_t album, const Dao& dao) { return list_album_events(dao, album); }),
          answers("AlbumEvent[]"));
    d.add(command("get_album_content", task, inputs(in::Integer{"albumId"}, in::Dao{}, in::App{}),
                  [](std::int64_t album, const Dao& dao, AppHandle& app) {
                      return get_album_content(dao, app, album);
                  }), answers("AlbumPhoto[]"));

    d.add(command("create_album", task, inputs(in::Text{"name"}, in::OptionalInteger{"organisationId"}, in::Dao{}),
                  [](const std::string& name, std::optional<std::int64_t> organisation, const Dao& dao) {
                      return create_album(dao, name, organisation);
                  }), answers("number"));
    d.add(command("set_album_list_order", task, inputs(in::Text{"order"}, in::Dao{}),
                  [](const std::string& order, const Dao& dao) { return set_album_list_order(dao, order); }),
          answers("null"));
    d.add(command("get_album_list_order", task, inputs(in::Dao{}), get_album_list_order), answers("AlbumOrder"));
    d.add(command("list_albums", task,
                  inputs(in::Record<ListAlbumsFilters>{"filters", ListAlbumsFilters::from_json_value,
                                                       R"({"archive":false})", "ListAlbumsFilters"},
                         in::Dao{}, in::App{}),
                  [](const ListAlbumsFilters& filters, const Dao& dao, AppHandle& app) {
                      return list_albums(dao, app, filters);
                  }), answers("AlbumListItem[]"));

    // Organisations: the service holds them; the client is obtained first,
    // then the database, then the page's arguments (set_album_organisation
    // and list_known_users reach only the database, arguments first).
    d.add(command("list_organisations", task, inputs(in::Client{}, in::Flag{"withMembers"}),
                  [](const Client& client, bool with_members) { return list_organisations(client, with_members); }),
          answers("Organisation[]"));
    d.add(command("set_organisation_role", task,
                  inputs(in::Client{}, in::Integer{"organisationId"}, in::Integer{"userId"}, in::Text{"role"}),
                  [](const Client& client, std::int64_t organisation, std::int64_t user, const std::string& role) {
                      return set_organisation_role(client, organisation, user, role);
                  }), answers("null"));
    d.add(command("remove_organisation_member", task,
                  inputs(in::Client{}, in::Integer{"organisationId"}, in::Integer{"userId"}),
                  [](const Client& client, std::int64_t organisation, std::int64_t user) {
                      return remove_organisation_member(client, organisation, user);
                  }), answers("null"));
    d.add(command("list_organisation_albums", task, inputs(in::Client{}, in::Dao{}, in::Integer{"organisationId"}),
                  [](const Client& client, const Dao& dao, std::int64_t organisation) {
                      return list_organisation_albums(client, dao, organisation);
                  }), answers("OrganisationAlbum[]"));
    d.add(command("join_organisation_album", task,
                  inputs(in::Client{}, in::Dao{}, in::Integer{"groupId"}, in::Text{"title"}),
                  [](const Client& client, const Dao& dao, std::int64_t group, const std::string& title) {
                      return join_organisation_album(client, dao, group, title);
                  }), answers("number"));
    d.add(command("set_album_organisation", task,
                  inputs(in::Integer{"albumId"}, in::Integer{"organisationId"}, in::Dao{}),
                  [](std::int64_t album, std::int64_t organisation, const Dao& dao) {
                      return set_album_organisation(dao, album, organisation);
                  }), answers("null"));
    d.add(command("list_known_users", task, inputs(in::Dao{}), list_known_users), answers("KnownUser[]"));

    d.add(command("delete_for_everyone", task, inputs(in::Integer{"album"}, in::Integer{"file"}, in::Dao{}, in::App{}),
                  [](std::int64_t album, std::int64_t file, const Dao& dao, AppHandle& app) {
                      return delete_for_everyone(dao, app, album, file);
                  }), answers("null"));
    // The table gives the import the state `app`; the Dao is what it uses of it.
    d.add(command("import_existing_folder", Runs::Blocking,
                  inputs(in::Text{"root"}, in::Integer{"organisationId"}, in::Channel{"onProgress", "ImportProgress"},
                         in::Dao{"app"}),
                  [](const std::string& root, std::int64_t organisation, ProgressChannel& progress, const Dao& dao) {
                      return import_existing_folder(dao, root, organisation, progress);
                  }), answers("ImportFolderResult"));
    d.add(command("scan_import_folder", Runs::Blocking, inputs(in::Text{"root"}),
                  [](const std::string& root) { return scan_import_folder(root); }), answers("ScanImportFolderResult"));
    d.add(command("add_photos", task, inputs(in::Integer{"album"}, in::Texts{"paths"}, in::Dao{}),
                  [](std::int64_t album, const std::vector<std::string>& paths, const Dao& dao) {
                      return add_photos(dao, album, paths);
                  }), answers("AddPhotosResult"));
    // Photo files for the page: a thumbnail's bytes (raw), drag copies, the
    // clipboard. The two that read a path from the page take the shell for
    // its local-file rule.
    d.add(command("read_thumbnail", task, inputs(in::Path{"path"}, in::App{}),
                  [](const std::filesystem::path& path, AppHandle& app) { return read_thumbnail(app, path); }),
          answers("ArrayBuffer"));
    d.add(command("prepare_photos_for_drag", task, inputs(in::Integer{"albumId"}, in::Integers{"fileIds"}, in::Dao{}),
                  [](std::int64_t album, const std::vector<std::int64_t>& ids, const Dao& dao) {
                      return prepare_photos_for_drag(dao, album, ids);
                  }), answers("string[]"));
    d.add(command("copy_photo_to_clipboard", task, inputs(in::App{}, in::Path{"path"}), copy_photo_to_clipboard),
          answers("null"));

    d.add(command("save_user_settings", task,
                  inputs(in::Record<SaveUserSettings>{"settings", vantro_core::client::read_save_user_settings, "{}",
                                                          "SaveUserSettings"},
                         in::Dao{}),
                  [](const SaveUserSettings& settings, const Dao& dao) { return save_user_settings(dao, settings); }),
          answers("null"));
    d.add(command("get_sync_counts", task, inputs(in::Dao{}), get_sync_counts), answers("SyncCounts"));
    d.add(command("get_user_settings", task, inputs(in::Dao{}), get_user_settings), answers("UserSettings"));
    d.add(command("schedule_download_best_resolution_for_all_files", task, inputs(in::Dao{}),
                  schedule_download_best_resolution_for_all_files), answers("null"));
    d.add(command("set_album_archived", task, inputs(in::Integer{"album"}, in::Flag{"isArchived"}, in::Dao{}),
                  [](std::int64_t album, bool archived, const Dao& dao) {
                      return set_album_archived(dao, album, archived);
                  }), answers("null"));
    d.add(command("save_album_settings", task,
                  inputs(in::Integer{"album"},
                         in::Record<SaveAlbumSettings>{"settings", vantro_core::client::read_save_album_settings, "{}",
                                                       "SaveAlbumSettings"},
                         in::Dao{}),
                  [](std::int64_t album, const SaveAlbumSettings& settings, const Dao& dao) {
                      return save_album_settings(dao, album, settings);
                  }), answers("null"));
    d.add(command("open_album_folder", task, inputs(in::Integer{"albumId"}, in::Dao{}, in::App{}),
                  [](std::int64_t album, const Dao& dao, AppHandle& app) {
                      return open_album_folder(dao, app, album);
                  }),
          answers("null"));

    d.add(command("reveal_logs", Runs::Inline, inputs(in::App{}, in::Reply{}), reveal_logs), answers("null"));
    d.add(command("create_new_window", Runs::Inline, inputs(in::App{"appHandle"}, in::Text{"url"}, in::Text{"label"}),
                  create_new_window), answers_not_the_page("null"));

    // Sign-in by device link: the flow holds its task until it ends.
    d.add(command("start_qr_login", task, inputs(in::App{}, in::Client{}, in::Dao{}, in::LoginFlow{}),
                  [](AppHandle& app, const vantro_core::client::Client& client, const Dao& dao,
                     login::LoginFlow& state) { return start_qr_login(app, client, dao, state); }), answers("null"));
    d.add(command("cancel_qr_login", task, inputs(in::LoginFlow{}), cancel_qr_login), answers("null"));

    // Sign-in and the account's state. The account commands obtain the
    // client, then the database, before their arguments.
    d.add(command("request_signin_code", task, inputs(in::Client{}, in::Text{"email"}),
                  [](const Client& client, const std::string& email) { return request_signin_code(client, email); }),
          answers("EmailCodeHandle"));
    d.add(command("resend_signin_code", task,
                  inputs(in::Client{}, in::Text{"deviceId"}, in::Text{"preAuthSessionId"}), resend_signin_code),
          answers("null"));
    d.add(command("verify_signin_code", task,
                  inputs(in::Client{}, in::Text{"deviceId"}, in::Text{"preAuthSessionId"}, in::Text{"code"}),
                  verify_signin_code), answers("string"));
    d.add(command("complete_auth", task,
                  inputs(in::Client{}, in::Dao{}, in::Text{"jwt"}, in::Text{"email"},
                         in::Record<AuthFlow>{"flow", vantro_core::client::read_auth_flow, R"("login")", "AuthFlow"}),
                  complete_auth), answers("CompleteAuthResult"));
    // Argon2id (64 MiB) runs on the command's task, never the main thread.
    d.add(command("unlock_password_login", task,
                  inputs(in::Client{}, in::Dao{}, in::Integer{"masterWebId"}, in::Integer{"userId"},
                         in::Text{"encryptedMasterSecret"}, in::Text{"password"}, in::Text{"email"}),
                  unlock_password_login), answers("null"));
    d.add(command("get_auth_state", task, inputs(in::Dao{}), get_auth_state), answers("AuthState"));
    d.add(command("refresh_account_info", task, inputs(in::Client{}, in::Dao{"dao"}), refresh_account_info),
          answers_not_the_page("null"));

    // Album members and e-mail invitations: the client, then the album, the
    // other arguments, then the database.
    d.add(command("list_members", task, inputs(in::Client{}, in::Integer{"albumId"}, in::Dao{}),
                  [](const Client& client, std::int64_t album, const Dao& dao) {
                      return list_members(client, dao, album);
                  }), answers("AlbumMember[]"));
    d.add(command("remove_member", task, inputs(in::Client{}, in::Integer{"albumId"}, in::Integer{"userId"}, in::Dao{}),
                  [](const Client& client, std::int64_t album, std::int64_t user, const Dao& dao) {
                      return remove_member(client, dao, album, user);
                  }), answers("null"));
    d.add(command("invite_by_email", task, inputs(in::Client{}, in::Integer{"albumId"}, in::Texts{"emails"}, in::Dao{}),
                  [](const Client& client, std::int64_t album, const std::vector<std::string>& emails,
                     const Dao& dao) { return invite_by_email(client, dao, album, emails); }),
          answers("InviteFailure[]"));

    // The policy preview runs a user's script: on the blocking pool, so that
    // one running to the engine's operation limit holds up no task.
    d.add(command("preview_download_policy", Runs::Blocking,
                  inputs(in::Text{"code"}, in::Text{"root"},
                         in::Record<PolicySample>{"sample", vantro_core::client::read_policy_sample,
                                                  R"({"albumName":"Trip","authorName":"Ann",)"
                                                  R"("originalFileName":"IMG_2041","extension":"jpg",)"
                                                  R"("date":"2024-07-14T18:05:09"})", "PolicySample"}),
                  preview_download_policy), answers("string | null"));
    d.add(command("get_edition", task, inputs(in::Dao{}), get_edition), answers("string | null"));
    d.add(command("get_language", task, inputs(in::Dao{}), get_language), answers("string"));
    d.add(command("set_language", task, inputs(in::App{}, in::Text{"language"}, in::Dao{}),
                  [](AppHandle& app, const std::string& language, const Dao& dao) {
                      return set_language(app, dao, language);
                  }), answers("null"));
    // Sharing and joining by invitation link: the client, then the argument,
    // then the database.
    d.add(command("share", task, inputs(in::Client{}, in::Integer{"albumId"}, in::Dao{}), share), answers("ShareLink"));
    d.add(command("join", task, inputs(in::Client{}, in::Text{"id"}, in::Dao{}), join), answers("number"));
}

}  // namespace app_lib::commands
