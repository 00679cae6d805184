/*
 * Lists the endpoints the fake service knows and checks the JSON body of a recorded request
 * against the shape declared for its endpoint. endpoint_violations() finds the table row by method
 * and endpoint, parses both its shape text and the body, and lets a ShapeChecker walk the two side
 * by side. The checker collects breaches instead of stopping at the first, and each comes back as
 * text that names the request. Shapes and bodies are read as ordered_json, which keeps keys in the
 * order written, so that key order can be checked too. The table is constant and each request gets
 * its own checker, so calls share no changing state.
 */
#include "tests/fake_service/endpoints.hpp"

#include "tests/fake_service/journal_entries.hpp"
#include "tests/fake_service/wire_checks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace vantro_test {

namespace {

using Json = nlohmann::ordered_json;

// Each row gives method, endpoint without a leading slash, kind of authentication and body shape.
// A shape is itself JSON: a string names a leaf kind known to check_leaf(), null demands null, an
// object lists exactly the keys required, and an array holds the element shape and optionally a
// maximum length. So {"entries":["int",100],...} wants at most 100 integers. An empty shape text
// turns the body check off.
const std::vector<EndpointSpec> table = {
    {"POST", "auth/signinup/code", EndpointAuth::EmailCode, R"({"email":"str"})"},
    {"POST", "auth/signinup/code/resend", EndpointAuth::EmailCode, R"({"deviceId":"str","preAuthSessionId":"str"})"},
    {"POST", "auth/signinup/code/consume", EndpointAuth::EmailCode,
     R"({"preAuthSessionId":"str","deviceId":"str","userInputCode":"str"})"},
    {"POST", "user/create", EndpointAuth::Bearer, R"({"jwt":"str"})"},
    {"POST", "user/login", EndpointAuth::Bearer, R"({"jwt":"str"})"},
    {"GET", "user/account-info", EndpointAuth::Bearer, ""},
    {"POST", "link/create-channel", EndpointAuth::Bearer, R"("null-or-empty")"},
    {"POST", "link/read", EndpointAuth::Bearer, R"({"channel_id":"str"})"},
    {"POST", "user/recover", EndpointAuth::Bearer, R"({"recovery_key":"str"})"},
    {"POST", "organisation/list", EndpointAuth::Bearer, "null"},
    {"POST", "organisation/list-members", EndpointAuth::Bearer, R"({"organisation_id":"int"})"},
    {"POST", "organisation/list-albums", EndpointAuth::Bearer, R"({"organisation_id":"int"})"},
    {"POST", "organisation/join-album", EndpointAuth::Bearer, R"({"group_id":"int"})"},
    {"POST", "organisation/set-role", EndpointAuth::Bearer,
     R"({"new_role":"str","organisation_id":"int","user_id":"int"})"},
    {"POST", "organisation/remove-member", EndpointAuth::Bearer, R"({"organisation_id":"int","user_id":"int"})"},
    {"POST", "group/list-members", EndpointAuth::Bearer, R"({"group_id":"int"})"},
    {"POST", "group/remove-member", EndpointAuth::Bearer, R"({"group_id":"int","user_id":"int"})"},
    {"POST", "invitation/create", EndpointAuth::Bearer,
     R"({"group_id":"int?","invitation_id":"str","is_encrypted":"bool","payload":"b64url"})"},
    {"POST", "invitation/join", EndpointAuth::Bearer, R"({"invitation_id":"str"})"},
    {"POST", "invitation/by-email", EndpointAuth::Bearer, R"({"email":"str","group_id":"int"})"},
    {"POST", "notifications/user", EndpointAuth::Bearer, R"({"since":"int"})"},
    {"POST", "journal/read", EndpointAuth::Bearer, R"({"entries":["int",100],"group_id":"int"})"},
    {"POST", "journal/push", EndpointAuth::Bearer, R"({"group_id":"int","journal":["entry",100]})"},
    {"POST", "blob/get", EndpointAuth::Bearer,
     R"({"files":[{"content_fingerprint":"fingerprint","group_ids":["int"],"piece_index":"u16","resolution":"resolution"},50]})"},
    {"POST", "blob/suggest-uploads", EndpointAuth::Bearer,
     R"({"files":[{"content_fingerprint":"fingerprint","key_xor":"b64url","ordering_time":"date"}],"group_id":"int",)"
     R"("items":[{"files":[{"content_fingerprint":"fingerprint","if_recently_requested":"bool","piece_index":"u16","size":"u64"}],"resolution":"resolution"}]})"},
    {"POST", "blob/report-held-files", EndpointAuth::Bearer, R"({"content_fingerprints":["fingerprint",50]})"},
    {"POST", "blob/upload-complete", EndpointAuth::Bearer, R"({"blob_ids":["int"]})"},
};

// Walks a shape and a value together and gathers every breach in found. It is meant for one body:
// found is never cleared.
class ShapeChecker {
public:
    explicit ShapeChecker(bool keep_order) : keep_order_(keep_order) {}

    // Picks the rule by the type of the shape, then recurses. `at` is the path walked so far,
    // empty at the root and, for example, "/files/2/piece_index" deeper down. A value of the wrong
    // container type is reported once and not entered, since its members could not be read.
    void check(const Json& shape, const Json& value, const std::string& at) {
        if (shape.is_string()) return check_leaf(shape.get<std::string>(), value, at);
        if (shape.is_null()) {
            if (!value.is_null()) breach(at, "expected null");
            return;
        }
        if (shape.is_array()) {
            if (!value.is_array()) return breach(at, "expected an array");
            // An over-long array still has its elements checked: 101 good integers against a limit
            // of 100 give one breach. An empty array passes.
            if (shape.size() > 1 && value.size() > shape[1].get<std::size_t>()) {
                breach(at, fmt::format("{} elements, at most {} allowed", value.size(), shape[1].get<std::size_t>()));
            }
            for (std::size_t i = 0; i < value.size(); ++i) check(shape[0], value[i], fmt::format("{}/{}", at, i));
            return;
        }
        if (!value.is_object()) return breach(at, "expected an object");
        for (const auto& [key, inner] : shape.items()) {
            auto member = value.find(key);
            if (member == value.end()) {
                breach(at, fmt::format("missing key \"{}\"", key));
                continue;
            }
            check(inner, *member, at + "/" + key);
        }
        // The loop above finds declared keys that are missing; this one finds keys that were sent
        // but not declared, so a body must match in both directions.
        for (const auto& [key, inner] : value.items()) {
            if (!shape.contains(key)) breach(at, fmt::format("unexpected key \"{}\"", key));
        }
        // Compares the full key lists, so a missing or extra key also counts as wrong order and
        // adds a second breach to the one already reported.
        if (keep_order_) {
            std::vector<std::string> want, got;
            for (const auto& [key, inner] : shape.items()) want.push_back(key);
            for (const auto& [key, inner] : value.items()) got.push_back(key);
            if (want != got) breach(at, "keys not in declared order");
        }
    }

    std::vector<std::string> found;

private:
    // The root has an empty path and is shown as "/".
    void breach(const std::string& at, std::string_view what) {
        found.push_back(fmt::format("body at {}: {}", at.empty() ? "/" : at, what));
    }

    // Checks one scalar or special kind. The type test comes first in each condition because
    // get<>() throws on a value of another type. An "entry" is converted from ordered_json to
    // nlohmann::json by way of its text, and the place of its fault is appended to the path.
    void check_leaf(const std::string& kind, const Json& v, const std::string& at) {
        if (kind == "int?" && v.is_null()) return;
        if (kind == "int" || kind == "int?") {
            // nlohmann stores parsed non-negative integers as unsigned, so 9223372036854775808
            // would count as an integer although it does not fit a signed 64-bit one; the
            // comparison rejects it. A number such as 1.0 is a float and fails the first test.
            bool ok = v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() >
                                                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
            if (!ok) breach(at, "expected a signed 64-bit integer");
        } else if (kind == "u16") {
            // A parsed negative number is not stored as unsigned, so -1 fails the type test, while
            // 65536 fails the range test.
            if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 65535) breach(at, "expected u16");
        } else if (kind == "u64") {
            if (!v.is_number_unsigned()) breach(at, "expected u64");
        } else if (kind == "bool") {
            if (!v.is_boolean()) breach(at, "expected true or false");
        } else if (kind == "str") {
            if (!v.is_string()) breach(at, "expected a string");
        } else if (kind == "fingerprint") {
            if (!v.is_string() || !is_fingerprint(v.get<std::string>())) breach(at, "expected a lower-case hyphenated UUID");
        } else if (kind == "resolution") {
            static const std::vector<std::string> names{"thumbnail", "screen", "full", "original"};
            if (!v.is_string() || std::find(names.begin(), names.end(), v.get<std::string>()) == names.end()) {
                breach(at, "expected a resolution name");
            }
        } else if (kind == "date") {
            if (!v.is_string() || !is_wire_date(v.get<std::string>())) breach(at, "expected an RFC 3339 UTC date-time");
        } else if (kind == "b64url") {
            if (!v.is_string() || !is_base64(v.get<std::string>(), "-_")) breach(at, "expected padded URL-safe base64");
        } else if (kind == "b64std") {
            if (!v.is_string() || !is_base64(v.get<std::string>(), "+/")) breach(at, "expected padded standard base64");
        } else if (kind == "null-or-empty") {
            // An empty array is also refused: only null and {} pass.
            if (!(v.is_null() || (v.is_object() && v.empty()))) breach(at, "expected null or {}");
        } else if (kind == "entry") {
            // The service's own reading of an entry (journal_entries.hpp).
            if (auto fault = journal_entry_fault(nlohmann::json::parse(v.dump()))) breach(at + fault->at, fault->what);
        } else {
            // A misspelt kind in the table shows up as a breach whenever a value is checked
            // against it, instead of letting everything through.
            breach(at, fmt::format("unknown kind {}", kind));
        }
    }

    bool keep_order_;
};

}  // namespace

const std::vector<EndpointSpec>& endpoint_table() { return table; }

// Compares exactly, including case and method, so POST user/account-info finds nothing although
// GET does. The pointer refers into the constant table and is not the caller's to free; it is null
// when no row fits.
const EndpointSpec* find_endpoint(std::string_view method, std::string_view endpoint) {
    for (const auto& spec : table) {
        if (spec.method == method && spec.endpoint == endpoint) return &spec;
    }
    return nullptr;
}

// Returns an empty list both for a body that fits and for a request it does not judge: storage
// transfers, endpoints outside the table, rows without a shape and bodies that are not JSON.
std::vector<std::string> endpoint_violations(const RecordedRequest& request) {
    std::vector<std::string> out;
    if (request.storage) return out;
    const EndpointSpec* spec = find_endpoint(request.method, request.endpoint);
    if (spec == nullptr) return out;
    auto breach = [&](std::string_view what) { out.push_back(fmt::format("{} {}: {}", request.method, request.target, what)); };
    if (spec->body_shape.empty()) return out;  // GET: wire_checks sees to the empty body

    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return out;  // reported by the wire checks
    // Key order is enforced only for the e-mail code endpoints. For the others this check accepts
    // the declared keys in any order.
    ShapeChecker checker(spec->auth == EndpointAuth::EmailCode);
    checker.check(Json::parse(spec->body_shape), body, "");
    // Puts method and target in front, giving for example "POST <target>: body at /since: expected
    // a signed 64-bit integer".
    for (const auto& what : checker.found) breach(what);
    return out;
}

}  // namespace vantro_test
