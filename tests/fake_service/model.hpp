// ServiceModel: the fake service's state, without HTTP. One mutex guards it
// all; every change (a logged request, an answer, a violation, a state change)
// wakes `wait_for`. Endpoint handlers lock only through these methods and
// never sleep or do I/O under the lock.
//
// Holds now: the service clock, the request log, the protocol violations and
// the blob storage. The stateful endpoints (accounts, devices, groups,
// journals, notifications, tickets) add their state and one method per
// operation here.
#pragma once

#include "core/base/timestamp.hpp"
#include "tests/fake_service/exchange.hpp"
#include "tests/fake_service/storage.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantro_test {

class ServiceModel {
public:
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
    std::optional<std::string> object(const std::string& object) const;

    // Waits until `predicate` holds, re-checking after every change; false on
    // timeout. The predicate runs without the lock and may call any method.
    bool wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const;

private:
    vantro_core::Timestamp now_locked() const;
    void changed();  // with the lock held

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_cv_;
    std::uint64_t version_ = 0;

    std::optional<vantro_core::Timestamp> fixed_clock_;
    std::chrono::seconds clock_offset_{0};
    std::vector<RecordedRequest> requests_;
    std::vector<std::string> violations_;
    BlobStorage storage_;
};

}  // namespace vantro_test
