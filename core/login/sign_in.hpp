// Small pure helpers of the sign-in flows: reading the base64 texts of the
// device link, the QR content of the device-link sign-in, and opening a
// password-protected master secret. They make no request and log nothing.
//
// QR content: "https://{web host}/link?id={channel id}#{public key}", the web
// host being the build setting web_host and the public key 44 characters of
// padded standard base64. The channel id is the service's text; characters
// outside the URL-unreserved set (A-Z a-z 0-9 - . _ ~) are percent-encoded
// so that no id can add to the query or move the fragment that carries the
// key (the service's own ids are unreserved text and pass unchanged).
#pragma once

#include "core/crypto/album_secret.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::login {

// Decodes padded standard base64, else padded URL-safe, else unpadded
// URL-safe base64; the first that succeeds gives the bytes. When all fail:
// "base64 decode failed: {description of the unpadded URL-safe attempt}".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64_lenient(std::string_view text);

// The QR content of a device-link channel (see the header comment).
std::string link_url(std::string_view channel_id, std::span<const std::uint8_t, 32> public_key);

// The 32-byte master secret from its password-protected form (padded
// standard base64 of the sealed bytes, core/crypto/master_secret.hpp).
// Errors: "Invalid encrypted secret: {decoder's description}" when the text
// is no such base64; "Incorrect password" when the secret does not open (a
// wrong password and damaged data read alike). Costs an Argon2id derivation
// (64 MiB): call it off the user interface's thread.
[[nodiscard]] std::expected<crypto::AlbumSecret, std::string> unlock_master_secret(std::string_view encrypted_master_secret,
                                                                     std::string_view password);

}  // namespace vantro_core::login
