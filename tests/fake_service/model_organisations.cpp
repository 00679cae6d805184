// The organisations of the fake service (model.hpp tells the rules).
#include "core/base/fatal.hpp"
#include "core/codec/base64.hpp"
#include "tests/fake_service/model.hpp"
#include "tests/fake_service/wire_checks.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantro_test {

using Json = nlohmann::json;
namespace base64 = vantro_core::codec::base64;

namespace {

constexpr std::string_view admin_role = "admin";

// A user with no entry in roles is simply no admin, so callers need no membership check before
// this one.
bool is_admin(const ServiceModel::Organisation& organisation, std::int64_t user) {
    auto found = organisation.roles.find(user);
    return found != organisation.roles.end() && found->second == admin_role;
}

std::size_t admin_count(const ServiceModel::Organisation& organisation) {
    return static_cast<std::size_t>(
        std::ranges::count_if(organisation.roles, [](const auto& role) { return role.second == admin_role; }));
}

}  // namespace

// Reads users_ without locking, so the caller must already hold mutex_. The members come out in
// the order of the roles map, by ascending user id.
Json ServiceModel::organisation_members_json_locked(const Organisation& organisation) const {
    Json members = Json::array();
    for (const auto& [user, role] : organisation.roles) {
        auto found = users_.find(user);
        // A user who is missing from users_ and one with an empty address both get a JSON null,
        // never an empty string.
        const Json email = found != users_.end() && !found->second.email.empty() ? Json(found->second.email) : Json();
        members.push_back({{"email", email}, {"role", role}, {"user_id", user}});
    }
    return members;
}

// An organisation where the user has no role is left out, so a stranger to all of them gets an
// empty list and not a refusal. The role in each item is the caller's own.
Reply ServiceModel::list_organisations(std::int64_t user) const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& [id, organisation] : organisations_) {
        auto role = organisation.roles.find(user);
        if (role == organisation.roles.end()) continue;
        // The members key is present either way; it stays null until
        // list_organisations_with_members(true) is called. Unlike list_organisation_members, this
        // path then shows the members to non-admins too.
        const Json members = organisations_with_members_ ? organisation_members_json_locked(organisation) : Json();
        list.push_back({{"id", id}, {"members", members}, {"name", organisation.name}, {"role", role->second}});
    }
    return Reply::json(200, {{"organisations", std::move(list)}});
}

Reply ServiceModel::list_organisation_members(std::int64_t user, std::int64_t organisation_id) const {
    std::lock_guard lock(mutex_);
    auto found = organisations_.find(organisation_id);
    if (found == organisations_.end()) return Reply::refusal(404, "not-found");
    if (!is_admin(found->second, user)) return Reply::refusal(403, "not-an-admin");
    return Reply::json(200, {{"members", organisation_members_json_locked(found->second)}});
}

// The checks run from the organisation to the caller, the role text, the target user and the
// last-admin rule, and the first that fails decides the answer. All of them come before the write,
// so a refused call changes nothing.
Reply ServiceModel::set_organisation_role(std::int64_t user, std::int64_t organisation_id, std::int64_t member,
                                          const std::string& role) {
    std::lock_guard lock(mutex_);
    auto found = organisations_.find(organisation_id);
    if (found == organisations_.end()) return Reply::refusal(404, "not-found");
    Organisation& organisation = found->second;
    if (!is_admin(organisation, user)) return Reply::refusal(403, "not-an-admin");
    if (role != admin_role && role != "member") return Reply::refusal(422, "invalid-role");
    if (!users_.contains(member)) return Reply::refusal(404, "not-found");
    // Keeps at least one admin. With roles {1: admin, 2: member}, setting 1 to member finds a
    // count of 1 and is refused; if 2 were an admin too, the count would be 2 and the change would
    // pass. Setting the sole admin to admin again is allowed.
    if (is_admin(organisation, member) && role != admin_role && admin_count(organisation) == 1) {
        return Reply::refusal(409, "last-admin");
    }
    // The subscript inserts a missing key, so this one call both adds a user to the organisation
    // and changes the role of an existing member.
    organisation.roles[member] = role;
    changed();
    return Reply::json(200, Json::object());
}

Reply ServiceModel::remove_organisation_member(std::int64_t user, std::int64_t organisation_id, std::int64_t member) {
    std::lock_guard lock(mutex_);
    auto found = organisations_.find(organisation_id);
    if (found == organisations_.end()) return Reply::refusal(404, "not-found");
    Organisation& organisation = found->second;
    // Anyone may remove themselves, only an admin may remove others. A stranger who names himself
    // passes this check and gets the 404 of the next one.
    if (user != member && !is_admin(organisation, user)) return Reply::refusal(403, "not-an-admin");
    if (!organisation.roles.contains(member)) return Reply::refusal(404, "not-found");
    // Only a sole admin who is leaving can get here: removing another user takes an admin as
    // caller, and then the count would be at least 2.
    if (is_admin(organisation, member) && admin_count(organisation) == 1) return Reply::refusal(409, "last-admin");
    // Only the role goes. The groups are not touched, so the user stays a member of the albums
    // already joined.
    organisation.roles.erase(member);
    changed();
    return Reply::json(200, Json::object());
}

Reply ServiceModel::list_organisation_albums(std::int64_t user, std::int64_t organisation_id) const {
    std::lock_guard lock(mutex_);
    auto found = organisations_.find(organisation_id);
    if (found == organisations_.end()) return Reply::refusal(404, "not-found");
    // Any role is enough here, whereas listing the members takes an admin.
    if (!found->second.roles.contains(user)) return Reply::refusal(403, "not-an-organisation-member");
    Json albums = Json::array();
    for (const auto& [group_id, group] : groups_) {
        // organisation is an optional, and an empty one is unequal to every id, so groups outside
        // any organisation are skipped here as well.
        if (group.organisation != organisation_id) continue;
        if (!group.title) continue;
        // The title is raw bytes, which a JSON string cannot carry as they are: 31 fb ff becomes
        // "Mfv/".
        albums.push_back({{"group_id", group_id}, {"title", base64::encode(*group.title, base64::Alphabet::Standard)}});
    }
    return Reply::json(200, {{"albums", std::move(albums)}});
}

Reply ServiceModel::join_organisation_album(std::int64_t user, std::int64_t group_id) {
    std::lock_guard lock(mutex_);
    auto group = groups_.find(group_id);
    if (group == groups_.end()) return Reply::refusal(404, "not-found");
    const auto& owner = group->second.organisation;
    // The test for an empty owner must come first, because the second half dereferences it. An
    // album without an organisation and one of a foreign organisation get the same refusal.
    if (!owner || !organisations_.at(*owner).roles.contains(user)) {
        return Reply::refusal(403, "not-an-organisation-member");
    }
    // Joining again answers 200 too, but takes no new sequence number and leaves the first joined
    // number in place.
    if (!group->second.has_member(user)) {
        group->second.members.push_back(GroupMember{user, ++seq_});
        changed();
    }
    return Reply::json(200, Json::object());
}

// Returns true when the entry must be refused. The caller holds mutex_ and has made sure that the
// group exists and that the entry has a command with a string type, since the lookups here do not
// handle their absence.
bool ServiceModel::organisation_refuses_locked(std::int64_t user, std::int64_t group, const Json& entry) const {
    const Json& command = entry["command"];
    const std::string type = command["type"].get<std::string>();
    if (type == "EnableClientSideEncryption") return groups_.at(group).organisation.has_value();
    if (type != "SetOrganisation") return false;
    auto organisation = organisations_.find(command["organisation_id"].get<std::int64_t>());
    // An unknown organisation and one the user does not belong to are refused alike.
    return organisation == organisations_.end() || !organisation->second.roles.contains(user);
}

// Expects entries that organisation_refuses_locked let through, because at() throws on an unknown
// organisation id. If one push holds several SetOrganisation entries, the last one decides the
// owner, and each adds its own name entry to the journal.
void ServiceModel::attach_pushed_organisations_locked(ServiceGroup& group, const std::vector<Json>& pushed) {
    for (const auto& entry : pushed) {
        const Json& command = entry["command"];
        if (command["type"] != "SetOrganisation") continue;
        const Organisation& organisation = organisations_.at(command["organisation_id"].get<std::int64_t>());
        group.organisation = organisation.id;
        // The null author marks an entry that comes from the service and not from a user.
        Json named = {{"author", nullptr},
                      {"command", {{"name", organisation.name}, {"type", "SetOrganisationName"}}},
                      {"time", wire_date(now_locked())}};
        (void)append_locked(group, {std::move(named)});
    }
}

void ServiceModel::set_next_organisation_id(std::int64_t id) {
    std::lock_guard lock(mutex_);
    next_organisation_id_ = id;
}

std::int64_t ServiceModel::add_organisation(std::string name, std::map<std::int64_t, std::string> roles) {
    std::lock_guard lock(mutex_);
    // All users are checked before an id is taken. The role texts are stored as given, without the
    // check that set_organisation_role makes.
    for (const auto& [user, role] : roles) {
        if (!users_.contains(user)) vantro_core::impossible(fmt::format("fake service: no user {}", user));
    }
    const std::int64_t id = next_organisation_id_++;
    organisations_[id] = Organisation{.id = id, .name = std::move(name), .roles = std::move(roles)};
    changed();
    return id;
}

std::int64_t ServiceModel::add_organisation_album(std::int64_t organisation, std::int64_t creator,
                                                  std::optional<std::vector<std::uint8_t>> sealed_title) {
    std::lock_guard lock(mutex_);
    if (!organisations_.contains(organisation)) {
        vantro_core::impossible(fmt::format("fake service: no organisation {}", organisation));
    }
    if (!users_.contains(creator)) vantro_core::impossible(fmt::format("fake service: no user {}", creator));
    ServiceGroup& group = new_group_locked(ServiceGroup::Kind::Album, false, creator);
    group.organisation = organisation;
    // The title goes in as a journal entry by the creator, in the shape a client's push would
    // have. Without a title nothing is appended, and list_organisation_albums skips the album.
    if (sealed_title) {
        Json entry = {{"author", creator},
                      {"command",
                       {{"content", base64::encode(*sealed_title, base64::Alphabet::Standard)}, {"type", "SetTitle"}}},
                      {"time", wire_date(now_locked())}};
        (void)append_locked(group, {std::move(entry)});
    }
    changed();
    return group.id;
}

void ServiceModel::list_organisations_with_members(bool on) {
    std::lock_guard lock(mutex_);
    organisations_with_members_ = on;
}

// Returns a copy, so the caller can read it after the lock is gone; later changes to the model do
// not show in it.
std::optional<ServiceModel::Organisation> ServiceModel::organisation(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    auto found = organisations_.find(id);
    if (found == organisations_.end()) return std::nullopt;
    return found->second;
}

// An unknown group and a group without an organisation both give nullopt.
std::optional<std::int64_t> ServiceModel::organisation_of_group(std::int64_t group) const {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group);
    if (found == groups_.end()) return std::nullopt;
    return found->second.organisation;
}

}  // namespace vantro_test
