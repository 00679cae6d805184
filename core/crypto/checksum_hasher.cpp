/*
 * Computes 32-byte BLAKE2b checksums in one call, piece by piece through Hasher, or from a file
 * descriptor whose reads feed a Hasher. The ways agree because they hash without a key and ask for
 * the same length. A Hasher takes its updates in content order and is finished once.
 */
#include "core/crypto/checksum_hasher.hpp"

#include "core/crypto/sodium.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace vantro_core::checksum {

Hasher::Hasher() {
    crypto::start_libsodium();
    crypto_generichash_init(&state_, nullptr, 0, 32);
}

void Hasher::update(std::span<const std::uint8_t> data) {
    crypto_generichash_update(&state_, data.data(), data.size());
}

Checksum Hasher::finish() {
    Checksum out;
    crypto_generichash_final(&state_, out.bytes.data(), out.bytes.size());
    return out;
}

Checksum checksum_bytes(std::span<const std::uint8_t> data) {
    crypto::start_libsodium();
    Checksum out;
    crypto_generichash(out.bytes.data(), out.bytes.size(), data.data(), data.size(), nullptr, 0);
    return out;
}

[[nodiscard]] std::expected<Checksum, std::error_code> checksum_file(int fd) {
    constexpr std::size_t chunk_size = 8192;
    std::array<std::uint8_t, chunk_size> buffer{};
    Hasher hasher;
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved before close, which may overwrite it.
            std::error_code error(errno, std::system_category());
            ::close(fd);
            return std::unexpected(error);
        }
        // Zero bytes read means the end, so an empty file gives the checksum of no bytes.
        if (n == 0) break;
        // A read may fill only part of the buffer, so just the n bytes it delivered are hashed.
        hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return hasher.finish();
}

}  // namespace vantro_core::checksum
