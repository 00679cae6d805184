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
// Pure functions: any thread, no locks. libsodium must have been initialised.
#pragma once

#include "core/crypto/constants.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace vantro_core::share {

// The 32-byte subkey 1, under the label, of the first 32 bytes of the SHA-512
// digest of the secret bytes (callers pass the 16 bytes of an
// InvitationSecret). A failure of libsodium is an impossible state that ends
// the program.
std::array<std::uint8_t, 32> derive_invitation_key(std::span<const std::uint8_t> secret,
                                                   const crypto::KdfLabel& label);

}  // namespace vantro_core::share
