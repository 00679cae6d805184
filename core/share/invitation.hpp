// Invitation payloads: what a share link lets its holder open.
//
// A share link carries a fresh random InvitationSecret (16 bytes). From it
// come two 32-byte values, each the subkey 1 of the first 32 bytes of the
// SHA-512 digest of the secret, under its own context label:
// - the payload key (invitation-payload label), which seals the payload;
// - the storage id (invitation-storage label), under which the service keeps
//   the sealed payload (sent as 64 lower-case hex digits).
// The service sees only the storage id and the sealed bytes.
//
// Payload JSON, compact, keys in this order:
//   "name"                   string: the album's caption
//   "secret"                 string: the album secret in padded standard
//                            base64; the key is left out when there is none
//   "thumbnail_fingerprint"  string: the cover photo's 32-byte file key in
//                            padded standard base64, or null
// Sealed payload: crypto_secretbox_easy of the JSON bytes under the payload
// key with the fixed invitation nonce (constants.hpp): a 16-byte Poly1305
// authenticator, then the XSalsa20 ciphertext (JSON length + 16 bytes).
//
// Pure functions: any thread, no locks. libsodium must have been initialised.
#pragma once

#include "core/base/checksum.hpp"
#include "core/crypto/constants.hpp"
#include "core/json/error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantro_core::share {

// The 16 random bytes of a share link.
struct InvitationSecret {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const InvitationSecret&, const InvitationSecret&) = default;
};

struct InvitationPayload {
    std::string name;
    // The album secret; read at any decoded length (AlbumSecret::from_slice
    // checks the 32 bytes later).
    std::optional<std::vector<std::uint8_t>> secret;
    // The file key of the album's cover photo.
    std::optional<Checksum> thumbnail_fingerprint;

    // The compact JSON text (see above).
    std::string to_json() const;

    // Reads the JSON text strictly: one object (or the array of the three
    // values in key order) and then only whitespace. "name" is required;
    // "secret" and "thumbnail_fingerprint" may be missing or null; a key given
    // twice is "duplicate field `{}`"; other keys are skipped. "secret" is
    // base64 with optional padding, "thumbnail_fingerprint" the 44-character
    // checksum form ("invalid base64 checksum: {}").
    [[nodiscard]] static json::Result<InvitationPayload> parse_json_bytes(std::span<const std::uint8_t> bytes);

    friend bool operator==(const InvitationPayload&, const InvitationPayload&) = default;
};

// The 32-byte subkey 1, under the label, of the first 32 bytes of the SHA-512
// digest of the secret bytes (callers pass the 16 bytes of an
// InvitationSecret). A failure of libsodium is an impossible state that ends
// the program.
std::array<std::uint8_t, 32> derive_invitation_key(std::span<const std::uint8_t> secret,
                                                   const crypto::KdfLabel& label);

struct SealedInvitation {
    InvitationSecret secret;
    std::vector<std::uint8_t> sealed;
};

// Seals the payload under a newly drawn InvitationSecret. Does not fail.
SealedInvitation seal_invitation_payload(const InvitationPayload& payload);

// Opens a sealed payload with the secret of its link. Errors, as texts for
// the caller to pass on: "Decrypt failed" when the box does not open (a wrong
// secret, damaged or too short input); "{reader's message}. Raw payload is
// {sealed bytes as UTF-8, invalid sequences replaced by U+FFFD}" when the
// opened bytes are not a payload. Nothing is logged.
[[nodiscard]] std::expected<InvitationPayload, std::string> open_invitation_payload(std::span<const std::uint8_t> sealed,
                                                                      std::span<const std::uint8_t> secret);

}  // namespace vantro_core::share
