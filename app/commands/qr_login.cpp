#include "app/commands/qr_login.hpp"

#include "app/commands/account.hpp"
#include "app/page_contract/events.hpp"
#include "core/client/email_code.hpp"
#include "core/client/requests.hpp"
#include "core/crypto/box_keypair.hpp"
#include "core/login/answers.hpp"
#include "core/login/sign_in.hpp"
#include "core/page/account_records.hpp"

#include <sodium.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace app_lib::commands {

namespace {

using vantro_core::Timestamp;
using vantro_core::client::Client;
using vantro_core::db::front_dao::Dao;
namespace login_records = vantro_core::login;

std::span<std::uint8_t> bytes_of(std::string& text) {
    return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

// Wipes one buffer with the flow's hook: at once through now(), or when the
// guard goes, whichever comes first; never twice. The buffer must stay where
// it is (no reallocation) while the guard lives.
class WipeGuard {
public:
    WipeGuard(const QrFlowHooks& hooks, std::span<std::uint8_t> bytes) : hooks_(hooks), bytes_(bytes) {}
    WipeGuard(const WipeGuard&) = delete;
    WipeGuard& operator=(const WipeGuard&) = delete;
    ~WipeGuard() { now(); }

    void now() {
        if (done_) return;
        done_ = true;
        hooks_.wipe(bytes_);
    }

private:
    const QrFlowHooks& hooks_;
    std::span<std::uint8_t> bytes_;
    bool done_ = false;
};

CommandResult failure(std::string text) { return std::unexpected(std::move(text)); }

// POST /user/recover with the recovery key; the copies of the key made for
// the request are wiped once it has been sent.
std::expected<nlohmann::json, vantro_core::client::ClientError> recover(const Client& client,
                                                                        const std::string& recovery_key,
                                                                        const QrFlowHooks& hooks) {
    vantro_core::client::RecoverRequest request{recovery_key};
    WipeGuard request_wipe(hooks, bytes_of(request.recovery_key));
    auto body = request.to_json();
    WipeGuard body_wipe(hooks, bytes_of(body["recovery_key"].get_ref<std::string&>()));
    return client.post_json("/user/recover", body);
}

// One poll's payload, opened, read, recovered on the service and registered.
// Null when the flow was cancelled or replaced while recovering; the text of
// the failing step otherwise.
CommandResult link_with_payload(const Client& client, const Dao& dao, login::LoginFlow& state,
                                const std::string& channel_id, const vantro_core::crypto::BoxKeyPair& keys,
                                const std::string& encrypted_payload, const QrFlowHooks& hooks) {
    auto sealed = login_records::decode_base64_lenient(encrypted_payload);
    if (!sealed) return failure(std::move(sealed).error());
    if (sealed->size() < crypto_box_SEALBYTES) return failure("decryption failed");

    std::vector<std::uint8_t> plaintext(sealed->size() - crypto_box_SEALBYTES);
    WipeGuard plaintext_wipe(hooks, plaintext);
    if (crypto_box_seal_open(plaintext.data(), sealed->data(), sealed->size(), keys.public_key.data(),
                             keys.secret_key.data()) != 0) {
        return failure("decryption failed");
    }

    auto payload = vantro_core::client::LinkDevicePayload::from_json_text(
        std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    plaintext_wipe.now();
    if (!payload) return failure("Failed to parse link payload: " + payload.error().text());
    WipeGuard secret_text_wipe(hooks, bytes_of(payload->secret));
    WipeGuard recovery_key_wipe(hooks, bytes_of(payload->recovery_key));

    auto secret_bytes = login_records::decode_base64_lenient(payload->secret);
    secret_text_wipe.now();
    if (!secret_bytes) return failure(std::move(secret_bytes).error());
    std::optional<vantro_core::crypto::AlbumSecret> master_secret;
    {
        WipeGuard secret_bytes_wipe(hooks, *secret_bytes);
        auto secret = vantro_core::crypto::AlbumSecret::from_slice(*secret_bytes);
        if (!secret) return failure(std::move(secret).error());
        master_secret = *secret;
        hooks.wipe(secret->bytes);
    }
    WipeGuard master_secret_wipe(hooks, master_secret->bytes);

    auto recovered = recover(client, payload->recovery_key, hooks);
    recovery_key_wipe.now();
    if (!recovered) return failure(recovered.error().to_user_text());
    auto account = login_records::RecoverResponse::from_json_value(*recovered);
    if (!account) return failure("Failed to parse recover response: " + account.error().text());

    // Cancelled or replaced while the recovery was in flight: nothing is kept.
    if (!state.is_current(channel_id)) return nullptr;

    auto linked = link_device(client, dao, account->master_group_id, master_secret, account->user_id,
                              account->user_email);
    master_secret_wipe.now();
    if (!linked) return failure(std::move(linked).error());
    return nullptr;
}

}  // namespace

QrFlowHooks QrFlowHooks::real() {
    return QrFlowHooks{
        .now = [] { return Steady::now(); },
        .sleep_until = [](Steady::time_point at) { std::this_thread::sleep_until(at); },
        .utc_now =
            [] {
                const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
                const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
                return Timestamp{seconds.count(), static_cast<std::uint32_t>(
                                                      std::chrono::nanoseconds(since_epoch - seconds).count())};
            },
        .wipe = [](std::span<std::uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); },
    };
}

CommandResult start_qr_login(AppHandle& app, const Client& client, const Dao& dao, login::LoginFlow& state,
                             const QrFlowHooks& hooks) {
    state.clear();
    // The service takes an empty object here; the endpoint table's null body
    // is the other form it accepts.
    auto created = client.post_json("/link/create-channel", nlohmann::json::object());
    if (!created) return failure(created.error().to_user_text());
    auto channel = login_records::CreateLinkDeviceChannelResponse::from_json_value(*created);
    if (!channel) return failure("Failed to create link channel: " + channel.error().text());
    state.set(channel->channel_id);

    auto keys = vantro_core::crypto::gen_keypair();
    WipeGuard secret_key_wipe(hooks, keys.secret_key);

    const vantro_core::client::LoginFlowUpdate update{login_records::link_url(channel->channel_id, keys.public_key)};
    // Queued by the shell; a page that cannot take it does not stop the flow.
    app.emit(page_contract::login_flow_update.name,
             page_contract::payload_text(page_contract::login_flow_update, update));

    // Fixed rate: tick k is due k periods after the start; a late tick is
    // served at once, so ticks missed during a slow poll come back to back.
    const auto start = hooks.now();
    for (std::int64_t tick = 0;; ++tick) {
        if (tick > 0) hooks.sleep_until(start + tick * qr_poll_period);
        if (!state.is_current(channel->channel_id)) return nullptr;
        if (hooks.utc_now() >= channel->expires_at) return failure("Link channel expired");

        auto polled = client.post_json("/link/read", vantro_core::client::LinkChannelRequest{channel->channel_id}.to_json());
        if (!polled) return failure(polled.error().to_user_text());
        auto read = login_records::ReadLinkDeviceChannelResponse::from_json_value(*polled);
        if (!read) return failure("Failed to parse poll response: " + read.error().text());
        if (!read->encrypted_payload) continue;
        return link_with_payload(client, dao, state, channel->channel_id, keys, *read->encrypted_payload, hooks);
    }
}

CommandResult cancel_qr_login(login::LoginFlow& state) {
    state.clear();
    return nullptr;
}

}  // namespace app_lib::commands
