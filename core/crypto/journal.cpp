/*
 * Seals and opens journal contents by putting a version byte before an encrypted stream. The
 * stream key is derived from the album secret on each call. Both directions must use the same
 * subkey id and label, or entries already stored would no longer open.
 */
#include "core/crypto/journal.hpp"

#include "core/crypto/constants.hpp"
#include "core/crypto/kdf.hpp"
#include "core/crypto/stream.hpp"

namespace vantro_core::crypto {

namespace {
constexpr std::uint8_t journal_version = 0x31;  // "1"
}

std::vector<std::uint8_t> encrypt_journal_entry(const AlbumSecret& secret, std::span<const std::uint8_t> plaintext) {
    const SecretKey key(secret.bytes, subkey_ids::journal_content, labels::journal_content);
    std::vector<std::uint8_t> out(1 + encrypted_stream_size(plaintext.size()));
    out[0] = journal_version;
    encrypt_stream_into(plaintext, key.bytes(), std::span(out).subspan(1));
    return out;
}

[[nodiscard]] std::optional<std::vector<std::uint8_t>> decrypt_journal_entry(const AlbumSecret& secret,
                                                               std::span<const std::uint8_t> content) {
    // The empty check comes first, since content[0] needs at least one byte.
    if (content.empty() || content[0] != journal_version) return std::nullopt;
    const SecretKey key(secret.bytes, subkey_ids::journal_content, labels::journal_content);
    const auto stream = content.subspan(1);
    std::vector<std::uint8_t> plaintext(decrypted_stream_capacity(stream.size()));
    const auto length = decrypt_stream_into(stream, key.bytes(), plaintext);
    if (!length) return std::nullopt;
    // The buffer was sized from the stream length alone; it is now cut to the length that
    // decryption reported.
    plaintext.resize(*length);
    return plaintext;
}

}  // namespace vantro_core::crypto
