// The program's command table.
#pragma once

#include "app/commands/dispatcher.hpp"

#include <array>
#include <string_view>

namespace app_lib::commands {

// Every name the program's table may hold, in the order of its declaration
// (the inline commands last). A name outside this list is never a command.
inline constexpr std::array<std::string_view, 48> program_command_names = {
    "read_logs",
    "unlock_password_login",
    "complete_auth",
    "verify_signin_code",
    "resend_signin_code",
    "request_signin_code",
    "cancel_qr_login",
    "start_qr_login",
    "refresh_account_info",
    "get_auth_state",
    "list_album_events",
    "get_album_content",
    "delete_for_everyone",
    "import_existing_folder",
    "scan_import_folder",
    "add_photos",
    "create_album",
    "set_album_list_order",
    "get_album_list_order",
    "list_albums",
    "join_organisation_album",
    "list_organisation_albums",
    "set_album_organisation",
    "list_known_users",
    "remove_organisation_member",
    "set_organisation_role",
    "list_organisations",
    "invite_by_email",
    "remove_member",
    "list_members",
    "join",
    "share",
    "read_thumbnail",
    "prepare_photos_for_drag",
    "copy_photo_to_clipboard",
    "preview_download_policy",
    "get_edition",
    "set_language",
    "get_language",
    "save_user_settings",
    "get_sync_counts",
    "get_user_settings",
    "schedule_download_best_resolution_for_all_files",
    "set_album_archived",
    "save_album_settings",
    "open_album_folder",
    "reveal_logs",
    "create_new_window",
};

// Adds every command the program has a body for.
void register_program_commands(Dispatcher& dispatcher);

}  // namespace app_lib::commands
