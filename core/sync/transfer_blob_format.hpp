// The transfer blob: the body that lies at a transfer ticket's storage URL.
// The upload step writes it (core/sync/upload/transfer_blob.hpp), the
// download step reads it (core/sync/download/transfer_blob.hpp); storage and
// the service only ever see these opaque bytes.
//
//   version   1 byte    0x31 (the digit "1")
//   entries   the rest  zero or more entries back to back, up to the last
//                       byte of the body: no count, terminator or padding
//
// One entry (integers little-endian):
//
//   payload length   4 bytes   unsigned: payload bytes behind the 23-byte head
//   fingerprint     16 bytes   the file's WebContentFingerprint, raw
//   resolution       1 byte    0 thumbnail, 1 screen, 2 full, 3 original
//   piece index      2 bytes   the piece's number within that resolution
//   payload          n bytes   the piece plaintext as a content stream
//                              (core/crypto/stream.hpp) under the file's key
//
// Every piece 0 and every full-copy tile starts its plaintext with an 8-byte
// prefix (core/pieces); the blob does not look inside the payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantro_core::sync::transfer_blob {

inline constexpr std::uint8_t version = 0x31;

inline constexpr std::size_t length_size = 4;
inline constexpr std::size_t fingerprint_size = 16;
inline constexpr std::size_t entry_head_size = length_size + fingerprint_size + 1 + 2;
static_assert(entry_head_size == 23);

// The highest resolution number (original).
inline constexpr std::uint8_t max_resolution = 3;

}  // namespace vantro_core::sync::transfer_blob
