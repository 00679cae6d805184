/*
 * Keeps blobs in memory and hands out URLs that each stand for one grant. presign() records a
 * grant under a random signature and writes the same values into the query; serve() looks the
 * grant up by that signature and compares every value before it touches an object. Revoking only
 * marks grants, so a revoked URL is still recognised and gets its own refusal text. store() and
 * object() reach the same bytes without any grant, which lets a test plant or inspect a blob. Time
 * comes in as an argument, so expiry follows the caller's clock.
 */
#include "tests/fake_service/storage.hpp"

#include "core/base/fatal.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <charconv>

namespace vantro_test {
namespace {

// Names go into URLs unescaped and are compared unescaped, so characters such as "/", "?", "&" and
// "%" have to stay out. An empty name is refused too.
bool is_object_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string random_signature() {
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string hex;
    // Two digits per byte keep leading zeros (7 becomes "07"), so 16 bytes always give 32
    // characters.
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

std::string_view op_text(StorageOp op) { return op == StorageOp::Put ? "put" : "get"; }

// The query's values by name (the first of each); no percent-decoding, as
// the fake's own URLs never need it.
std::map<std::string, std::string> query_of(std::string_view target) {
    std::map<std::string, std::string> out;
    std::size_t q = target.find('?');
    if (q == std::string_view::npos) return out;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        std::size_t eq = pair.find('=');
        // emplace leaves an existing key alone, which is what makes the first value win:
        // "?a=1&b&a=2" yields only a=1, since "b" has no "=" and is skipped.
        if (eq != std::string_view::npos) out.emplace(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

Reply refused(std::string_view why) { return Reply::bytes(403, "text/plain", std::string(why)); }

}  // namespace

std::string BlobStorage::presign(const std::string& object, StorageOp op, std::int64_t ticket, std::int64_t expires_at) {
    if (!is_object_name(object)) vantro_core::impossible("fake storage: object names are plain ASCII");
    std::string sig = random_signature();
    grants_.emplace(sig, Grant{object, op, ticket, expires_at});
    return fmt::format("{}{}?ticket={}&op={}&expires={}&sig={}", path_prefix, object, ticket, op_text(op), expires_at,
                       sig);
}

// Marks the grants that exist at the time of the call; a grant presigned later for the same ticket
// starts unrevoked.
void BlobStorage::revoke_ticket(std::int64_t ticket) {
    for (auto& [sig, grant] : grants_) {
        if (grant.ticket == ticket) grant.revoked = true;
    }
}

Reply BlobStorage::serve(const RecordedRequest& request, std::int64_t now_seconds) {
    // The path must begin with path_prefix, which is cut off by length and not checked here.
    std::string object = request.path.substr(path_prefix.size());
    auto query = query_of(request.target);
    auto sig = query.find("sig");
    if (sig == query.end()) return refused("missing signature");
    auto grant = grants_.find(sig->second);
    if (grant == grants_.end()) return refused("unknown signature");
    const Grant& g = grant->second;
    // Values are compared as text, so "07" does not pass for ticket 7. For an absent name
    // operator[] yields an empty string, which equals none of these values and so ends in a
    // refusal.
    if (object != g.object || query["op"] != op_text(g.op) || query["ticket"] != std::to_string(g.ticket) ||
        query["expires"] != std::to_string(g.expires_at)) {
        return refused("signature mismatch");
    }
    std::string_view expected_method = g.op == StorageOp::Put ? "PUT" : "GET";
    if (request.method != expected_method) return refused("wrong method");
    if (g.revoked) return refused("revoked");
    // The expiry second itself still counts as valid: with expires_at 100, a request at 100 is
    // served and one at 101 is refused.
    if (now_seconds > g.expires_at) return refused("expired");
    if (g.op == StorageOp::Put) {
        objects_[object] = request.body;
        return Reply::bytes(200, "", "");
    }
    auto stored = objects_.find(object);
    if (stored == objects_.end()) return Reply::bytes(404, "text/plain", "no such object");
    return Reply::bytes(200, "application/octet-stream", stored->second);
}

std::optional<std::int64_t> BlobStorage::ticket_of(std::string_view target) {
    auto query = query_of(target);
    auto ticket = query.find("ticket");
    if (ticket == query.end()) return std::nullopt;
    std::int64_t id = 0;
    const std::string& text = ticket->second;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The whole value has to be a number: "12x" stops at the "x", and empty or overflowing text
    // sets an error, so each of them gives nothing.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return id;
}

void BlobStorage::store(const std::string& object, std::string bytes) {
    if (!is_object_name(object)) vantro_core::impossible("fake storage: object names are plain ASCII");
    objects_[object] = std::move(bytes);
}

std::optional<std::string> BlobStorage::object(const std::string& object) const {
    auto found = objects_.find(object);
    if (found == objects_.end()) return std::nullopt;
    return found->second;
}

}  // namespace vantro_test
