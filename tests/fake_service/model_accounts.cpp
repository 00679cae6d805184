// The accounts, devices, groups and invitations of the fake service.
#include "tests/fake_service/model.hpp"
#include "tests/fake_service/wire_checks.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vantro_test {

// Holds the users, groups, device bindings and invitations in maps that one mutex guards, and
// answers lookups with copies. A user enters through add_user, which also makes the user's master
// group; bind_device then ties a token to the user, and authorise follows that path back from a
// request's header to a user id. Groups of both kinds come from new_group_locked, which expects
// its caller to hold mutex_ and draws ids and change numbers from shared counters. Invitations
// either name a group the caller belongs to or get a new album.
bool ServiceGroup::has_member(std::int64_t user) const {
    return std::ranges::any_of(members, [&](const GroupMember& m) { return m.user_id == user; });
}

// The next add_user takes exactly this id and counts on from it. The id must be unused, because
// add_user assigns over an existing record.
void ServiceModel::set_next_user_id(std::int64_t id) {
    std::lock_guard lock(mutex_);
    next_user_id_ = id;
}

// Master groups and albums share this counter: after setting 10, an add_user followed by an
// add_album gives groups 10 and 11.
void ServiceModel::set_next_group_id(std::int64_t id) {
    std::lock_guard lock(mutex_);
    next_group_id_ = id;
}

ServiceGroup& ServiceModel::new_group_locked(ServiceGroup::Kind kind, bool is_encrypted, std::int64_t creator) {
    const std::int64_t id = next_group_id_++;
    // Counted up before use, so the creator's membership and last_change_seq carry the same new
    // number: from 4, both become 5.
    ++seq_;
    ServiceGroup& group = groups_[id];
    group = ServiceGroup{.id = id, .kind = kind, .is_encrypted = is_encrypted, .creator = creator,
                         .members = {GroupMember{creator, seq_}}, .last_change_seq = seq_, .title = {},
                         .forbidden = {}, .journal = {}, .files = {}, .organisation = {}};
    return group;
}

ServiceModel::AddedUser ServiceModel::add_user(std::string email) {
    std::lock_guard lock(mutex_);
    const std::int64_t id = next_user_id_++;
    // The group comes first because the user record stores its id. The group names a user not yet
    // in users_, but the lock hides that state from other callers.
    const ServiceGroup& master = new_group_locked(ServiceGroup::Kind::Master, false, id);
    users_[id] = ServiceUser{.id = id, .email = std::move(email), .master_group_id = master.id, .last_seen = {}, .edition = {},
                             .encrypted_master_secret = {}};
    changed();
    return AddedUser{id, master.id};
}

std::int64_t ServiceModel::add_album(std::int64_t creator, bool is_encrypted) {
    std::lock_guard lock(mutex_);
    const std::int64_t id = new_group_locked(ServiceGroup::Kind::Album, is_encrypted, creator).id;
    changed();
    return id;
}

// A token bound again moves to the new user. The user id is not checked here; a token bound to an
// unknown user is refused later by authorise.
void ServiceModel::bind_device(std::string token_hex, std::int64_t user_id) {
    std::lock_guard lock(mutex_);
    devices_[std::move(token_hex)] = user_id;
    changed();
}

// Passing nullopt clears the edition. An unknown user is ignored and changed() is not called.
void ServiceModel::set_edition(std::int64_t user_id, std::optional<std::string> edition) {
    std::lock_guard lock(mutex_);
    auto found = users_.find(user_id);
    if (found == users_.end()) return;
    found->second.edition = std::move(edition);
    changed();
}

std::optional<ServiceUser> ServiceModel::user(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    auto found = users_.find(id);
    if (found == users_.end()) return std::nullopt;
    return found->second;
}

std::optional<ServiceGroup> ServiceModel::group(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(id);
    if (found == groups_.end()) return std::nullopt;
    return found->second;
}

std::vector<ServiceGroup> ServiceModel::groups() const {
    std::lock_guard lock(mutex_);
    std::vector<ServiceGroup> out;
    for (const auto& [id, group] : groups_) out.push_back(group);
    return out;
}

std::optional<ServiceInvitation> ServiceModel::invitation(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = invitations_.find(id);
    if (found == invitations_.end()) return std::nullopt;
    return found->second;
}

bool ServiceModel::invitations_empty() const {
    std::lock_guard lock(mutex_);
    return invitations_.empty();
}

// Returns devices, not users. A fingerprint nobody reported gives an empty list.
std::vector<std::string> ServiceModel::holders(const std::string& fingerprint) const {
    std::lock_guard lock(mutex_);
    auto found = holders_.find(fingerprint);
    if (found == holders_.end()) return {};
    return {found->second.begin(), found->second.end()};
}

// The header is parsed before the lock is taken, since that needs no shared state. Only a request
// that passes each check updates last_seen; a refused one leaves the model as it was.
std::expected<std::int64_t, Reply> ServiceModel::authorise(const RecordedRequest& request) {
    const auto authorization = request.header("Authorization");
    const auto token = authorization ? bearer_device(*authorization) : std::nullopt;
    if (!token) return std::unexpected(Reply::refusal(401, "bad-credentials"));
    std::lock_guard lock(mutex_);
    auto device = devices_.find(*token);
    if (device == devices_.end() || !device->second) return std::unexpected(Reply::refusal(401, "unknown-device"));
    auto user = users_.find(*device->second);
    if (user == users_.end()) return std::unexpected(Reply::refusal(401, "unknown-device"));
    user->second.last_seen = now_locked();
    changed();
    return user->first;
}

// An empty result means the request may go on. The lock ends with this call, so methods that
// change a group check membership again under their own lock.
std::optional<Reply> ServiceModel::refuse_non_member(std::int64_t user, std::int64_t group) const {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group);
    if (found == groups_.end()) return Reply::refusal(404, "not-found");
    if (!found->second.has_member(user)) return Reply::refusal(403, "not-a-member");
    return std::nullopt;
}

Reply ServiceModel::create_invitation(std::int64_t user, std::string invitation_id, std::vector<std::uint8_t> payload,
                                      std::optional<std::int64_t> group_id, bool is_encrypted) {
    std::lock_guard lock(mutex_);
    const auto answer = [&](const ServiceInvitation& stored) {
        return Reply::json(200, {{"invitation_id", stored.id}, {"status", "created"}, {"group_id", stored.group}});
    };
    if (auto known = invitations_.find(invitation_id); known != invitations_.end()) {
        const ServiceInvitation& stored = known->second;
        // Compares the group as requested, not the one assigned. If a request without a group got
        // album 12, its repeat still matches on nullopt; compared with 12 it would be refused.
        const bool identical = stored.payload == payload && stored.requested_group == group_id &&
                               stored.is_encrypted == is_encrypted && stored.creator == user;
        if (!identical) return Reply::refusal(409, "invitation-exists");
        return answer(stored);
    }
    std::int64_t group = 0;
    if (group_id) {
        auto found = groups_.find(*group_id);
        if (found == groups_.end()) return Reply::refusal(404, "not-found");
        if (!found->second.has_member(user)) return Reply::refusal(403, "not-a-member");
        group = *group_id;
    } else {
        group = new_group_locked(ServiceGroup::Kind::Album, is_encrypted, user).id;
    }
    // Inserted only once the group is settled, so a 404 or 403 leaves no entry that a retry with
    // the same id would collide with.
    ServiceInvitation& stored = invitations_[invitation_id];
    stored = ServiceInvitation{.id = invitation_id, .payload = std::move(payload), .requested_group = group_id,
                               .group = group, .is_encrypted = is_encrypted, .creator = user};
    changed();
    return answer(stored);
}


}  // namespace vantro_test
