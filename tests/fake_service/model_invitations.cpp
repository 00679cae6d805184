// Joining album groups by invitation.
#include "core/codec/base64.hpp"
#include "tests/fake_service/model.hpp"

#include <nlohmann/json.hpp>

namespace vantro_test {

// Turns an invitation id into membership of its group and returns what the joining device needs,
// with the payload in URL-safe base64. Joining again gives the same kind of reply but adds no
// second member and uses no sequence number.
Reply ServiceModel::join_invitation(std::int64_t user, const std::string& invitation_id) {
    namespace base64 = vantro_core::codec::base64;
    std::lock_guard lock(mutex_);
    auto found = invitations_.find(invitation_id);
    if (found == invitations_.end()) return Reply::refusal(404, "invitation-not-found");
    const ServiceInvitation& invitation = found->second;
    ServiceGroup& group = known_group_locked(invitation.group);
    if (!group.has_member(user)) {
        group.members.push_back(GroupMember{user, ++seq_});
        changed();
    }
    // A group outside any organisation sends an explicit null.
    const nlohmann::json organisation =
        group.organisation ? nlohmann::json(*group.organisation) : nlohmann::json(nullptr);
    return Reply::json(200, {{"group_id", group.id},
                             {"is_encrypted", group.is_encrypted},
                             {"organisation_id", organisation},
                             {"payload", base64::encode(invitation.payload, base64::Alphabet::UrlSafe)}});
}

// An empty optional takes the group out of its organisation. The group must exist, as
// known_group_locked() does not return for an unknown id.
void ServiceModel::set_group_organisation(std::int64_t group, std::optional<std::int64_t> organisation) {
    std::lock_guard lock(mutex_);
    known_group_locked(group).organisation = organisation;
    changed();
}

}  // namespace vantro_test
