// The service's answers about invitations and album members.
//
//   CreateInvitationResponse  invitation/create   {"invitation_id":"..","status":"created","group_id":5}
//   JoinResponse              invitation/join     {"payload":"<URL-safe base64>","group_id":5,
//                                                  "is_encrypted":false,"organisation_id":9|null}
//   ListMembersResponse       group/list-members  {"members":[{"user_id":7,"last_seen":"<text>"|null}]}
//
// Read by the common reading rules of the service's answers
// (core/json/value.hpp). `payload` takes the URL-safe alphabet with or
// without its trailing "="; `last_seen` is kept as the service wrote it.
// Any thread.
#pragma once

#include "core/json/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantro_core::share {

struct CreateInvitationResponse {
    std::string invitation_id;
    std::string status;     // the service's word; not used by the program
    std::int64_t group_id = 0;  // becomes the album's web id

    [[nodiscard]] static json::Result<CreateInvitationResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<CreateInvitationResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<CreateInvitationResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const CreateInvitationResponse&, const CreateInvitationResponse&) = default;
};

struct JoinResponse {
    std::vector<std::uint8_t> payload;  // the sealed invitation payload
    std::int64_t group_id = 0;
    bool is_encrypted = false;
    std::optional<std::int64_t> organisation_id;

    [[nodiscard]] static json::Result<JoinResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<JoinResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<JoinResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const JoinResponse&, const JoinResponse&) = default;
};

struct ListedMember {
    std::int64_t user_id = 0;
    std::optional<std::string> last_seen;  // unparsed

    [[nodiscard]] static json::Result<ListedMember> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<ListedMember> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<ListedMember> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const ListedMember&, const ListedMember&) = default;
};

// The members of one album (not to be confused with the members of an
// organisation, organisation::ListMembersResponse).
struct ListMembersResponse {
    std::vector<ListedMember> members;

    [[nodiscard]] static json::Result<ListMembersResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<ListMembersResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<ListMembersResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const ListMembersResponse&, const ListMembersResponse&) = default;
};

}  // namespace vantro_core::share
