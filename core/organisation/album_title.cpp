/*
 * Opens a sealed title in two steps, decrypting and then parsing the payload; a failure of either
 * gives the same nullopt, so callers cannot tell a wrong key from bad content.
 */
#include "core/organisation/album_title.hpp"

#include "core/command/payloads.hpp"
#include "core/crypto/fallback_key.hpp"
#include "core/crypto/journal.hpp"

namespace vantro_core::organisation {

[[nodiscard]] std::optional<std::string> decrypt_album_title(std::span<const std::uint8_t> encrypted_title) {
    auto plaintext = crypto::decrypt_journal_entry(crypto::fallback_journal_key(), encrypted_title);
    if (!plaintext) return std::nullopt;
    auto payload = command::SetTitlePayload::parse_json_bytes(*plaintext);
    if (!payload) return std::nullopt;
    return std::move(payload->title);
}

}  // namespace vantro_core::organisation
