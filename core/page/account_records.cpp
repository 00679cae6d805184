#include "core/page/account_records.hpp"

namespace vantro_core::client {

using Json = nlohmann::ordered_json;

namespace {

template <typename T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

struct CompleteAuthWriter {
    Json& out;
    void operator()(const complete_auth::Registered&) const { out["kind"] = "registered"; }
    void operator()(const complete_auth::PasswordRequired& required) const {
        out["kind"] = "password_required";
        out["login"] = required.login.to_json();
    }
    void operator()(const complete_auth::LoginInstead&) const { out["kind"] = "login_instead"; }
    void operator()(const complete_auth::CreateInstead&) const { out["kind"] = "create_instead"; }
};

}  // namespace

Json page_json(const CompleteAuthResult& result) {
    Json out = Json::object();
    std::visit(CompleteAuthWriter{out}, result);
    return out;
}

Json page_json(const AlbumMember& member) {
    Json out;
    out["userId"] = member.user_id;
    out["nickname"] = or_null(member.nickname);
    out["lastSeen"] = or_null(member.last_seen);
    out["isMe"] = member.is_me;
    return out;
}

Json page_json(const organisation::Organisation& organisation) {
    Json out;
    out["id"] = organisation.id;
    out["name"] = organisation.name;
    out["role"] = organisation.role;
    if (organisation.members) {
        out["members"] = Json::array();
        for (const auto& member : *organisation.members) out["members"].push_back(page_json(member));
    } else {
        out["members"] = nullptr;
    }
    return out;
}

Json page_json(const organisation::OrganisationMember& member) {
    Json out;
    out["userId"] = member.user_id;
    out["email"] = or_null(member.email);
    out["role"] = member.role;
    return out;
}

Json page_json(const OrganisationAlbum& album) {
    Json out;
    out["groupId"] = album.group_id;
    out["title"] = album.title;
    return out;
}

Json page_json(const LoginFlowUpdate& update) {
    Json out;
    out["kind"] = "qr_started";
    out["qr_content"] = update.qr_content;
    return out;
}

}  // namespace vantro_core::client
