// Sign-in on the fake service: e-mail code flows, sign-in tokens, and the
// account calls that create or find a user and bind the calling device.
#include "core/base/fatal.hpp"
#include "core/codec/base64.hpp"
#include "core/crypto/constants.hpp"
#include "tests/fake_service/model.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>

namespace vantro_test {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::chrono::seconds code_lifetime = 15min;
constexpr std::chrono::seconds token_lifetime = 1h;
constexpr int attempts_before_closing = 5;

// Adds whole seconds and keeps the nanoseconds, so no carry is needed.
vantro_core::Timestamp later(vantro_core::Timestamp from, std::chrono::seconds by) {
    return vantro_core::Timestamp{from.seconds + by.count(), from.nanos};
}

// Each byte gives two digits with its leading zero, so random_hex(16) is always 32 characters
// long.
std::string random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string text;
    for (auto byte : raw) text += fmt::format("{:02x}", byte);
    return text;
}

// Failures of the code flow also travel with HTTP status 200; the caller has to read the status
// field to tell them from success.
Reply status_answer(std::string_view status) { return Reply::json(200, {{"status", std::string(status)}}); }

}  // namespace

// The result is the base64 of salt, authentication tag and ciphertext in that order, 16 + 16 + 32
// = 64 bytes. The array is sized for a secret of exactly 32 bytes.
std::string sealed_master_secret(const vantro_core::crypto::AlbumSecret& secret, std::string_view password) {
    std::array<std::uint8_t, crypto_pwhash_SALTBYTES + crypto_secretbox_MACBYTES + 32> sealed{};
    randombytes_buf(sealed.data(), crypto_pwhash_SALTBYTES);
    std::array<std::uint8_t, 32> key{};
    if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), sealed.data(),
                      crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        vantro_core::impossible("test master secret derivation failed");
    }
    // The nonce is a constant, so it is the fresh salt that gives each call a different key. The
    // tag is written in front of the ciphertext, directly behind the salt.
    crypto_secretbox_easy(sealed.data() + crypto_pwhash_SALTBYTES, secret.bytes.data(), secret.bytes.size(),
                          vantro_core::crypto::master_secret_nonce.data(), key.data());
    sodium_memzero(key.data(), key.size());
    return vantro_core::codec::base64::encode(sealed, vantro_core::codec::base64::Alphabet::Standard);
}

// Asks for no existing account: whether the address belongs to a user matters only later, in
// create_user and login_user. The session id is the key of the flow, and the device id must match
// it in each later call.
Reply ServiceModel::signin_code(const std::string& email) {
    std::lock_guard lock(mutex_);
    const std::string session = random_hex(16);
    CodeFlow flow{.device_id = random_hex(16), .email = email,
                  .code = fmt::format("{:06}", randombytes_uniform(1'000'000)),
                  .expires_at = later(now_locked(), code_lifetime), .wrong_attempts = 0, .closed = false};
    mail_locked(email, flow.code);
    // The answer copies the device id before the flow is moved into the map on the next line.
    Json answer = {{"status", "OK"}, {"deviceId", flow.device_id}, {"preAuthSessionId", session}};
    code_flows_[session] = std::move(flow);
    changed();
    return Reply::json(200, answer);
}

// Sends the same code again with a fresh lifetime: a code resent after 14 minutes lasts until
// minute 29. The count of wrong attempts is kept, and an expired flow that is not closed comes
// back to life.
Reply ServiceModel::resend_signin_code(const std::string& device_id, const std::string& pre_auth_session_id) {
    std::lock_guard lock(mutex_);
    auto found = code_flows_.find(pre_auth_session_id);
    if (found == code_flows_.end() || found->second.closed || found->second.device_id != device_id) {
        return status_answer("FLOW_NOT_FOUND");
    }
    found->second.expires_at = later(now_locked(), code_lifetime);
    mail_locked(found->second.email, found->second.code);
    changed();
    return status_answer("OK");
}

Reply ServiceModel::consume_signin_code(const std::string& device_id, const std::string& pre_auth_session_id,
                                        const std::string& code) {
    std::lock_guard lock(mutex_);
    auto found = code_flows_.find(pre_auth_session_id);
    if (found == code_flows_.end() || found->second.closed || found->second.device_id != device_id) {
        return status_answer("FLOW_NOT_FOUND");
    }
    CodeFlow& flow = found->second;
    // Expiry is tested before the code, so a late guess does not count as a wrong attempt. The
    // code is already expired at the exact end of its lifetime.
    if (now_locked() >= flow.expires_at) return status_answer("EXPIRED_USER_INPUT_CODE_ERROR");
    if (code != flow.code) {
        // The fifth wrong code brings the count to 5 and closes the flow, yet is still answered as
        // incorrect. From the sixth call on the answer is FLOW_NOT_FOUND, even for the right code.
        flow.closed = ++flow.wrong_attempts >= attempts_before_closing;
        changed();
        return status_answer("INCORRECT_USER_INPUT_CODE_ERROR");
    }
    // A code works once; using it again finds a closed flow.
    flow.closed = true;
    const std::string jwt = "jwt-" + random_hex(24);
    // The token stands for an address and not for a user id, because the account may not exist
    // yet.
    signin_tokens_[jwt] = SigninToken{flow.email, later(now_locked(), token_lifetime)};
    changed();
    return std::move(status_answer("OK")).with_header("st-access-token", jwt);
}

// Gives the address or a ready 401 answer that callers pass on. The token is not used up, so it
// serves any number of calls until it expires. The caller holds mutex_.
std::expected<std::string, Reply> ServiceModel::token_email_locked(const std::string& jwt) const {
    auto found = signin_tokens_.find(jwt);
    if (found == signin_tokens_.end() || now_locked() >= found->second.expires_at) {
        return std::unexpected(Reply::refusal(401, "invalid-token"));
    }
    return found->second.email;
}

Reply ServiceModel::create_user(const std::string& device, const std::string& jwt) {
    std::lock_guard lock(mutex_);
    auto email = token_email_locked(jwt);
    if (!email) return std::move(email).error();
    for (const auto& [id, user] : users_) {
        if (user.email == *email) return Reply::refusal(409, "account-already-exists");
    }
    const std::int64_t id = next_user_id_++;
    // The master group needs the user's id and the user record needs the group's id, so the id is
    // taken first and the record is written last.
    const std::int64_t master = new_group_locked(ServiceGroup::Kind::Master, false, id).id;
    users_[id] = ServiceUser{.id = id, .email = *email, .master_group_id = master, .last_seen = now_locked(),
                             .edition = {}, .encrypted_master_secret = {}};
    devices_[device] = id;
    changed();
    return Reply::json(200, {{"user_id", id}, {"master_group_id", master}});
}

Reply ServiceModel::login_user(const std::string& device, const std::string& jwt) {
    std::lock_guard lock(mutex_);
    auto email = token_email_locked(jwt);
    if (!email) return std::move(email).error();
    for (auto& [id, user] : users_) {
        if (user.email != *email) continue;
        // Binding replaces the user a device had before.
        devices_[device] = id;
        user.last_seen = now_locked();
        changed();
        // Accounts made by create_user have no secret yet, and the client sees null for them.
        const Json secret = user.encrypted_master_secret ? Json(*user.encrypted_master_secret) : Json(nullptr);
        return Reply::json(200, {{"user_id", id}, {"master_group_id", user.master_group_id},
                                 {"encrypted_master_secret", secret}});
    }
    return Reply::refusal(404, "account-not-found");
}

// Runs with mutex_ held by the caller, and so does the observer, which therefore must not call
// methods of the model that lock it.
void ServiceModel::mail_locked(const std::string& address, const std::string& code) {
    outbox_.emplace_back(address, code);
    if (mail_observer_) mail_observer_(address, code);
}

void ServiceModel::set_mail_observer(MailObserver observer) {
    std::lock_guard lock(mutex_);
    mail_observer_ = std::move(observer);
}

std::optional<std::string> ServiceModel::last_code(const std::string& email) const {
    std::lock_guard lock(mutex_);
    // Searches from the newest mail back, so after several sign-ins the latest code for the
    // address is found.
    for (auto sent = outbox_.rbegin(); sent != outbox_.rend(); ++sent) {
        if (sent->first == email) return sent->second;
    }
    return std::nullopt;
}

ServiceModel::AddedUser ServiceModel::add_protected_user(std::string email, std::string encrypted_master_secret) {
    // add_user runs before this method takes the mutex, which leaves it free to lock for itself.
    const AddedUser added = add_user(std::move(email));
    std::lock_guard lock(mutex_);
    users_[added.user_id].encrypted_master_secret = std::move(encrypted_master_secret);
    changed();
    return added;
}

}  // namespace vantro_test
