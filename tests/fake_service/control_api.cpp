/*
 * Answers the control calls with which tests set up and observe the fake service's model.
 * ControlApi::handle refuses peers that aren't loopback, strips the path prefix and picks a helper
 * by method and remaining path. Helpers that take a JSON body check it before they touch the
 * model, and answer 422 when it doesn't fit. The two wait calls block in model_.wait_for with a
 * predicate that looks at the model afresh, and stop() ends them through the shared stopping_ flag
 * followed by a wake-up.
 */
#include "tests/fake_service/control_api.hpp"

#include "tests/fake_service/model.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <initializer_list>
#include <limits>
#include <set>

namespace vantro_test {
namespace {

using Json = nlohmann::json;

// Ten minutes, the cap that wait_timeout puts on a requested wait.
constexpr std::chrono::milliseconds longest_wait{600'000};

Reply invalid_request() { return Reply::refusal(422, "invalid-request"); }
Reply not_found() { return Reply::refusal(404, "not-found"); }

// The body as an object that holds every key of `required`, and no key
// outside `required` and `optional`; or nothing.
[[nodiscard]] std::optional<Json> object_body(const std::string& body, std::initializer_list<std::string_view> required,
                                              std::initializer_list<std::string_view> optional = {}) {
    // With exceptions switched off, malformed text yields a discarded value instead of a throw.
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    for (auto key : required) {
        if (!value.contains(key)) return std::nullopt;
    }
    // Unknown keys are refused, so a misspelt optional key gives 422 rather than being silently
    // ignored.
    for (const auto& [key, item] : value.items()) {
        const auto known = [&](std::string_view name) { return name == key; };
        if (std::ranges::none_of(required, known) && std::ranges::none_of(optional, known)) return std::nullopt;
    }
    return value;
}

// The parser keeps non-negative integers as unsigned 64-bit values, so these need a range check:
// 9223372036854775807 passes, while 9223372036854775808 would turn negative when read as int64 and
// is refused. Negative integers are stored signed and already fit.
bool is_int64(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return value.is_number_integer();
}

// A parsed 5 is stored as unsigned and passes; -1 is signed and 5.0 is floating point, so both
// fail.
bool is_count(const Json& value) { return value.is_number_unsigned(); }

// A key that may be absent or null, else must pass `check`.
bool absent_or(const Json& body, std::string_view key, bool (*check)(const Json&)) {
    // The order matters: at() throws for an absent key, so presence is tested first. Used on a
    // required key, this still permits null, as set_edition does.
    return !body.contains(key) || body.at(key).is_null() || check(body.at(key));
}

bool is_text(const Json& value) { return value.is_string(); }
bool is_bool(const Json& value) { return value.is_boolean(); }

// Expects a key already checked with is_int64, since get() throws on a string and does no range
// check on a number. Absent and null both give nothing.
std::optional<std::int64_t> optional_int(const Json& body, std::string_view key) {
    if (!body.contains(key) || body.at(key).is_null()) return std::nullopt;
    return body.at(key).get<std::int64_t>();
}

// A key's value, or `fallback` when it is absent or null.
Json value_or(const Json& body, std::string_view key, Json fallback) {
    if (!body.contains(key) || body.at(key).is_null()) return fallback;
    return body.at(key);
}

// Gives nothing both for an absent parameter and for a malformed one, so callers that treat the
// two differently look for the name first.
[[nodiscard]] std::optional<std::int64_t> query_int(const ControlRequest& request, const std::string& name) {
    auto found = request.query.find(name);
    if (found == request.query.end()) return std::nullopt;
    std::int64_t value = 0;
    const std::string& text = found->second;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12x" parses as 12 but stops at the x, and is refused.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string new_device_token() {
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string hex;
    // Two digits per byte, zero-padded (10 becomes "0a"), so a token is always 64 characters long.
    for (unsigned char byte : bytes) hex += fmt::format("{:02x}", byte);
    return hex;
}

// An unset value is written as JSON null, which keeps the key present in the answer.
Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json nullable(const std::optional<std::int64_t>& number) { return number ? Json(*number) : Json(nullptr); }

// A call that is still unanswered appears with status 0, and one without a user has a null
// user_id.
Json call_json(const ServiceModel::LoggedCall& call) {
    return {{"n", call.number}, {"method", call.method}, {"path", call.path}, {"status", call.status},
            {"user_id", nullable(call.user)}};
}

Json user_json(const ServiceUser& user) {
    return {{"user_id", user.id}, {"email", user.email}, {"master_group_id", user.master_group_id},
            {"edition", nullable(user.edition)}};
}

// Filters for groups_json. An unset field doesn't restrict anything, and the set ones must hold
// together.
struct GroupChoice {
    std::optional<std::int64_t> user;
    std::optional<std::int64_t> group;
    bool albums_only = false;
};

// Lists the chosen groups with their files, and for each file the resolutions in which at least
// one piece is stored. Being an array from the start, the result is [] rather than null when no
// group fits.
Json groups_json(const ServiceModel& model, const GroupChoice& choice) {
    std::map<std::string, std::set<std::string>> stored;  // fingerprint -> resolutions
    // The piece store is indexed once by fingerprint, so a file shared by several groups shows the
    // same resolutions in each.
    for (const auto& [piece, object] : model.piece_store()) stored[piece.content_fingerprint].insert(piece.resolution);
    Json out = Json::array();
    for (const ServiceGroup& group : model.groups()) {
        if (choice.albums_only && group.kind != ServiceGroup::Kind::Album) continue;
        if (choice.user && !group.has_member(*choice.user)) continue;
        if (choice.group && group.id != *choice.group) continue;
        Json members = Json::array();
        for (const GroupMember& member : group.members) members.push_back(member.user_id);
        Json files = Json::array();
        for (const auto& [fingerprint, file] : group.files) {
            // operator[] adds an empty set for a fingerprint without pieces, so such a file is
            // listed with "stored": [] instead of being left out. The set also keeps resolutions
            // sorted and free of duplicates.
            const auto& resolutions = stored[fingerprint];
            files.push_back({{"content_fingerprint", fingerprint},
                             {"stored", Json(std::vector<std::string>(resolutions.begin(), resolutions.end()))}});
        }
        out.push_back({{"id", group.id},
                       {"kind", group.kind == ServiceGroup::Kind::Master ? "master" : "album"},
                       {"creator", group.creator},
                       {"members", std::move(members)},
                       {"journal_length", group.journal.size()},
                       {"organisation_id", nullable(group.organisation)},
                       {"files", std::move(files)}});
    }
    return out;
}

Reply add_user(ServiceModel& model, const std::string& body) {
    auto request = object_body(body, {"email"}, {"edition"});
    if (!request || !request->at("email").is_string() || !absent_or(*request, "edition", is_text)) {
        return invalid_request();
    }
    const auto email = request->at("email").get<std::string>();
    // Checked before anything is created, so a duplicate address leaves the model unchanged.
    if (model.user_by_email(email)) return Reply::refusal(409, "account-already-exists");
    const auto added = model.add_user(email);
    // A null edition is treated like an absent one: set_edition isn't called.
    if (request->contains("edition") && !request->at("edition").is_null()) {
        model.set_edition(added.user_id, request->at("edition").get<std::string>());
    }
    std::string token = new_device_token();
    // Bound before the reply is built, so the token is already known to the model when the test
    // receives it.
    model.bind_device(token, added.user_id);
    return Reply::json(200, {{"user_id", added.user_id}, {"email", email}, {"device_token", std::move(token)},
                             {"master_group_id", added.master_group_id}});
}

Reply set_edition(ServiceModel& model, const std::string& body) {
    // The edition key is required but may be null: {"user_id": 7, "edition": null} clears the
    // edition, while leaving the key out gives 422.
    auto request = object_body(body, {"user_id", "edition"});
    if (!request || !is_int64(request->at("user_id")) || !absent_or(*request, "edition", is_text)) {
        return invalid_request();
    }
    const auto user = request->at("user_id").get<std::int64_t>();
    if (!model.user(user)) return not_found();
    const Json& edition = request->at("edition");
    model.set_edition(user, edition.is_null() ? std::nullopt : std::optional(edition.get<std::string>()));
    return Reply::json(200, Json::object());
}

Reply add_organisation(ServiceModel& model, const std::string& body) {
    auto request = object_body(body, {"name"}, {"id"});
    if (!request || !request->at("name").is_string() || !absent_or(*request, "id", is_int64)) return invalid_request();
    auto created = model.create_organisation(optional_int(*request, "id"), request->at("name").get<std::string>());
    // The error is already a complete Reply and is passed on as it is.
    if (!created) return created.error();
    return Reply::json(200, {{"id", *created}});
}

Reply add_organisation_member(ServiceModel& model, const std::string& body) {
    auto request = object_body(body, {"organisation_id", "user_id", "role"});
    if (!request || !is_int64(request->at("organisation_id")) || !is_int64(request->at("user_id")) ||
        !request->at("role").is_string()) {
        return invalid_request();
    }
    // The result is set on refusal and empty on success, so a true condition here is the failure
    // path.
    if (auto refused = model.set_organisation_member(request->at("organisation_id").get<std::int64_t>(),
                                                     request->at("user_id").get<std::int64_t>(),
                                                     request->at("role").get<std::string>())) {
        return *refused;
    }
    return Reply::json(200, Json::object());
}

// `matches` tells the test how far the wait had come when its time ran out.
Reply timed_out(std::size_t matches) {
    return Reply::json(408, {{"detail", {{"type", "timeout"}}}, {"matches", matches}});
}

// Gives nothing when timeout_ms is absent, negative or not an integer, which the callers turn into
// 422.
[[nodiscard]] std::optional<std::chrono::milliseconds> wait_timeout(const Json& request) {
    if (!request.contains("timeout_ms") || !is_count(request.at("timeout_ms"))) return std::nullopt;
    const auto ms = request.at("timeout_ms").get<std::uint64_t>();
    // The cap is applied while the number is still unsigned, so a huge value can't become a
    // negative duration. 900000 becomes 600000.
    return std::chrono::milliseconds(std::min<std::uint64_t>(ms, longest_wait.count()));
}

}  // namespace

bool is_loopback_peer(std::string_view address) {
    // inet_pton needs a terminated string, which a string_view doesn't promise.
    const std::string text(address);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    static constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(loopback.begin(), loopback.end(), v6.s6_addr)) return true;
    // An IPv6 socket that also takes IPv4 reports such peers as ::ffff:127.0.0.1. After the 12
    // prefix bytes, byte 12 holds the first IPv4 number.
    return std::equal(mapped.begin(), mapped.end(), v6.s6_addr) && v6.s6_addr[12] == 127;
}

void ControlApi::stop() {
    // Set before the wake-up, because woken waiters test this flag; the other way round a waiter
    // could look too early and go back to sleep.
    stopping_ = true;
    model_.wake_waiters();
}

Reply ControlApi::handle(const ControlRequest& request) {
    // Comes before any routing, so a remote peer gets the same 403 for known and unknown calls.
    if (!is_loopback_peer(request.remote_address)) return Reply::refusal(403, "forbidden");
    // A path without the prefix leaves an empty name, which matches no call and ends in the 404 at
    // the bottom. So does a known name with the wrong method.
    const std::string_view call = std::string_view(request.path).substr(
        request.path.starts_with(control_path_prefix) ? control_path_prefix.size() : request.path.size());
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";

    if (post && call == "users") return add_user(model_, request.body);
    if (get && call == "users") {
        auto email = request.query.find("email");
        if (email == request.query.end()) return invalid_request();
        auto user = model_.user_by_email(email->second);
        return user ? Reply::json(200, user_json(*user)) : not_found();
    }
    if (post && call == "edition") return set_edition(model_, request.body);
    if (post && call == "organisations") return add_organisation(model_, request.body);
    if (post && call == "organisation-members") return add_organisation_member(model_, request.body);
    if (get && call == "outbox") {
        auto email = request.query.find("email");
        if (email == request.query.end()) return invalid_request();
        auto code = model_.last_code(email->second);
        return code ? Reply::json(200, {{"code", *code}}) : not_found();
    }
    if (get && call == "requests") {
        // An absent `since` means 0, but one that is present and unreadable, such as "abc", leaves
        // nothing and is refused.
        const auto since = request.query.contains("since") ? query_int(request, "since") : std::optional<std::int64_t>(0);
        // Negative values must be stopped here, as the cast below would turn -1 into the largest
        // unsigned number.
        if (!since || *since < 0) return invalid_request();
        Json out = Json::array();
        for (const auto& logged : model_.calls_since(static_cast<std::uint64_t>(*since))) out.push_back(call_json(logged));
        return Reply::json(200, out);
    }
    if (get && call == "log-position") return Reply::json(200, {{"n", model_.request_count()}});
    if (get && call == "violations") return Reply::json(200, Json(model_.violations()));
    if (post && call == "wait") return wait_for_request(request.body);
    if (get && call == "groups") {
        GroupChoice choice;
        // A malformed user_id is refused; ignoring it would drop the filter and list the groups of
        // other users too. Master groups are included here, unlike in wait_for_files.
        if (request.query.contains("user_id")) {
            choice.user = query_int(request, "user_id");
            if (!choice.user) return invalid_request();
        }
        return Reply::json(200, groups_json(model_, choice));
    }
    if (post && call == "wait-files") return wait_for_files(request.body);
    return Reply::refusal(404, "unknown-control");
}

// Blocks until the wanted number of answered calls in the log fit the given filters, and returns
// the last one of that number. Stopping gives 503, running out of time 408.
Reply ControlApi::wait_for_request(const std::string& body) {
    auto request = object_body(body, {"path", "timeout_ms"}, {"method", "prefix", "user_id", "since", "status", "count"});
    const auto timeout = request ? wait_timeout(*request) : std::nullopt;
    // The first two tests guard the rest: without a parsed body there is nothing for at() to look
    // into.
    if (!request || !timeout || !request->at("path").is_string() || !absent_or(*request, "method", is_text) ||
        !absent_or(*request, "prefix", is_bool) || !absent_or(*request, "user_id", is_int64) ||
        !absent_or(*request, "since", is_count) || !absent_or(*request, "status", is_int64) ||
        !absent_or(*request, "count", is_count)) {
        return invalid_request();
    }
    std::string path = request->at("path").get<std::string>();
    // The leading slash may be left out of the request: "users" is compared as "/users".
    if (!path.starts_with('/')) path.insert(0, 1, '/');
    const auto method = value_or(*request, "method", nullptr);
    const bool prefix = value_or(*request, "prefix", false).get<bool>();
    const auto user = optional_int(*request, "user_id");
    const auto status = optional_int(*request, "status");
    const std::uint64_t since = value_or(*request, "since", 0).get<std::uint64_t>();
    // A count of 0 is raised to 1, since `seen` is compared only after it was incremented and
    // could never equal 0.
    const std::uint64_t wanted = std::max<std::uint64_t>(1, value_or(*request, "count", 1).get<std::uint64_t>());

    const auto matches = [&](const ServiceModel::LoggedCall& call) {
        if (call.status == 0) return false;  // not answered yet
        if (prefix ? !call.path.starts_with(path) : call.path != path) return false;
        if (!method.is_null() && call.method != method.get<std::string>()) return false;
        // A call without a user never equals a given user, so it is passed over when this filter
        // is set.
        if (user && call.user != user) return false;
        return !status || call.status == *status;
    };
    std::optional<ServiceModel::LoggedCall> found;
    std::size_t seen = 0;
    const bool done = model_.wait_for(
        [&] {
            // Returning true ends the wait early; `found` stays empty, which tells this apart from
            // a match below.
            if (stopping_) return true;
            // The log is scanned again from `since` on every run, so the count starts over;
            // otherwise earlier matches would be counted twice.
            seen = 0;
            for (auto& call : model_.calls_since(since)) {
                // Only matching calls raise the count. With a count of 2, the first match is
                // passed over and the second becomes the answer.
                if (matches(call) && ++seen == wanted) {
                    found = std::move(call);
                    return true;
                }
            }
            return false;
        },
        *timeout);
    // Looked at first, so a match that was found is still reported when a stop arrives just
    // afterwards.
    if (found) return Reply::json(200, call_json(*found));
    if (done && stopping_) return Reply::refusal(503, "stopping");
    return timed_out(seen);
}

// Blocks until enough distinct album files are stored in one resolution, then returns the group
// listing that met the count.
Reply ControlApi::wait_for_files(const std::string& body) {
    auto request = object_body(body, {"count", "timeout_ms"}, {"resolution", "user_id", "group_id"});
    const auto timeout = request ? wait_timeout(*request) : std::nullopt;
    if (!request || !timeout || !is_count(request->at("count")) || !absent_or(*request, "resolution", is_text) ||
        !absent_or(*request, "user_id", is_int64) || !absent_or(*request, "group_id", is_int64)) {
        return invalid_request();
    }
    // The final true limits the count to albums, so a file that is only in a master group doesn't
    // help.
    const GroupChoice choice{optional_int(*request, "user_id"), optional_int(*request, "group_id"), true};
    const std::string resolution =
        request->contains("resolution") && !request->at("resolution").is_null() ? request->at("resolution").get<std::string>()
                                                                                : "original";
    // Not raised to 1 as in wait_for_request: a count of 0 is met with no files stored.
    const std::uint64_t wanted = request->at("count").get<std::uint64_t>();
    Json groups;
    std::size_t stored_files = 0;
    const bool done = model_.wait_for(
        [&] {
            if (stopping_) return true;
            // Built anew on each run and kept outside the predicate, so the answer shows the same
            // state that was counted.
            groups = groups_json(model_, choice);
            // A set of fingerprints, because one file may be in several albums: in two of them it
            // still counts once.
            std::set<std::string> complete;
            for (const Json& group : groups) {
                for (const Json& file : group.at("files")) {
                    const Json& stored = file.at("stored");
                    // The resolution has to match exactly; a file stored only in other resolutions
                    // isn't counted.
                    if (std::ranges::find(stored, Json(resolution)) != stored.end()) {
                        complete.insert(file.at("content_fingerprint").get<std::string>());
                    }
                }
            }
            stored_files = complete.size();
            return stored_files >= wanted;
        },
        *timeout);
    // The count decides before the stop flag does. On a stop the predicate returns without
    // recounting, so `stored_files` still holds the number from the run before.
    if (stored_files >= wanted) return Reply::json(200, groups);
    if (done && stopping_) return Reply::refusal(503, "stopping");
    return timed_out(stored_files);
}

}  // namespace vantro_test
