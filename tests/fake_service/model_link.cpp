// The device link of the fake service: link channels, the linking phone's
// deposit and the account recovery that binds the new device.
#include "core/codec/base64.hpp"
#include "core/codec/rfc3339.hpp"
#include "tests/fake_service/model.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vantro_test {

namespace {

namespace base64 = vantro_core::codec::base64;

// Plays the service and the linking phone while a new device is linked. The device creates a
// channel and polls it; play_linking_phone() reads the device's QR text, seals the recovery key
// and secret to the public key in it and deposits the result. The device then sends the recovery
// key to recover_account(), which binds it to the user. Mistakes in a test's own set-up end the
// process through test_fault(), while bad requests from a device get a refusal.
[[noreturn]] void test_fault(std::string_view what) {
    std::fprintf(stderr, "fake service: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace

Reply ServiceModel::create_link_channel(const std::string& device) {
    std::lock_guard lock(mutex_);
    // The number is padded to four digits, so counter value 7 gives "link-0007".
    const std::string id = fmt::format("link-{:04}", next_link_channel_++);
    const auto now = now_locked();
    LinkChannel& channel = link_channels_[id];
    channel.creator = device;
    // The expiry is fixed here, so a later set_link_channel_lifetime() affects only channels
    // created after it.
    channel.expires_at = vantro_core::Timestamp{now.seconds + link_channel_lifetime_.count(), now.nanos};
    changed();
    return Reply::json(200, {{"channel_id", id}, {"expires_at", vantro_core::codec::rfc3339::to_text(channel.expires_at)}});
}

Reply ServiceModel::read_link_channel(const std::string& device, const std::string& channel_id) {
    std::lock_guard lock(mutex_);
    auto found = link_channels_.find(channel_id);
    if (found == link_channels_.end()) return Reply::refusal(404, "not-found");
    LinkChannel& channel = found->second;
    if (channel.creator != device) return Reply::refusal(403, "not-the-creator");
    // The current read is counted before the comparison below, and reads by other devices are
    // refused before they count. With payload_from_read at 3, the first two polls get null and the
    // third gets the payload, as do later ones.
    ++channel.reads;
    changed();
    const bool deposited = channel.payload && channel.reads >= channel.payload_from_read;
    return Reply::json(200, {{"encrypted_payload", deposited ? nlohmann::json(*channel.payload) : nlohmann::json()}});
}

// The key is not used up, so several devices can recover the same account. A device already bound
// to another user is moved to this one.
Reply ServiceModel::recover_account(const std::string& device, const std::string& recovery_key) {
    std::lock_guard lock(mutex_);
    auto key = recovery_keys_.find(recovery_key);
    if (key == recovery_keys_.end()) return Reply::refusal(404, "not-found");
    // at() relies on set_recovery_key() having accepted only known users.
    const ServiceUser& user = users_.at(key->second);
    devices_[device] = user.id;
    changed();
    return Reply::json(200, {{"master_group_id", user.master_group_id},
                             {"user_email", user.email.empty() ? nlohmann::json() : nlohmann::json(user.email)},
                             {"user_id", user.id}});
}

void ServiceModel::set_link_channel_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    link_channel_lifetime_ = lifetime;
}

void ServiceModel::set_recovery_key(std::int64_t user, std::string recovery_key) {
    std::lock_guard lock(mutex_);
    if (!users_.contains(user)) test_fault("set_recovery_key: unknown user");
    recovery_keys_[std::move(recovery_key)] = user;
    changed();
}

void ServiceModel::deposit_link_payload(const std::string& channel_id, std::string encrypted_payload, std::size_t poll) {
    std::lock_guard lock(mutex_);
    auto found = link_channels_.find(channel_id);
    if (found == link_channels_.end()) test_fault("deposit_link_payload: unknown channel " + channel_id);
    found->second.payload = std::move(encrypted_payload);
    // The payload appears at the next read at the earliest. After 4 reads, a poll of 2 becomes 5,
    // while a poll of 8 stays 8.
    found->second.payload_from_read = std::max(poll, found->second.reads + 1);
    changed();
}

// Returns the channel id found in the link. It takes no lock, because deposit_link_payload() does
// so itself.
std::string ServiceModel::play_linking_phone(std::string_view qr_content, const std::string& recovery_key,
                                             const std::string& secret, std::size_t poll) {
    // "https://{host}/link?id={channel}#{44 characters of padded standard base64}"
    const auto id_at = qr_content.find("/link?id=");
    const auto hash_at = qr_content.rfind('#');
    if (!qr_content.starts_with("https://") || id_at == std::string_view::npos || hash_at == std::string_view::npos ||
        hash_at < id_at) {
        test_fault("play_linking_phone: not a link: " + std::string(qr_content));
    }
    const std::string channel(qr_content.substr(id_at + 9, hash_at - id_at - 9));
    auto key = base64::decode_strict(qr_content.substr(hash_at + 1), base64::Alphabet::Standard,
                                     base64::Padding::Canonical);
    if (!key || key->size() != crypto_box_PUBLICKEYBYTES) test_fault("play_linking_phone: not a public key");
    const std::string plaintext = nlohmann::json{{"recovery_key", recovery_key}, {"secret", secret}}.dump();
    // A sealed box is longer than its plaintext by a fixed number of bytes, which the buffer must
    // include.
    std::vector<std::uint8_t> sealed(plaintext.size() + crypto_box_SEALBYTES);
    // Sealing needs only the recipient's public key, so the phone needs no key pair of its own,
    // and only the holder of the matching secret key can open the result.
    if (crypto_box_seal(sealed.data(), reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size(),
                        key->data()) != 0) {
        test_fault("play_linking_phone: crypto_box_seal failed");
    }
    deposit_link_payload(channel, base64::encode(sealed, base64::Alphabet::Standard), poll);
    return channel;
}

// Counts the creator's polls; an unknown channel gives 0 rather than a fault.
std::size_t ServiceModel::link_reads(const std::string& channel_id) const {
    std::lock_guard lock(mutex_);
    auto found = link_channels_.find(channel_id);
    return found == link_channels_.end() ? 0 : found->second.reads;
}

}  // namespace vantro_test
