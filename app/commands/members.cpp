/*
 * Lists, removes and invites the members of an album. Each command first looks up the album's
 * server group id in the local database, and that id decides whether the service can be asked at
 * all. Listing joins the service's members with local nicknames and the signed-in user, while
 * removal and invitation send requests and leave the local member rows alone. Listing and removal
 * stop at the first failure; invitation collects failures per address.
 */
#include "app/commands/members.hpp"

#include "core/base/log.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/page/account_records.hpp"
#include "core/page/page_records.hpp"
#include "core/text/log_safe.hpp"

#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace app_lib::commands {

namespace {

namespace client = vantro_core::client;
namespace endpoints = vantro_core::client::endpoints;
using vantro_core::db::front_dao::Dao;
using vantro_core::db::front_dao::MemberNickname;

constexpr std::string_view share_log_target = "vantro_core::share";
constexpr std::string_view no_such_album_text = "No such album";
// Serves both as the answer of a refused removal and as the logged reason of an invitation that
// was not sent.
constexpr std::string_view not_shared_yet_text = "This album is not shared yet";

// The album's server group id (none while it has none), or the answer that
// ends the command: no such album, or the database error's text.
[[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> album_web_id(const Dao& dao,
                                                                                    std::int64_t album) {
    // Two layers to unwrap, in this order: the outer one fails on a database error, the inner one
    // is empty when no row has this id. The returned id may be empty too, so callers test the
    // result first and its content second.
    auto row = dao.get_album(album);
    if (!row) return std::unexpected(row.error().to_string());
    if (!*row) return std::unexpected(std::string(no_such_album_text));
    return (*row)->web_id;
}

// The signed-in user's id; none on a device that is not signed in.
[[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> own_user_id(const Dao& dao) {
    auto settings = dao.get_user_settings();
    if (settings) return settings->user_id;
    // Not being signed in is a normal state here: it becomes an empty id, so the list is still
    // answered, with nobody marked as the user. Other errors end the command.
    if (settings.error().kind == vantro_core::db::PageError::Kind::NotAllowed) return std::nullopt;
    return std::unexpected(std::move(settings.error().text));
}

// The members as the service lists them, or the command's answer.
[[nodiscard]] std::expected<std::vector<client::AlbumMember>, std::string> listed_members(const client::Client& api,
                                                                                          std::int64_t web_id) {
    auto sent = client::call(api, endpoints::group_list_members, client::GroupIdRequest{web_id});
    if (!sent) return std::unexpected(sent.error().to_user_text());
    auto answer = vantro_core::share::ListMembersResponse::from_json_value(*sent);
    if (!answer) {
        const std::string reason = answer.error().text();
        // The reason goes through log_safe for the log line only; the answer carries the text as
        // it is.
        vantro_core::log::warn(share_log_target, "failed to parse ListMembersResponse: {}",
                               vantro_core::text::log_safe(reason));
        return std::unexpected("Failed to parse ListMembersResponse: " + reason);
    }
    std::vector<client::AlbumMember> members;
    members.reserve(answer->members.size());
    for (auto& listed : answer->members) {
        // Nickname and is_me stay at their defaults, because the service's answer is not their
        // source; list_members fills them in.
        members.push_back(
            {.user_id = listed.user_id, .nickname = {}, .last_seen = std::move(listed.last_seen), .is_me = false});
    }
    return members;
}

}  // namespace

CommandResult list_members(const client::Client& api, const Dao& dao, std::int64_t album) {
    auto web_id = album_web_id(dao, album);
    if (!web_id) return std::unexpected(std::move(web_id).error());
    // Read even when the service supplies the members, since the nicknames come from here. Doing
    // it before the request means a local database failure ends the command without any network
    // call.
    auto local = dao.list_members(album);
    if (!local) return std::unexpected(std::move(local.error().text));

    std::vector<client::AlbumMember> members;
    // With a group, the service alone decides who is a member: someone known only locally is not
    // listed. Without one, the local rows are the list.
    if (*web_id) {
        auto listed = listed_members(api, **web_id);
        if (!listed) return std::unexpected(std::move(listed).error());
        members = std::move(*listed);
    } else {
        // Copies ids only; the nicknames must stay in the local rows, as they are moved out of
        // them below.
        for (const MemberNickname& member : *local) {
            members.push_back({.user_id = member.user_id, .nickname = {}, .last_seen = {}, .is_me = false});
        }
    }

    auto me = own_user_id(dao);
    if (!me) return std::unexpected(std::move(me).error());

    // A nickname is handed out once per user id: a user the service lists
    // twice has it on the first entry only.
    std::map<std::int64_t, std::optional<std::string>> nicknames;
    // With duplicate local rows for one user, try_emplace keeps the first nickname and ignores the
    // rest.
    for (auto& member : *local) nicknames.try_emplace(member.user_id, std::move(member.nickname));
    for (auto& member : members) {
        // For example, if the service lists 7, 9, 7 and locally 7 is "Ann", the first 7 gets "Ann"
        // and erasing the entry leaves the second without a nickname; 9 has none.
        if (auto found = nicknames.find(member.user_id); found != nicknames.end()) {
            member.nickname = std::move(found->second);
            nicknames.erase(found);
        }
        // The first test guards the dereference when nobody is signed in. Unlike the nickname, the
        // mark goes to every entry with the user's id.
        member.is_me = *me && member.user_id == **me;
    }
    return client::page_json(members);
}

CommandResult remove_member(const client::Client& api, const Dao& dao, std::int64_t album, std::int64_t user) {
    auto web_id = album_web_id(dao, album);
    if (!web_id) return std::unexpected(std::move(web_id).error());
    if (!*web_id) return std::unexpected(std::string(not_shared_yet_text));
    // The answer is not read: any success, a 204 included, is a removal.
    auto sent = client::call(api, endpoints::group_remove_member, client::RemoveMemberRequest{**web_id, user});
    if (!sent) return std::unexpected(sent.error().to_user_text());
    return nullptr;
}

CommandResult invite_by_email(const client::Client& api, const Dao& dao, std::int64_t album,
                              const std::vector<std::string>& emails) {
    auto web_id = album_web_id(dao, album);
    if (!web_id) return std::unexpected(std::move(web_id).error());

    std::vector<client::InviteByEmailFailure> failures;
    // One request per address, in the given order, and a failure does not stop the rest. The
    // command succeeds even if every invitation fails: with a, b and c, where only b is refused,
    // the answer lists just b. An empty list means nothing failed.
    for (const std::string& email : emails) {
        // Tested inside the loop so that each address gets its own failure entry; two addresses
        // give two entries and two warnings.
        if (!*web_id) {
            // The page offers the form only once the album is shared; an album
            // without its group cannot invite anyone, so no request is sent.
            vantro_core::log::warn(share_log_target, "email invitation failed: {}", not_shared_yet_text);
            failures.push_back({.email = email, .reason = client::InviteFailureReason::Failed});
            continue;
        }
        auto sent = client::call(api, endpoints::invitation_by_email, client::InviteByEmailRequest{**web_id, email});
        if (sent) continue;
        // This refusal has its own reason for the page and is not logged; everything else is
        // reported as Failed, with the detail going only to the log.
        if (client::error_detail_type(sent.error()) == client::detail_types::no_shared_group) {
            failures.push_back({.email = email, .reason = client::InviteFailureReason::NoSharedAlbum});
            continue;
        }
        vantro_core::log::warn(share_log_target, "email invitation failed: {}",
                               vantro_core::text::log_safe(sent.error().debug_text()));
        failures.push_back({.email = email, .reason = client::InviteFailureReason::Failed});
    }
    return client::page_json(failures);
}

}  // namespace app_lib::commands
