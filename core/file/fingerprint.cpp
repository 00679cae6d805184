/*
 * Hashes the file key and keeps the front half of the digest as the content's identity.
 */
#include "core/file/fingerprint.hpp"

#include "core/crypto/sodium.hpp"

#include <sodium.h>

#include <algorithm>

namespace vantro_core::file {

WebContentFingerprint web_content_fingerprint(std::span<const std::uint8_t, 32> file_key) {
    // Runs first because libsodium expects initialization before its other functions.
    crypto::start_libsodium();
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, file_key.data(), file_key.size());
    WebContentFingerprint fingerprint;
    std::copy_n(digest, fingerprint.bytes.size(), fingerprint.bytes.begin());
    return fingerprint;
}

}  // namespace vantro_core::file
