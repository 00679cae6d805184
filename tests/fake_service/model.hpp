// ServiceModel: the fake service's state, without HTTP. One mutex guards it
// all; every change (a logged request, an answer, a violation, a state change)
// wakes `wait_for`. Endpoint handlers lock only through these methods and
// never sleep or do I/O under the lock.
//
// Holds now: the service clock, the request log, the protocol violations, the
// blob storage, and the users, devices, groups, invitations and holders of
// content (model_accounts.cpp). The endpoints still to come (sign-in,
// journals, notifications, tickets) add their state and one method per
// operation here.
#pragma once

#include "core/base/timestamp.hpp"
#include "tests/fake_service/exchange.hpp"
#include "tests/fake_service/storage.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantro_test {

// A user of the service: an account with its own master group.
struct ServiceUser {
    std::int64_t id = 0;
    std::string email;
    std::int64_t master_group_id = 0;
    std::optional<vantro_core::Timestamp> last_seen;  // latest authorised request of any of its devices
};

struct GroupMember {
    std::int64_t user_id = 0;
    std::int64_t joined_seq = 0;
    friend bool operator==(const GroupMember&, const GroupMember&) = default;
};

struct ServiceGroup {
    enum class Kind { Master, Album };
    std::int64_t id = 0;
    Kind kind = Kind::Album;
    bool is_encrypted = false;
    std::int64_t creator = 0;           // a user id
    std::vector<GroupMember> members;   // in joining order
    std::int64_t last_change_seq = 0;

    bool has_member(std::int64_t user) const;
};

// An invitation as the service keeps it: the sealed payload and the group it
// opens; the service never sees the invitation secret.
struct ServiceInvitation {
    std::string id;                              // 64 lower-case hex digits
    std::vector<std::uint8_t> payload;           // the sealed bytes
    std::optional<std::int64_t> requested_group; // the request's group_id
    std::int64_t group = 0;
    bool is_encrypted = false;
    std::int64_t creator = 0;                    // a user id
};

class ServiceModel {
public:
    // ---- Accounts, devices and groups -------------------------------------
    // Ids come from separate counters: users from 1001, groups from 5001,
    // unless a test sets where the next one starts.
    void set_next_user_id(std::int64_t id);
    void set_next_group_id(std::int64_t id);

    struct AddedUser {
        std::int64_t user_id = 0;
        std::int64_t master_group_id = 0;
    };
    // A new user with a new master group (kind master, the user its creator
    // and only member).
    AddedUser add_user(std::string email = {});
    // Binds a device token (64 lower-case hex digits) to a user, replacing an
    // earlier binding.
    void bind_device(std::string token_hex, std::int64_t user_id);

    [[nodiscard]] std::optional<ServiceUser> user(std::int64_t id) const;
    [[nodiscard]] std::optional<ServiceGroup> group(std::int64_t id) const;
    std::vector<ServiceGroup> groups() const;  // by id
    [[nodiscard]] std::optional<ServiceInvitation> invitation(const std::string& id) const;
    bool invitations_empty() const;
    // The devices that hold the content (reported it held), by token.
    std::vector<std::string> holders(const std::string& fingerprint) const;

    // The user of a Bearer request's bound device, with the user's last_seen
    // set to now; or the refusal: 401 bad-credentials (missing or malformed
    // Authorization), 401 unknown-device (unknown or unbound token).
    [[nodiscard]] std::expected<std::int64_t, Reply> authorise(const RecordedRequest& request);
    // Nothing when the user is a member of the group; else 404 not-found
    // (no such group) or 403 not-a-member.
    [[nodiscard]] std::optional<Reply> refuse_non_member(std::int64_t user, std::int64_t group) const;

    // invitation/create for the caller, its body already read. A null group:
    // a new album group (the request's is_encrypted, the caller its creator
    // and only member). A known invitation id: a no-op answered as before when
    // the request is identical, else 409 invitation-exists.
    Reply create_invitation(std::int64_t user, std::string invitation_id, std::vector<std::uint8_t> payload,
                            std::optional<std::int64_t> group_id, bool is_encrypted);
    // blob/report-held-files: the device becomes a holder of each content.
    Reply report_held_files(const std::string& device, const std::vector<std::string>& fingerprints);

    // ---- Clock, log, storage ----------------------------------------------
    // The service clock: real UTC time unless a test sets or advances it.
    vantro_core::Timestamp now() const;
    void set_clock(vantro_core::Timestamp fixed);
    void advance_clock(std::chrono::seconds by);

    // Request log. `log_request` numbers the request and returns its number.
    std::uint64_t log_request(RecordedRequest request);
    // `answer` is nothing when the connection was cut before an answer head.
    void log_answer(std::uint64_t number, std::string rule, std::optional<Reply> answer);
    std::vector<RecordedRequest> requests() const;

    void report_violation(std::string text);
    std::vector<std::string> violations() const;

    // Blob storage (see storage.hpp); `presign` returns the path and query.
    std::string presign(const std::string& object, StorageOp op, std::int64_t ticket, std::int64_t expires_at);
    void revoke_ticket(std::int64_t ticket);
    Reply serve_storage(const RecordedRequest& request);
    void store_object(const std::string& object, std::string bytes);
    [[nodiscard]] std::optional<std::string> object(const std::string& object) const;

    // Waits until `predicate` holds, re-checking after every change; false on
    // timeout. The predicate runs without the lock and may call any method.
    [[nodiscard]] bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const;

private:
    vantro_core::Timestamp now_locked() const;
    void changed();  // with the lock held

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_cv_;
    std::uint64_t version_ = 0;

    std::optional<vantro_core::Timestamp> fixed_clock_;
    std::chrono::seconds clock_offset_{0};
    std::vector<RecordedRequest> requests_;

    std::int64_t next_user_id_ = 1001;
    std::int64_t next_group_id_ = 5001;
    std::int64_t seq_ = 0;
    std::map<std::int64_t, ServiceUser> users_;
    std::map<std::int64_t, ServiceGroup> groups_;
    std::map<std::string, std::optional<std::int64_t>> devices_;  // token -> bound user
    std::map<std::string, ServiceInvitation> invitations_;
    std::map<std::string, std::set<std::string>> holders_;        // fingerprint -> devices
    ServiceGroup& new_group_locked(ServiceGroup::Kind kind, bool is_encrypted, std::int64_t creator);
    std::vector<std::string> violations_;
    BlobStorage storage_;
};

}  // namespace vantro_test
