/*
 * Builds signed releases and publishes them on the fake service. A key object produces both halves
 * the updater needs: the public key in its setting form and a signature file for a package, tied
 * together by the shared key id. serve_update() then registers two GET handlers, one for the
 * manifest and one for the package it points to. It signs nothing itself: the release must already
 * hold its signature file, so a test can pass a wrong one.
 */
#include "tests/fake_service/update_release.hpp"

#include "core/codec/base64.hpp"

#include <vector>

namespace vantro_test {
namespace {

namespace base64 = vantro_core::codec::base64;

std::string b64(std::span<const std::uint8_t> bytes) { return base64::encode(bytes, base64::Alphabet::Standard); }

}  // namespace

UpdateSigningKey::UpdateSigningKey() {
    // Has to come before the key and the random id are made. A repeated call returns 1, not an
    // error, so several keys can exist in one process.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id.data(), key_id.size());
}

std::string UpdateSigningKey::public_key_setting() const {
    // The raw key is 2 tag bytes, 8 id bytes and 32 key bytes, 42 in all or 56 base64 characters.
    // The text file around it is then encoded once more to give a single-line setting.
    std::vector<std::uint8_t> raw = {'E', 'd'};
    raw.insert(raw.end(), key_id.begin(), key_id.end());
    raw.insert(raw.end(), public_key_.begin(), public_key_.end());
    std::string file = "untrusted comment: test release key\n" + b64(raw) + "\n";
    return b64(base64::as_bytes(file));
}

std::string UpdateSigningKey::sign(std::string_view package, bool prehashed, std::string_view trusted_comment) const {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    auto bytes = base64::as_bytes(package);
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
    } else {
        crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), secret_key_.data());
    }
    // The tag tells the reader which of the two inputs was signed, so it must follow the same flag
    // as the branch above. With id and signature the block has 2 + 8 + 64 = 74 bytes.
    std::vector<std::uint8_t> raw = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    raw.insert(raw.end(), key_id.begin(), key_id.end());
    raw.insert(raw.end(), signature.begin(), signature.end());

    // The second signature covers the first signature followed by the comment text, without the
    // "trusted comment: " label. This ties the comment to this one signature; changing either
    // makes the check fail.
    std::vector<std::uint8_t> global_input(signature.begin(), signature.end());
    auto comment = base64::as_bytes(trusted_comment);
    global_input.insert(global_input.end(), comment.begin(), comment.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), secret_key_.data());

    return "untrusted comment: signature from test release key\n" + b64(raw) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + b64(global) + "\n";
}

std::string serve_update(FakeService& service, const UpdateRelease& release) {
    std::string package_path = "/desktop/packages/vantro-" + release.version;
    nlohmann::json manifest = {
        {"version", release.version},
        {"url", service.origin() + package_path},
        {"signature", b64(base64::as_bytes(release.signature_file))},
        {"notes", "ignored"},
    };
    // Both handlers hold copies, because they are called after this function has returned and the
    // caller's release may be gone by then.
    service.serve("GET", std::string(update_manifest_path),
                  [manifest](const RecordedRequest&, ServiceModel&) { return Reply::json(200, manifest); });
    service.serve("GET", package_path, [package = release.package](const RecordedRequest&, ServiceModel&) {
        return Reply::bytes(200, "application/octet-stream", package);
    });
    return service.origin() + std::string(update_manifest_path);
}

}  // namespace vantro_test
