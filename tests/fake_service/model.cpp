/*
 * Runs the fake service's clock, request log, violation list and blob storage calls, and the
 * waiting that lets a test follow them. Methods that alter state take the mutex, make the whole
 * change and call `changed()` before releasing it, so a waiter that sees a new version also sees
 * the finished change. The mutex is not recursive, so code already holding it must use
 * `now_locked()` rather than `now()`. A request passes through `log_request` first, and the number
 * returned there is what `log_answer` needs.
 */
#include "tests/fake_service/model.hpp"

namespace vantro_test {

using vantro_core::Timestamp;

Timestamp ServiceModel::now_locked() const {
    if (fixed_clock_) return *fixed_clock_;
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch() + clock_offset_;
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Splits the count into whole seconds and the rest: 1'500'000'000 ns becomes 1 s and
    // 500'000'000 ns.
    return Timestamp{nanos / 1'000'000'000, static_cast<std::uint32_t>(nanos % 1'000'000'000)};
}

Timestamp ServiceModel::now() const {
    std::lock_guard lock(mutex_);
    return now_locked();
}

void ServiceModel::set_clock(Timestamp fixed) {
    std::lock_guard lock(mutex_);
    fixed_clock_ = fixed;
    changed();
}

void ServiceModel::advance_clock(std::chrono::seconds by) {
    std::lock_guard lock(mutex_);
    // A fixed clock hides the offset, so the step must go to whichever of the two `now_locked()`
    // reads.
    if (fixed_clock_) {
        fixed_clock_->seconds += by.count();
    } else {
        clock_offset_ += by;
    }
    changed();
}

std::uint64_t ServiceModel::log_request(RecordedRequest request) {
    std::lock_guard lock(mutex_);
    // Numbers start at 1 and the log only grows here, so request n stays at index n - 1.
    request.number = requests_.size() + 1;
    request.time = now_locked();
    request.user = user_of_request_locked(request);
    requests_.push_back(std::move(request));
    changed();
    return requests_.back().number;
}

void ServiceModel::log_answer(std::uint64_t number, std::string rule, std::optional<Reply> answer) {
    std::lock_guard lock(mutex_);
    // `at` throws std::out_of_range for a number never issued; 0 wraps to a huge index and throws
    // too.
    RecordedRequest& request = requests_.at(number - 1);
    // Read the status before `answer` is moved from below.
    request.status = answer ? answer->status : 0;
    request.rule = std::move(rule);
    request.answer = std::move(answer);
    changed();
}

std::vector<RecordedRequest> ServiceModel::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t ServiceModel::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void ServiceModel::report_violation(std::string text) {
    std::lock_guard lock(mutex_);
    violations_.push_back(std::move(text));
    changed();
}

std::vector<std::string> ServiceModel::violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

std::string ServiceModel::presign(const std::string& object, StorageOp op, std::int64_t ticket,
                                  std::int64_t expires_at) {
    std::lock_guard lock(mutex_);
    std::string url = storage_.presign(object, op, ticket, expires_at);
    changed();
    return url;
}

void ServiceModel::revoke_ticket(std::int64_t ticket) {
    std::lock_guard lock(mutex_);
    storage_.revoke_ticket(ticket);
    changed();
}

Reply ServiceModel::serve_storage(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    // Serving and the ticket follow-up share one lock, so no other thread sees the first without
    // the second.
    Reply reply = storage_.serve(request, now_locked().seconds);
    after_storage_locked(request, reply);
    changed();
    return reply;
}

void ServiceModel::store_object(const std::string& object, std::string bytes) {
    std::lock_guard lock(mutex_);
    storage_.store(object, std::move(bytes));
    changed();
}

std::optional<std::string> ServiceModel::object(const std::string& object) const {
    std::lock_guard lock(mutex_);
    return storage_.object(object);
}

bool ServiceModel::wait_for(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
    // Steady time keeps the timeout independent of `set_clock` and `advance_clock`.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(mutex_);
            // Taken before the predicate runs: a change during the check makes `version_` differ
            // from `seen`, so the wait returns at once instead of missing it.
            seen = version_;
        }
        if (predicate()) return true;
        {
            std::unique_lock lock(mutex_);
            if (changed_cv_.wait_until(lock, deadline, [&] { return version_ != seen; })) continue;
        }
        // Timed out with no change noticed; one last check decides the result.
        return predicate();
    }
}

void ServiceModel::changed() {
    ++version_;
    changed_cv_.notify_all();
}

}  // namespace vantro_test
