// The members of the fake service's album groups and the e-mail invitations
// (model.hpp tells the rules).
#include "tests/fake_service/model.hpp"
#include "tests/fake_service/wire_checks.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vantro_test {

using Json = nlohmann::json;

// Answers requests about the members of an album group: listing them, removing one and inviting a
// user by e-mail. An unknown group gives 404 before a caller outside the group gets 403, and
// nothing is changed until the checks have passed. An invitation takes effect at once: the invitee
// becomes a member, and a JoinGroup entry in their master journal tells their devices. Each method
// holds the model's mutex throughout.
Reply ServiceModel::list_group_members(std::int64_t user, std::int64_t group_id) const {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group_id);
    if (found == groups_.end()) return Reply::refusal(404, "not-found");
    const ServiceGroup& group = found->second;
    if (!group.has_member(user)) return Reply::refusal(403, "not-a-member");
    Json members = Json::array();
    for (const GroupMember& member : group.members) {
        Json last_seen = nullptr;
        // The date stays null both for a member without a user record and for a user who has not
        // been seen yet.
        if (auto known = users_.find(member.user_id); known != users_.end() && known->second.last_seen) {
            last_seen = wire_date(*known->second.last_seen);
        }
        members.push_back({{"last_seen", std::move(last_seen)}, {"user_id", member.user_id}});
    }
    return Reply::json(200, {{"members", std::move(members)}});
}

// A member may always remove themselves; removing somebody else takes the group's creator or an
// admin of its organisation. Removing the same user twice gives 404 the second time.
Reply ServiceModel::remove_group_member(std::int64_t user, std::int64_t group_id, std::int64_t target) {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group_id);
    if (found == groups_.end()) return Reply::refusal(404, "not-found");
    ServiceGroup& group = found->second;
    if (!group.has_member(user)) return Reply::refusal(403, "not-a-member");
    const bool organisation_admin = group.organisation && organisations_.at(*group.organisation).roles.contains(user) &&
                                    organisations_.at(*group.organisation).roles.at(user) == "admin";
    if (user != target && user != group.creator && !organisation_admin) return Reply::refusal(403, "not-allowed");
    if (!group.has_member(target)) return Reply::refusal(404, "not-found");
    std::erase_if(group.members, [&](const GroupMember& member) { return member.user_id == target; });
    // The command bans go with the membership, so a user who joins again starts without the old
    // ones.
    group.forbidden.erase(target);
    changed();
    return Reply::json(200, Json::object());
}

// An unknown address and a user who shares no album with the caller get the same 422.
Reply ServiceModel::invite_by_email(std::int64_t user, std::int64_t group_id, const std::string& email) {
    std::lock_guard lock(mutex_);
    auto found = groups_.find(group_id);
    if (found == groups_.end()) return Reply::refusal(404, "not-found");
    ServiceGroup& group = found->second;
    if (!group.has_member(user)) return Reply::refusal(403, "not-a-member");

    auto invitee = std::ranges::find(users_, email, [](const auto& entry) { return entry.second.email; });
    if (invitee == users_.end()) return Reply::refusal(422, "no-shared-group");
    const std::int64_t invitee_id = invitee->first;
    const bool shares_an_album = std::ranges::any_of(groups_, [&](const auto& entry) {
        const ServiceGroup& other = entry.second;
        return other.kind == ServiceGroup::Kind::Album && other.has_member(user) && other.has_member(invitee_id);
    });
    if (!shares_an_album) return Reply::refusal(422, "no-shared-group");
    // Inviting a present member succeeds without a new sequence number, journal entry or mail.
    if (group.has_member(invitee_id)) return Reply::json(200, Json::object());

    // The fresh number counts as the joining point, so notifications() reports the group to the
    // invitee even if its journal has not changed lately.
    group.members.push_back(GroupMember{invitee_id, ++seq_});
    // The service holds no invitation secret, so the invitee learns of the
    // album through its master journal (an e-mailed album is unencrypted: no
    // group secret is needed).
    Json entry = {{"author", nullptr},
                  {"command", {{"group_id", group_id}, {"group_secret", nullptr}, {"type", "JoinGroup"}}},
                  {"time", wire_date(now_locked())}};
    append_locked(known_group_locked(invitee->second.master_group_id), {std::move(entry)});
    invitation_mails_.emplace_back(email, group_id);
    changed();
    return Reply::json(200, Json::object());
}

std::vector<std::pair<std::string, std::int64_t>> ServiceModel::invitation_mails() const {
    std::lock_guard lock(mutex_);
    return invitation_mails_;
}

}  // namespace vantro_test
