/*
 * Answers the page's organisation commands with requests to the service, calls to the local
 * database, or both in turn. Commands that need the contents of an answer go through ask, which
 * also rejects a body of the wrong shape; those that only need to know whether it worked go
 * through send. Joining an album calls the service and then writes locally, while attaching an
 * album and listing known users stay in the database. Nothing is kept between calls, and a failed
 * request or database call ends the command with its text.
 */
#include "app/commands/organisations.hpp"

#include "app/base_commands/collect_photo_files.hpp"
#include "core/base/log.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/organisation/album_title.hpp"
#include "core/page/account_records.hpp"
#include "core/page/page_records.hpp"
#include "core/text/log_safe.hpp"

#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::commands {

namespace client = vantro_core::client;
namespace endpoints = vantro_core::client::endpoints;
namespace organisation = vantro_core::organisation;
using vantro_core::db::front_dao::Dao;

namespace {

using base_commands::log_target;

// The request's answer read as `Record`. A failed request gives its user
// text; an answer that is not the record (a 204's null included) is logged
// with the reader's text and counts as a body that never came whole.
template <typename Request, typename Record>
[[nodiscard]] std::expected<Record, std::string> ask(const client::Client& client,
                                                     const endpoints::BearerPost<Request, Record>& endpoint,
                                                     const Request& request, std::string_view record_name) {
    // Two things can fail in turn: the request itself, and the reading of an answer that did
    // arrive. Only the second is logged here.
    auto sent = client::call(client, endpoint, request);
    if (!sent) return std::unexpected(sent.error().to_user_text());
    auto record = Record::from_json_value(*sent);
    if (!record) {
        // The reader's text goes to the log alone, through log_safe; the page gets the general
        // text below.
        vantro_core::log::warn(log_target, "Failed to parse {}: {}", record_name,
                               vantro_core::text::log_safe(record.error().text()));
        return std::unexpected(client::ClientError::incomplete_body().to_user_text());
    }
    return std::move(*record);
}

// A request whose answer is only tested for success: null, or the user text.
template <typename Request>
[[nodiscard]] CommandResult send(const client::Client& client,
                                 const endpoints::BearerPost<Request, client::NotDecoded>& endpoint,
                                 const Request& request) {
    // The endpoint's NotDecoded type means that no record is read, so an answer of another shape
    // cannot fail the command.
    auto sent = client::call(client, endpoint, request);
    if (!sent) return std::unexpected(sent.error().to_user_text());
    return nlohmann::ordered_json(nullptr);
}

// The role the service gives an organisation's administrators, compared
// byte for byte: "Admin" or "admin " is another role.
constexpr std::string_view admin_role = "admin";

}  // namespace

CommandResult list_organisations(const client::Client& client, bool with_members) {
    auto list = ask(client, endpoints::organisation_list, client::NullBody{}, "ListOrganisationsResponse");
    if (!list) return std::unexpected(std::move(list).error());
    if (with_members) {
        for (auto& entry : list->organisations) {
            // Entries skipped here keep the member list that the first answer gave them, which may
            // be null.
            if (entry.role != admin_role) continue;
            auto members = ask(client, endpoints::organisation_list_members, client::OrganisationIdRequest{entry.id},
                               "ListMembersResponse");
            // Member lists already fetched for earlier organisations are dropped with the rest.
            // With two admin organisations and a failure at the second, the page gets an error,
            // not half a list.
            if (!members) return std::unexpected(std::move(members).error());
            entry.members = std::move(members->members);
        }
    }
    return client::page_json(list->organisations);
}

CommandResult set_organisation_role(const client::Client& client, std::int64_t organisation_id, std::int64_t user_id,
                                    const std::string& role) {
    return send(client, endpoints::organisation_set_role,
                client::SetOrganisationRoleRequest{organisation_id, user_id, role});
}

CommandResult remove_organisation_member(const client::Client& client, std::int64_t organisation_id,
                                         std::int64_t user_id) {
    return send(client, endpoints::organisation_remove_member,
                client::RemoveOrganisationMemberRequest{organisation_id, user_id});
}

CommandResult list_organisation_albums(const client::Client& client, const Dao& dao, std::int64_t organisation_id) {
    // Read, and the lock released, before the request.
    auto local = dao.list_albums(false);
    if (!local) return std::unexpected(std::move(local).error().text);
    // The server ids of the albums already here. With 5 and 9 in the set and 5 and 7 in the
    // answer, only 7 is offered.
    std::set<std::int64_t> here;
    for (const auto& album : *local) {
        // An album that is not online yet has no server id and so can match nothing in the answer.
        if (album.web_id) here.insert(*album.web_id);
    }

    auto answer = ask(client, endpoints::organisation_list_albums, client::OrganisationIdRequest{organisation_id},
                      "ListAlbumsResponse");
    if (!answer) return std::unexpected(std::move(answer).error());
    std::vector<client::OrganisationAlbum> offered;
    for (const auto& album : answer->albums) {
        if (here.contains(album.group_id)) continue;
        auto title = organisation::decrypt_album_title(album.title);
        // Tests whether the title opened, not whether it has text: an empty title is still
        // offered.
        if (!title) continue;
        offered.push_back({album.group_id, std::move(*title)});
    }
    return client::page_json(offered);
}

CommandResult join_organisation_album(const client::Client& client, const Dao& dao, std::int64_t group_id,
                                      const std::string& title) {
    // Asked before anything is written, so that a refusal leaves no local album behind. The answer
    // is only tested for success.
    auto sent = client::call(client, endpoints::organisation_join_album, client::GroupIdRequest{group_id});
    if (!sent) return std::unexpected(sent.error().to_user_text());
    // Never encrypted here, whatever the account's setting: see the header.
    auto joined = dao.join_album(title, group_id, std::nullopt, false, false);
    if (!joined) return std::unexpected(std::move(joined).error().text);
    return nlohmann::ordered_json(*joined);
}

CommandResult set_album_organisation(const Dao& dao, std::int64_t album_id, std::int64_t organisation_id) {
    auto set = dao.set_album_organisation(album_id, organisation_id);
    if (!set) return std::unexpected(std::move(set).error().text);
    return nlohmann::ordered_json(nullptr);
}

CommandResult list_known_users(const Dao& dao) {
    auto users = dao.list_known_users();
    // Having no known users is no error; that comes back as an empty array.
    if (!users) return std::unexpected(std::move(users).error().text);
    return client::page_json(*users);
}

}  // namespace app_lib::commands
