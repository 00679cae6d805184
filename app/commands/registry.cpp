/*
 * Binds the names of the page's commands to the functions that carry them out and finally has the
 * dispatcher check its table. Control enters through register_program_commands, which hands over
 * one callable per name. A command whose parameters already stand in the row's order is bound
 * directly, while others go through a lambda that passes the inputs on. The code keeps no state of
 * its own: client, Dao, app handle and login flow reach the bodies as arguments. The log and
 * window commands are short enough to be written here.
 */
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

using vantro_core::client::Client;
using vantro_core::client::ListAlbumsFilters;
using vantro_core::db::front_dao::Dao;
using vantro_core::db::front_dao::SaveAlbumSettings;
using vantro_core::db::front_dao::SaveUserSettings;

// The handle stays unnamed because nothing here uses it, yet it must be in the signature: the
// function is bound directly, so its parameters are the row's inputs. Finding the folder and
// reading it can each fail, and either error text becomes the command's answer.
CommandResult read_logs(AppHandle&) {
    auto folder = paths::log_folder();
    // Moving the whole expected lets its error text be moved out instead of copied.
    if (!folder) return std::unexpected(std::move(folder).error());
    auto lines = logs::read_logs(*folder, config::product_name);
    if (!lines) return std::unexpected(std::move(lines).error());
    return nlohmann::ordered_json(std::move(*lines));
}

// Answers through the responder rather than by return value, so the empty Deferred carries no
// outcome. A missing folder is answered at once; otherwise the callback answers, which makes one
// answer on either path.
Deferred reveal_logs(AppHandle& app, const std::shared_ptr<Responder>& reply) {
    auto folder = paths::log_folder();
    if (!folder) {
        reply->error(std::move(folder).error());
        return {};
    }
    // The callback captures the shared pointer by value, which keeps the responder alive after
    // this function has returned.
    logs::reveal_logs_async(*folder, config::product_name, app.item_revealer(),
                            [reply](std::expected<void, std::string> revealed) {
                                // Both branches are spelled out as CommandResult because a JSON
                                // value and a std::unexpected have no common type for the
                                // conditional. Success has nothing to report and is sent as JSON
                                // null.
                                answer(*reply, revealed ? CommandResult(nlohmann::ordered_json(nullptr))
                                                        : CommandResult(std::unexpected(std::move(revealed).error())));
                            });
    return {};
}

// The row gives the url first, but open_page_window wants the label first. Both are strings, so
// the compiler would not notice a swap.
CommandResult create_new_window(AppHandle& app, const std::string& url, const std::string& label) {
    auto opened = app.open_page_window(label, url);
    if (!opened) return std::unexpected(std::move(opened).error());
    return nlohmann::ordered_json(nullptr);
}

}  // namespace

// The body of each row of the program's table (app/page_contract/commands.hpp):
// it receives the row's inputs in the row's order (a lambda puts them in the
// order of the command's own parameters). A body answers a CommandResult, a
// RawResult (raw bytes) or, inline and taking the responder, Deferred. The
// generated hostile-input test covers every command.
void register_program_commands(Dispatcher& d) {
    d.bind("read_logs", read_logs);

    d.bind("list_album_events", [](std::int64_t album, const Dao& dao) { return list_album_events(dao, album); });
    // The row's order of album, Dao, app becomes Dao, app, album: for album 7 the call is
    // get_album_content(dao, app, 7).
    d.bind("get_album_content",
           [](std::int64_t album, const Dao& dao, AppHandle& app) { return get_album_content(dao, app, album); });

    // The organisation may be absent; the empty optional is passed on as it is, so create_album
    // decides what that means.
    d.bind("create_album", [](const std::string& name, std::optional<std::int64_t> organisation, const Dao& dao) {
        return create_album(dao, name, organisation);
    });
    d.bind("set_album_list_order",
           [](const std::string& order, const Dao& dao) { return set_album_list_order(dao, order); });
    d.bind("get_album_list_order", get_album_list_order);
    d.bind("list_albums", [](const ListAlbumsFilters& filters, const Dao& dao, AppHandle& app) {
        return list_albums(dao, app, filters);
    });

    d.bind("list_organisations",
           [](const Client& client, bool with_members) { return list_organisations(client, with_members); });
    // Organisation and user are both std::int64_t, so exchanging them would still compile and
    // address the wrong membership.
    d.bind("set_organisation_role",
           [](const Client& client, std::int64_t organisation, std::int64_t user, const std::string& role) {
               return set_organisation_role(client, organisation, user, role);
           });
    d.bind("remove_organisation_member", [](const Client& client, std::int64_t organisation, std::int64_t user) {
        return remove_organisation_member(client, organisation, user);
    });
    d.bind("list_organisation_albums", [](const Client& client, const Dao& dao, std::int64_t organisation) {
        return list_organisation_albums(client, dao, organisation);
    });
    // The number here is a group, not an album as in the neighbouring rows, and the shared integer
    // type hides the difference.
    d.bind("join_organisation_album",
           [](const Client& client, const Dao& dao, std::int64_t group, const std::string& title) {
               return join_organisation_album(client, dao, group, title);
           });
    // With album 7 and organisation 3 the call is set_album_organisation(dao, 7, 3); the two ids
    // must keep this order.
    d.bind("set_album_organisation", [](std::int64_t album, std::int64_t organisation, const Dao& dao) {
        return set_album_organisation(dao, album, organisation);
    });
    d.bind("list_known_users", list_known_users);

    d.bind("delete_for_everyone", [](std::int64_t album, std::int64_t file, const Dao& dao, AppHandle& app) {
        return delete_for_everyone(dao, app, album, file);
    });
    // The channel is taken by non-const reference, so the import works on the caller's own channel
    // and not on a copy. It is the row's third input but the function's last argument.
    d.bind("import_existing_folder",
           [](const std::string& root, std::int64_t organisation, ProgressChannel& progress, const Dao& dao) {
               return import_existing_folder(dao, root, organisation, progress);
           });
    d.bind("scan_import_folder", [](const std::string& root) { return scan_import_folder(root); });
    d.bind("add_photos", [](std::int64_t album, const std::vector<std::string>& paths, const Dao& dao) {
        return add_photos(dao, album, paths);
    });
    // The parameter is a filesystem path where other rows take strings, so the page's text has to
    // be converted before this lambda is entered.
    d.bind("read_thumbnail",
           [](const std::filesystem::path& path, AppHandle& app) { return read_thumbnail(app, path); });
    d.bind("prepare_photos_for_drag", [](std::int64_t album, const std::vector<std::int64_t>& ids, const Dao& dao) {
        return prepare_photos_for_drag(dao, album, ids);
    });
    d.bind("copy_photo_to_clipboard", copy_photo_to_clipboard);

    d.bind("save_user_settings",
           [](const SaveUserSettings& settings, const Dao& dao) { return save_user_settings(dao, settings); });
    d.bind("get_sync_counts", get_sync_counts);
    d.bind("get_user_settings", get_user_settings);
    d.bind("schedule_download_best_resolution_for_all_files", schedule_download_best_resolution_for_all_files);
    // One command covers both directions, with the flag giving the wanted state. An integer and a
    // bool convert into each other silently, so a swap of album and archived could go unnoticed:
    // album 7 would turn into true.
    d.bind("set_album_archived",
           [](std::int64_t album, bool archived, const Dao& dao) { return set_album_archived(dao, album, archived); });
    d.bind("save_album_settings", [](std::int64_t album, const SaveAlbumSettings& settings, const Dao& dao) {
        return save_album_settings(dao, album, settings);
    });
    d.bind("open_album_folder",
           [](std::int64_t album, const Dao& dao, AppHandle& app) { return open_album_folder(dao, app, album); });

    // Bound directly although it answers later: taking the responder and returning Deferred is
    // what sets it apart from read_logs.
    d.bind("reveal_logs", reveal_logs);
    d.bind("create_new_window", create_new_window);

    // The login flow comes in by non-const reference, so the state belongs to the caller and
    // outlives this call.
    d.bind("start_qr_login", [](AppHandle& app, const Client& client, const Dao& dao, login::LoginFlow& state) {
        return start_qr_login(app, client, dao, state);
    });
    d.bind("cancel_qr_login", cancel_qr_login);

    d.bind("request_signin_code",
           [](const Client& client, const std::string& email) { return request_signin_code(client, email); });
    d.bind("resend_signin_code", resend_signin_code);
    d.bind("verify_signin_code", verify_signin_code);
    d.bind("complete_auth", complete_auth);
    d.bind("unlock_password_login", unlock_password_login);
    d.bind("get_auth_state", get_auth_state);
    d.bind("refresh_account_info", refresh_account_info);

    d.bind("list_members",
           [](const Client& client, std::int64_t album, const Dao& dao) { return list_members(client, dao, album); });
    d.bind("remove_member", [](const Client& client, std::int64_t album, std::int64_t user, const Dao& dao) {
        return remove_member(client, dao, album, user);
    });
    d.bind("invite_by_email", [](const Client& client, std::int64_t album, const std::vector<std::string>& emails,
                                 const Dao& dao) { return invite_by_email(client, dao, album, emails); });

    d.bind("preview_download_policy", preview_download_policy);
    d.bind("get_edition", get_edition);
    d.bind("get_language", get_language);
    d.bind("set_language", [](AppHandle& app, const std::string& language, const Dao& dao) {
        return set_language(app, dao, language);
    });
    // These two functions take client, their own input, then Dao, which is the row's order.
    // Reordering their parameters in sharing.cpp would therefore need a lambda here.
    d.bind("share", share);
    d.bind("join", join);

    // Has to stay the last statement, since a row bound after it would still count as having no
    // body when the check runs.
    d.check_every_row_bound();
}

}  // namespace app_lib::commands
