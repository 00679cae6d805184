// The test controls that the standalone fake (control_api.hpp) adds to the
// model: finding users by address, organisations with chosen ids, members
// put in directly, and waking waiters.
#include "tests/fake_service/model.hpp"

namespace vantro_test {

std::optional<ServiceUser> ServiceModel::user_by_email(const std::string& email) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, user] : users_) {
        if (user.email == email) return user;
    }
    return std::nullopt;
}

std::expected<std::int64_t, Reply> ServiceModel::create_organisation(std::optional<std::int64_t> id, std::string name) {
    std::lock_guard lock(mutex_);
    const std::int64_t chosen = id.value_or(next_organisation_id_);
    if (organisations_.contains(chosen)) return std::unexpected(Reply::refusal(409, "organisation-exists"));
    organisations_[chosen] = Organisation{.id = chosen, .name = std::move(name), .roles = {}};
    // Later organisations never take an id in use: the counter moves past
    // the chosen one when it would reach it.
    if (chosen >= next_organisation_id_) next_organisation_id_ = chosen + 1;
    changed();
    return chosen;
}

std::optional<Reply> ServiceModel::set_organisation_member(std::int64_t organisation, std::int64_t user,
                                                           const std::string& role) {
    if (role != "admin" && role != "member") return Reply::refusal(422, "invalid-role");
    std::lock_guard lock(mutex_);
    auto found = organisations_.find(organisation);
    if (found == organisations_.end() || !users_.contains(user)) return Reply::refusal(404, "not-found");
    found->second.roles[user] = role;
    changed();
    return std::nullopt;
}

std::vector<ServiceModel::LoggedCall> ServiceModel::calls_since(std::uint64_t since) const {
    std::lock_guard lock(mutex_);
    std::vector<LoggedCall> out;
    for (std::size_t i = std::min<std::uint64_t>(since, requests_.size()); i < requests_.size(); ++i) {
        const RecordedRequest& r = requests_[i];
        out.push_back(LoggedCall{.number = r.number, .method = r.method, .path = r.path, .status = r.status, .user = r.user});
    }
    return out;
}

void ServiceModel::wake_waiters() {
    std::lock_guard lock(mutex_);
    changed();
}

std::optional<std::int64_t> ServiceModel::user_of_request_locked(const RecordedRequest& request) const {
    if (!request.storage) return request.device.empty() ? std::nullopt : user_of_locked(request.device);
    const auto ticket_id = BlobStorage::ticket_of(request.target);
    if (!ticket_id) return std::nullopt;
    auto ticket = tickets_.find(*ticket_id);
    if (ticket == tickets_.end()) return std::nullopt;
    return user_of_locked(ticket->second.device);
}

}  // namespace vantro_test
