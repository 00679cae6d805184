// Signed update releases for the updater's tests: a release signing key made
// with libsodium, the key and signature files in the updater's text forms
// (app/updater/signature.hpp), and a manifest with its package served by the
// fake service on loopback http.
#pragma once

#include "tests/fake_service/fake_service.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantro_test {

class UpdateSigningKey {
public:
    // A fresh Ed25519 key pair with a random 8-byte key id.
    UpdateSigningKey();

    // The build setting's form: standard base64 of the two-line key file.
    [[nodiscard]] std::string public_key_setting() const;

    // The four-line signature file of `package`: tag "ED" signs its
    // BLAKE2b-512 digest, "Ed" the package itself.
    [[nodiscard]] std::string sign(std::string_view package, bool prehashed = true,
                                   std::string_view trusted_comment = "timestamp:1700000000\tfile:vantro") const;

    std::array<std::uint8_t, 8> key_id{};

private:
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

struct UpdateRelease {
    std::string version;
    std::string package;         // the new executable's bytes
    std::string signature_file;  // as UpdateSigningKey::sign makes it
};

// The manifest's path below the fake's origin.
inline constexpr std::string_view update_manifest_path = "/desktop/linux/x86_64/latest.json";

// Serves the release: the manifest at update_manifest_path (its "url" the
// package's address on the fake, its "signature" the base64 of the signature
// file) and the package. Returns the manifest's URL.
std::string serve_update(FakeService& service, const UpdateRelease& release);

}  // namespace vantro_test
