// Scripted rules: what a test makes the fake service do in place of (or in
// front of) its normal handling.
//
// Rules are checked in the order they were added, in front of the endpoint
// handlers and the storage. A rule matches on method and API endpoint (or a
// pattern over the URL path, storage URLs included); it lets its first
// `after` matches pass untouched, then acts `times` times (or always). The
// first armed matching rule acts; a `delay` rule waits and then lets the
// following rules and the normal handling go on; a `commit_then_...` rule
// lets the normal handling change the state and replaces or cuts its answer
// (a lost answer); a `..._answer` rule lets the normal handling answer and
// alters or cuts that answer.
#pragma once

#include "tests/fake_service/exchange.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

namespace vantro_test {

namespace action {
struct Respond {
    Reply reply;
};
struct Delay {
    std::chrono::milliseconds duration;
};
// Cut the connection before any byte of an answer.
struct CloseBeforeHead {};
// Declare the reply's full length, send only its first `sent_bytes` body bytes, cut.
struct Truncate {
    Reply reply;
    std::size_t sent_bytes;
};
// Let the normal handling run and change the state, then cut the connection
// before any byte of its answer: the client never learns what happened.
struct CommitThenClose {};
// Let the normal handling run and change the state, then send `reply` in
// place of its answer.
struct CommitThenRespond {
    Reply reply;
};
// Let the normal handling run and answer, and send `transform` of its
// answer in its place (a damaged blob, an altered body).
struct TransformAnswer {
    std::function<Reply(Reply)> transform;
};
// Let the normal handling run and answer; send its head with the full length
// declared, only its first `sent_bytes` body bytes, and cut.
struct TruncateAnswer {
    std::size_t sent_bytes;
};
// Send `reply`'s head, then a body of `body_bytes` bytes made as they are
// sent (`reply.body` over and over, or "x" when it is empty), with that
// length declared or, when `declare_length` is false, chunked. The body
// bytes the connection took are added to `sent`, so a test sees how much a
// client read before it dropped the connection.
struct Flood {
    Reply reply;
    std::uint64_t body_bytes = 0;
    bool declare_length = true;
    std::shared_ptr<std::atomic<std::uint64_t>> sent;
};
}  // namespace action

using Action = std::variant<action::Respond, action::Delay, action::CloseBeforeHead, action::Truncate,
                            action::CommitThenClose, action::CommitThenRespond, action::TransformAnswer,
                            action::TruncateAnswer, action::Flood>;

class Rule {
public:
    // Matches that method on that API endpoint (a leading "/" is ignored).
    static Rule on(std::string method, std::string endpoint);
    static Rule post(std::string endpoint) { return on("POST", std::move(endpoint)); }
    static Rule get(std::string endpoint) { return on("GET", std::move(endpoint)); }
    // Matches every request (of `method`, when given) whose URL path matches
    // the ECMAScript pattern as a whole, storage URLs included.
    static Rule path_matching(std::string pattern, std::optional<std::string> method = std::nullopt);

    Rule respond(Reply reply) &&;
    Rule delay(std::chrono::milliseconds duration) &&;
    Rule close_before_head() &&;
    Rule truncate(Reply reply, std::size_t sent_bytes) &&;
    Rule commit_then_close() &&;
    Rule commit_then_respond(Reply reply) &&;
    Rule transform_answer(std::function<Reply(Reply)> transform) &&;
    Rule truncate_answer(std::size_t sent_bytes) &&;
    Rule flood(Reply head, std::uint64_t body_bytes, bool declare_length,
               std::shared_ptr<std::atomic<std::uint64_t>> sent) &&;

    // Matches only requests of the device with this token (64 hex digits):
    // lets two clients share one fake and meet different faults.
    Rule for_device(std::string token_hex) &&;

    Rule after(std::size_t passed_matches) &&;  // act from the (n+1)-th match on
    Rule times(std::size_t count) &&;           // act this many times (default 1)
    Rule always() &&;
    Rule named(std::string name) &&;

    const std::string& name() const { return name_; }
    bool matches(const RecordedRequest& request) const;

private:
    friend class RuleBook;
    Rule() = default;

    std::optional<std::string> method_;
    std::optional<std::string> endpoint_;
    std::optional<std::regex> path_pattern_;
    std::optional<std::string> device_;
    std::size_t after_ = 0;
    std::optional<std::size_t> times_ = 1;
    Action action_ = action::Respond{};
    std::string name_;
    // Use counters, kept by the RuleBook.
    std::size_t seen_ = 0;
    std::size_t fired_ = 0;
};

class RuleBook {
public:
    struct Fired {
        std::size_t index;
        std::string name;
        Action action;
    };

    void add(Rule rule);
    void clear();

    // The first rule at `from` or later that matches and is armed; counts the
    // match for every matching rule it passes and one use of the one it returns.
    [[nodiscard]] std::optional<Fired> next(const RecordedRequest& request, std::size_t from);

    // Names of rules that never acted.
    std::vector<std::string> unused() const;

private:
    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
};

}  // namespace vantro_test
