/*
 * Writes and reads the invitation JSON and seals it under a key derived from a link's secret.
 * Sealing goes from to_json through a new random secret and derive_invitation_key to the box;
 * opening derives the same key from the given secret, checks the box and hands the plaintext to
 * parse_json_bytes. Both wipe their key once the box call has returned.
 */
#include "core/share/invitation.hpp"

#include "core/base/fatal.hpp"
#include "core/codec/base64.hpp"
#include "core/crypto/kdf.hpp"
#include "core/crypto/sodium.hpp"
#include "core/json/checksum.hpp"
#include "core/json/strict.hpp"
#include "core/json/write.hpp"
#include "core/text/utf8.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <string_view>

namespace vantro_core::share {

namespace {

namespace base64 = codec::base64;
namespace strict = json::strict;

}  // namespace

std::string InvitationPayload::to_json() const {
    std::string out = "{\"name\":";
    json::append_string(out, name);
    // A missing secret drops its key, while a missing fingerprint is written as null. Base64 text
    // needs no JSON escaping, so it is appended as it is.
    if (secret) {
        out += ",\"secret\":\"";
        out += base64::encode(*secret, base64::Alphabet::Standard);
        out += '"';
    }
    out += ",\"thumbnail_fingerprint\":";
    if (thumbnail_fingerprint) {
        out += '"';
        out += checksum::to_base64(*thumbnail_fingerprint);
        out += '"';
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

json::Result<InvitationPayload> InvitationPayload::parse_json_bytes(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return strict::parse_text(text, [](strict::Reader& reader) -> json::Result<InvitationPayload> {
        InvitationPayload payload;
        // The fields refer to the local payload, and their order is also the element order of the
        // array form.
        auto read = strict::read_struct(
            reader, "InvitationPayload",
            {strict::field("name", payload.name),
             strict::optional_field_with("secret", payload.secret,
                                         [](strict::Reader& r) {
                                             return strict::read_base64(r, base64::Alphabet::Standard);
                                         }),
             strict::optional_field_with("thumbnail_fingerprint", payload.thumbnail_fingerprint,
                                         [](strict::Reader& r) { return checksum::read_json(r); })});
        if (!read) return std::unexpected(read.error());
        return payload;
    });
}

std::array<std::uint8_t, 32> derive_invitation_key(std::span<const std::uint8_t> secret,
                                                   const crypto::KdfLabel& label) {
    crypto::start_libsodium();
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest;
    crypto_hash_sha512(digest.data(), secret.data(), secret.size());
    std::array<std::uint8_t, 32> key;
    // The digest has 64 bytes, of which the first 32 serve as the master key. The label separates
    // the results, so one secret gives a payload key and a different storage id.
    crypto::derive_subkey(std::span(digest).first<crypto::key_size>(), crypto::subkey_ids::invitation, label, key);
    sodium_memzero(digest.data(), digest.size());
    return key;
}

SealedInvitation seal_invitation_payload(const InvitationPayload& payload) {
    std::string text = payload.to_json();
    SealedInvitation out;
    // The nonce is the same for every invitation, so each seal needs a new secret: two payloads
    // under one key would share a key stream.
    crypto::random_bytes(out.secret.bytes);
    auto key = derive_invitation_key(out.secret.bytes, crypto::labels::invitation_payload);
    out.sealed.resize(crypto_secretbox_MACBYTES + text.size());
    const int sealed = crypto_secretbox_easy(out.sealed.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                             text.size(), crypto::invitation_nonce.data(), key.data());
    // Wiped before the result is checked, so a failed seal leaves no key in this buffer.
    sodium_memzero(key.data(), key.size());
    // The text holds the album secret.
    sodium_memzero(text.data(), text.size());
    if (sealed != 0) impossible("secretbox seal");
    return out;
}

[[nodiscard]] std::expected<InvitationPayload, std::string> open_invitation_payload(std::span<const std::uint8_t> sealed,
                                                                      std::span<const std::uint8_t> secret) {
    // Shorter input has no full authenticator, and the subtraction below would wrap to a huge
    // length. Exactly 16 bytes passes on with a length of 0.
    if (sealed.size() < crypto_secretbox_MACBYTES) return std::unexpected(std::string("Decrypt failed"));
    auto key = derive_invitation_key(secret, crypto::labels::invitation_payload);
    // One byte more than the plaintext, so that libsodium never gets a null
    // output pointer.
    const std::size_t length = sealed.size() - crypto_secretbox_MACBYTES;
    std::vector<std::uint8_t> opened(length + 1);
    const int result = crypto_secretbox_open_easy(opened.data(), sealed.data(), sealed.size(),
                                                  crypto::invitation_nonce.data(), key.data());
    sodium_memzero(key.data(), key.size());
    if (result != 0) return std::unexpected(std::string("Decrypt failed"));
    // Parsing has to come before the wipe below; the payload holds its own name and secret.
    // first(length) leaves out the spare byte, which is not part of the text.
    auto payload = InvitationPayload::parse_json_bytes(std::span(opened).first(length));
    // The opened text holds the album secret.
    sodium_memzero(opened.data(), opened.size());
    if (!payload) {
        // The raw part quotes the sealed bytes rather than the opened JSON.
        return std::unexpected(fmt::format("{}. Raw payload is {}", payload.error().text(), text::utf8::to_valid_lossy(sealed)));
    }
    return std::move(*payload);
}

}  // namespace vantro_core::share
