// The fixed cryptographic constants of the album protocol.
//
// Every device that takes part in an album, and every invitation or journal
// already stored on the service, depends on these exact bytes: they must
// never change. They are not secrets. (The fallback journal key, the one
// constant that is used as a key, is a build setting: see fallback_key.hpp.)
//
// How the values were chosen, once:
// - the key-derivation context labels are short fixed ASCII words, 8 bytes
//   each, different from one another;
// - each fixed nonce is the first 24 bytes of the SHA-512 digest of a fixed
//   text: "vantro master secret nonce v1" and "vantro invitation nonce v1".
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantro_core::crypto {

// A context label of libsodium's crypto_kdf_derive_from_key (exactly 8 bytes,
// no terminator).
using KdfLabel = std::array<char, crypto_kdf_CONTEXTBYTES>;

namespace detail {
template <std::size_t N>
consteval KdfLabel kdf_label(const char (&text)[N]) {
    static_assert(N == crypto_kdf_CONTEXTBYTES + 1, "a context label is exactly 8 characters");
    KdfLabel label{};
    for (std::size_t i = 0; i < label.size(); ++i) label[i] = text[i];
    return label;
}
}  // namespace detail

// Key derivation: master key, subkey id and context label of each derived key.
namespace labels {
// Album secret, subkey 2: the stream key of encrypted journal contents.
inline constexpr KdfLabel journal_content = detail::kdf_label("jrnlcont");
// Album secret, subkey 1: the XSalsa20 key that masks a file key (key_xor).
inline constexpr KdfLabel file_key_mask = detail::kdf_label("fkeymask");
// Invitation master key, subkey 1: the key that seals an invitation payload.
inline constexpr KdfLabel invitation_payload = detail::kdf_label("invpayld");
// Invitation master key, subkey 1: the id under which the service stores it.
inline constexpr KdfLabel invitation_storage = detail::kdf_label("invstore");
}  // namespace labels

namespace subkey_ids {
inline constexpr std::uint64_t file_key_mask = 1;
inline constexpr std::uint64_t journal_content = 2;
inline constexpr std::uint64_t invitation = 1;
}  // namespace subkey_ids

// The secretbox nonce of every account's password-protected master secret.
inline constexpr std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> master_secret_nonce{
    0xda, 0x79, 0x78, 0x40, 0x4d, 0x7c, 0xcb, 0x13, 0x05, 0x62, 0x5e, 0x31,
    0xc8, 0x84, 0xb5, 0x85, 0xd1, 0x22, 0x14, 0x92, 0x03, 0x03, 0x5c, 0xb3};

// The secretbox nonce of every sealed invitation payload. Reusing one nonce
// is sound here because every invitation is sealed under a key derived from
// a fresh random invitation secret.
inline constexpr std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> invitation_nonce{
    0x19, 0xd3, 0x61, 0x48, 0xa7, 0x4e, 0xf0, 0xf8, 0xc0, 0x4a, 0x58, 0x10,
    0x01, 0xd3, 0x03, 0x5f, 0x60, 0x55, 0x5e, 0xa9, 0xed, 0x3c, 0x81, 0x78};

}  // namespace vantro_core::crypto
