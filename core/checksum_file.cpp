/*
 * Feeds a file to a Hasher chunk by chunk until end of file or a read error.
 */
#include "core/checksum_file.hpp"

#include <array>
#include <cerrno>

namespace vantro_core::checksum {

std::expected<Checksum, std::error_code> checksum_file(OwnedFile file) {
    Hasher hasher;
    std::array<std::uint8_t, 8192> buffer{};
    for (;;) {
        // Cleared so that an older errno is not reported; EIO stands in when the failed read sets
        // none.
        errno = 0;
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n > 0) hasher.update(std::span<const std::uint8_t>(buffer.data(), n));
        if (std::ferror(file.get()) != 0) {
            return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
        }
        if (n == 0 || std::feof(file.get()) != 0) break;
    }
    return hasher.finish();
}

}  // namespace vantro_core::checksum
