/*
 * Writes secret bytes as base64 text and reads them back through the shared codec, trying two
 * padding rules in turn.
 */
#include "core/share/link_secret.hpp"

namespace vantro_core::share {

namespace base64 = codec::base64;

std::string encode_base64_url(std::span<const std::uint8_t> bytes) {
    return base64::encode(bytes, base64::Alphabet::UrlSafe);
}

[[nodiscard]] std::expected<base64::Bytes, base64::StrictError> decode_base64_url(std::string_view text) {
    auto padded = base64::decode_strict(text, base64::Alphabet::UrlSafe, base64::Padding::Canonical);
    // A 16-byte secret with its "==" ends here.
    if (padded) return padded;
    return base64::decode_strict(text, base64::Alphabet::UrlSafe, base64::Padding::None);
}

}  // namespace vantro_core::share
