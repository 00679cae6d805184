/*
 * Turns the texts of the sign-in flows into bytes or a URL, and opens a password-protected secret.
 * The functions share no state and report failure through std::expected. decode_base64_lenient
 * tries several base64 forms, while unlock_master_secret accepts exactly one before it derives
 * anything from the password.
 */
#include "core/login/sign_in.hpp"

#include "core/codec/base64.hpp"
#include "core/crypto/master_secret.hpp"
#include "core/crypto/wipe.hpp"
#include "vantro_core/build_settings.hpp"

#include <fmt/format.h>

#include <utility>

namespace vantro_core::login {

namespace base64 = codec::base64;

namespace {

// Spelled out as ASCII ranges so that the locale has no say. Bytes of 0x80 and above match no
// range, so each byte of a UTF-8 sequence gets escaped.
bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_encoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (is_unreserved(c)) {
            out.push_back(c);
        } else {
            // char may be signed, and a negative value would index outside `hex`. As an unsigned
            // byte, '#' (0x23) gives digits 2 and 3, so "%23".
            auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

}  // namespace

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_base64_lenient(std::string_view text) {
    if (auto b = base64::decode_strict(text, base64::Alphabet::Standard, base64::Padding::Canonical)) return std::move(*b);
    if (auto b = base64::decode_strict(text, base64::Alphabet::UrlSafe, base64::Padding::Canonical)) return std::move(*b);
    // Kept outside an if because its error is the one reported when all three attempts fail.
    auto unpadded = base64::decode_strict(text, base64::Alphabet::UrlSafe, base64::Padding::None);
    if (unpadded) return std::move(*unpadded);
    return std::unexpected(fmt::format("base64 decode failed: {}", unpadded.error().message()));
}

std::string link_url(std::string_view channel_id, std::span<const std::uint8_t, 32> public_key) {
    return fmt::format("https://{}/link?id={}#{}", build_settings::web_host, percent_encoded(channel_id),
                       base64::encode(public_key, base64::Alphabet::Standard));
}

[[nodiscard]] std::expected<crypto::AlbumSecret, std::string> unlock_master_secret(std::string_view encrypted_master_secret,
                                                                     std::string_view password) {
    auto sealed = base64::decode_strict(encrypted_master_secret, base64::Alphabet::Standard, base64::Padding::Canonical);
    if (!sealed) return std::unexpected(fmt::format("Invalid encrypted secret: {}", sealed.error().message()));
    auto secret = crypto::open_master_secret(*sealed, base64::as_bytes(password));
    if (!secret) return std::unexpected(std::string("Incorrect password"));
    // The return value is copied from *secret before locals are destroyed, so the guard acts on
    // the local bytes only after the copy exists. Being declared after `secret`, it also ends
    // while those bytes are still alive.
    crypto::WipeOnExit opened(secret->bytes);
    return *secret;
}

}  // namespace vantro_core::login
