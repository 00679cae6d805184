// Encrypted journal contents: the sealed fields of album journal commands.
//
// Byte format: one version byte "1" (0x31), then a content stream
// (stream.hpp) of the plaintext under the album's journal key, the subkey
// (id 2, journal-content label) of the album secret.
//
// Albums without end-to-end encryption use the fallback journal key
// (fallback_key.hpp) in place of an album secret.
//
// Pure functions: any thread, no locks. libsodium must have been initialised.
#pragma once

#include "core/crypto/album_secret.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantro_core::crypto {

// The encrypted content of the plaintext under the album secret.
std::vector<std::uint8_t> encrypt_journal_entry(const AlbumSecret& secret, std::span<const std::uint8_t> plaintext);

// The plaintext, or none when the content is empty, has another version byte,
// or its stream does not open under this album secret (decrypt_stream).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decrypt_journal_entry(const AlbumSecret& secret,
                                                               std::span<const std::uint8_t> content);

}  // namespace vantro_core::crypto
