// The titles of an organisation's albums, which members read before they
// have joined an album and so before they hold its secret.
//
// A title travels as the sealed `content` of the album's latest SetTitle
// journal entry: an encrypted journal field (core/crypto/journal.hpp) of the
// SetTitlePayload {"title":"..."}. Organisation albums are not end-to-end
// encrypted, so that field is sealed under the fallback journal key, which
// is the organisation title secret of every device.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantro_core::organisation {

// The title, or none when the bytes do not open under the organisation title
// secret or the plaintext is not a SetTitlePayload. Never fails otherwise.
// Any thread; libsodium must have been initialised.
[[nodiscard]] std::optional<std::string> decrypt_album_title(std::span<const std::uint8_t> encrypted_title);

}  // namespace vantro_core::organisation
