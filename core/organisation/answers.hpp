// The service's answers about organisations.
//
//   ListOrganisationsResponse  organisation/list          {"organisations":[Organisation...]}
//   ListMembersResponse        organisation/list-members  {"members":[OrganisationMember...]}
//   ListAlbumsResponse         organisation/list-albums   {"albums":[ServerAlbum...]}
// with the elements
//   Organisation        {"id":1,"name":"Acme","role":"admin","members":[...]|null}
//   OrganisationMember  {"user_id":7,"email":"a@b"|null,"role":"member"}
//   ServerAlbum         {"group_id":5,"title":"<standard base64 of the sealed title>"}
//
// Read by the common reading rules of the service's answers
// (core/json/value.hpp); each element is itself an object or an array in
// field order, and the first faulty element fails the whole answer. Lists
// are required (null fails with "expected a sequence") except `members` of
// an Organisation. Roles are any text, held unchanged. Any thread.
#pragma once

#include "core/json/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantro_core::organisation {

struct OrganisationMember {
    std::int64_t user_id = 0;
    std::optional<std::string> email;
    std::string role;  // such as "admin" or "member"

    [[nodiscard]] static json::Result<OrganisationMember> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<OrganisationMember> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<OrganisationMember> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const OrganisationMember&, const OrganisationMember&) = default;
};

struct Organisation {
    std::int64_t id = 0;  // sent as organisation_id in requests
    std::string name;
    std::string role;  // the user's own role
    std::optional<std::vector<OrganisationMember>> members;

    [[nodiscard]] static json::Result<Organisation> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<Organisation> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<Organisation> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const Organisation&, const Organisation&) = default;
};

struct ListOrganisationsResponse {
    std::vector<Organisation> organisations;

    [[nodiscard]] static json::Result<ListOrganisationsResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<ListOrganisationsResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<ListOrganisationsResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const ListOrganisationsResponse&, const ListOrganisationsResponse&) = default;
};

// The members of one organisation (not to be confused with the members of an
// album, share::ListMembersResponse).
struct ListMembersResponse {
    std::vector<OrganisationMember> members;

    [[nodiscard]] static json::Result<ListMembersResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<ListMembersResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<ListMembersResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const ListMembersResponse&, const ListMembersResponse&) = default;
};

struct ServerAlbum {
    std::int64_t group_id = 0;          // the album's server id
    std::vector<std::uint8_t> title;    // sealed; see decrypt_album_title

    [[nodiscard]] static json::Result<ServerAlbum> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<ServerAlbum> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<ServerAlbum> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const ServerAlbum&, const ServerAlbum&) = default;
};

struct ListAlbumsResponse {
    std::vector<ServerAlbum> albums;

    [[nodiscard]] static json::Result<ListAlbumsResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<ListAlbumsResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<ListAlbumsResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const ListAlbumsResponse&, const ListAlbumsResponse&) = default;
};

}  // namespace vantro_core::organisation
