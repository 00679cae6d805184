// Update packages are signed with Ed25519 in these text forms.
//
// Public key file, two lines:
//   untrusted comment: <any text>
//   base64( "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes) )
// The build setting holds the standard base64 of this whole file.
//
// Signature file, four lines:
//   untrusted comment: <any text>
//   base64( tag (2 bytes) | key id (8 bytes) | signature (64 bytes) )
//   trusted comment: <text>
//   base64( global signature (64 bytes) )
// Tag "Ed": the signature is over the package itself; tag "ED": over the
// package's BLAKE2b-512 digest (64 bytes, no key). The global signature is
// over the 64 signature bytes followed by the trusted comment's text (after
// "trusted comment: "), so the comment cannot be altered either. Lines may
// end in "\n" or "\r\n"; a final line break is optional.
//
// A package is accepted only when the key ids are equal and both signatures
// verify with the key (libsodium). Nothing here logs; no input is secret.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace app_lib::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct SignatureError {
    enum class Kind {
        NoKey,               // the build setting is empty
        MalformedKey,        // the setting is not such a key file
        MalformedSignature,  // the signature is not such a file
        OtherKey,            // signed with another key id
        BadSignature,        // the package's signature does not verify
        BadTrustedComment,   // the global signature does not verify
    };
    Kind kind;
    std::string message() const;
};

[[nodiscard]] std::expected<PublicKey, SignatureError> parse_public_key_setting(std::string_view setting);

// Verifies `package` against the signature file's text.
[[nodiscard]] std::expected<void, SignatureError> verify_package(const PublicKey& key, std::string_view signature_file,
                                                                 std::span<const std::uint8_t> package);

}  // namespace app_lib::updater
