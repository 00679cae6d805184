/*
 * Makes album secrets, either from fresh random bytes or by checking and copying bytes the caller
 * already holds.
 */
#include "core/crypto/album_secret.hpp"

#include "core/crypto/sodium.hpp"

#include <algorithm>

namespace vantro_core::crypto {

AlbumSecret AlbumSecret::random() {
    AlbumSecret secret;
    random_bytes(secret.bytes);
    return secret;
}

std::expected<AlbumSecret, std::string> AlbumSecret::from_slice(std::span<const std::uint8_t> data) {
    // The length is checked first because the copy below writes data.size() bytes into the fixed
    // array.
    if (data.size() != AlbumSecret{}.bytes.size()) {
        return std::unexpected(std::string("album secret must be 32 bytes"));
    }
    AlbumSecret secret;
    std::ranges::copy(data, secret.bytes.begin());
    return secret;
}

}  // namespace vantro_core::crypto
