/*
 * Opens a sealed secret by deriving a key from the password and the leading salt, then using it to
 * authenticate and decrypt the box that follows.
 */
#include "core/crypto/master_secret.hpp"

#include "core/base/fatal.hpp"
#include "core/crypto/constants.hpp"
#include "core/crypto/kdf.hpp"
#include "core/crypto/sodium.hpp"

#include <sodium.h>

namespace vantro_core::crypto {

namespace {

constexpr std::size_t salt_size = crypto_pwhash_SALTBYTES;
constexpr std::size_t box_size = crypto_secretbox_MACBYTES + key_size;
constexpr std::size_t sealed_size = salt_size + box_size;
static_assert(salt_size == 16 && sealed_size == 64);

constexpr unsigned long long password_opslimit = 2;
constexpr std::size_t password_memlimit = 64 * 1024 * 1024;
// Both sides must derive with the same limits, so a libsodium with other interactive values breaks
// the build instead of yielding keys that open nothing.
static_assert(password_opslimit == crypto_pwhash_OPSLIMIT_INTERACTIVE);
static_assert(password_memlimit == crypto_pwhash_MEMLIMIT_INTERACTIVE);

}  // namespace

[[nodiscard]] std::optional<AlbumSecret> open_master_secret(std::span<const std::uint8_t> sealed,
                                              std::span<const std::uint8_t> password) {
    // The fixed offsets read below rely on this check: salt at 0 to 15, box at 16 to 63.
    if (sealed.size() != sealed_size) return std::nullopt;
    start_libsodium();
    SecretKey key;
    if (crypto_pwhash(key.writable().data(), key_size, reinterpret_cast<const char*>(password.data()),
                      password.size(), sealed.data(), password_opslimit, password_memlimit,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        // A wrong password does not end up here: it derives a different key, which the
        // authenticator of the box then rejects.
        impossible("master secret key derivation failed");
    }
    // Opened straight into the value returned, so no other copy is left behind.
    std::optional<AlbumSecret> secret(std::in_place);
    if (crypto_secretbox_open_easy(secret->bytes.data(), sealed.data() + salt_size, box_size,
                                   master_secret_nonce.data(), key.bytes().data()) != 0) {
        return std::nullopt;
    }
    return secret;
}

}  // namespace vantro_core::crypto
