/*
 * Holds scripted rules and decides which of them applies to a request. A rule starts from Rule::on
 * or Rule::path_matching and is completed by chained calls, each of which passes the rule on by
 * move. RuleBook::next tries the rules in the order they were added and returns the action of the
 * first one due; carrying it out is left to the caller. The counters for this live in the rules
 * and change only under the book's mutex.
 */
#include "tests/fake_service/script.hpp"

#include <fmt/format.h>

namespace vantro_test {
namespace {

std::string without_leading_slashes(std::string text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] == '/') ++n;
    return text.substr(n);
}

}  // namespace

Rule Rule::on(std::string method, std::string endpoint) {
    Rule rule;
    // The name is built first, because the next lines move the strings away.
    rule.name_ = fmt::format("{} {}", method, endpoint);
    rule.method_ = std::move(method);
    rule.endpoint_ = without_leading_slashes(std::move(endpoint));
    return rule;
}

Rule Rule::path_matching(std::string pattern, std::optional<std::string> method) {
    Rule rule;
    rule.name_ = fmt::format("{} ~{}", method.value_or("*"), pattern);
    rule.path_pattern_ = std::regex(pattern, std::regex::ECMAScript);
    // Without a method the rule accepts any, which its name shows as a star.
    rule.method_ = std::move(method);
    return rule;
}

// A rule has one action, so a later action call in the chain replaces the earlier one.
Rule Rule::respond(Reply reply) && {
    action_ = action::Respond{std::move(reply)};
    return std::move(*this);
}
Rule Rule::delay(std::chrono::milliseconds duration) && {
    action_ = action::Delay{duration};
    return std::move(*this);
}
Rule Rule::close_before_head() && {
    action_ = action::CloseBeforeHead{};
    return std::move(*this);
}
Rule Rule::truncate(Reply reply, std::size_t sent_bytes) && {
    action_ = action::Truncate{std::move(reply), sent_bytes};
    return std::move(*this);
}
Rule Rule::commit_then_close() && {
    action_ = action::CommitThenClose{};
    return std::move(*this);
}
Rule Rule::commit_then_respond(Reply reply) && {
    action_ = action::CommitThenRespond{std::move(reply)};
    return std::move(*this);
}
Rule Rule::transform_answer(std::function<Reply(Reply)> transform) && {
    action_ = action::TransformAnswer{std::move(transform)};
    return std::move(*this);
}
Rule Rule::truncate_answer(std::size_t sent_bytes) && {
    action_ = action::TruncateAnswer{sent_bytes};
    return std::move(*this);
}
Rule Rule::flood(Reply head, std::uint64_t body_bytes, bool declare_length,
                 std::shared_ptr<std::atomic<std::uint64_t>> sent) && {
    action_ = action::Flood{std::move(head), body_bytes, declare_length, std::move(sent)};
    return std::move(*this);
}
Rule Rule::for_device(std::string token_hex) && {
    // Only a prefix of the token goes into the name. A named() later in the chain replaces this
    // addition too.
    name_ += " for " + token_hex.substr(0, 8);
    device_ = std::move(token_hex);
    return std::move(*this);
}
Rule Rule::after(std::size_t passed_matches) && {
    after_ = passed_matches;
    return std::move(*this);
}
Rule Rule::times(std::size_t count) && {
    times_ = count;
    return std::move(*this);
}
Rule Rule::always() && {
    times_.reset();
    return std::move(*this);
}
Rule Rule::named(std::string name) && {
    name_ = std::move(name);
    return std::move(*this);
}

// A condition that is not set accepts everything. Rules made by on() never match storage requests,
// and a pattern has to match the whole path, not a part of it.
bool Rule::matches(const RecordedRequest& request) const {
    if (method_ && *method_ != request.method) return false;
    if (endpoint_ && (request.storage || *endpoint_ != request.endpoint)) return false;
    if (path_pattern_ && !std::regex_match(request.path, *path_pattern_)) return false;
    if (device_ && *device_ != request.device) return false;
    return true;
}

void RuleBook::add(Rule rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
}

void RuleBook::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

// The result carries the rule's index, so the caller can search on behind it by passing a higher
// from.
std::optional<RuleBook::Fired> RuleBook::next(const RecordedRequest& request, std::size_t from) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = from; i < rules_.size(); ++i) {
        Rule& rule = rules_[i];
        if (!rule.matches(request)) continue;
        // Counts each match that gets this far, so with after(2) and times(1) the first two
        // matches pass, the third fires and later ones go on to the following rules.
        if (++rule.seen_ <= rule.after_) continue;
        if (rule.times_ && rule.fired_ >= *rule.times_) continue;
        ++rule.fired_;
        return Fired{i, rule.name_, rule.action_};
    }
    return std::nullopt;
}

// Also names rules that matched but were still held back by after().
std::vector<std::string> RuleBook::unused() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& rule : rules_) {
        if (rule.fired_ == 0) out.push_back(rule.name_);
    }
    return out;
}

}  // namespace vantro_test
