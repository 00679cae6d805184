/*
 * Loads a file into memory and hands its bytes out only when their checksum equals the expected
 * one. Both read functions look first at a per-thread slot holding one file; on a miss they read
 * the disk, check, and fill the slot if a scope is open. Scope objects only count themselves, and
 * the slot is emptied when the count returns to zero. The remember functions fill the same slot
 * without hashing, so the caller answers for the checksum.
 */
#include "core/file/read_verified.hpp"

#include "core/crypto/checksum_hasher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace vantro_core::file {
namespace {

[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    // The size is only a hint for the allocation: the loop reads until end of file, so a failed
    // fstat or a changing size does no harm.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

// The file the innermost scope of this thread keeps.
struct KeptFile {
    std::filesystem::path path;
    Checksum checksum;
    SharedBytes bytes;
};

thread_local int open_scopes = 0;
// Nested scopes share this one slot: a file kept in an inner scope replaces the earlier one and
// outlives that inner scope.
thread_local std::optional<KeptFile> kept;

}  // namespace

VerifiedReadScope::VerifiedReadScope() { ++open_scopes; }

VerifiedReadScope::~VerifiedReadScope() {
    if (--open_scopes == 0) kept.reset();
}

void remember_verified(const std::filesystem::path& path, const Checksum& checksum, std::vector<std::uint8_t>&& bytes) {
    if (open_scopes == 0) return;
    kept = KeptFile{path, checksum, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))};
}

void remember_verified(const std::filesystem::path& path, const Checksum& checksum, SharedBytes bytes) {
    // Null is turned away because a hit returns or dereferences the kept pointer without checking
    // it.
    if (open_scopes == 0 || !bytes) return;
    kept = KeptFile{path, checksum, std::move(bytes)};
}

void remember_verified(const std::filesystem::path& path, const Checksum& checksum,
                       std::span<const std::uint8_t> bytes) {
    if (open_scopes == 0) return;
    kept = KeptFile{path, checksum, std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end())};
}

[[nodiscard]] std::expected<SharedBytes, FileResolutionStatus> read_verified_shared(const std::filesystem::path& path,
                                                                                   const Checksum& expected) {
    // Paths are compared as written, so another spelling of the same file misses and is read from
    // disk.
    if (kept && kept->checksum == expected && kept->path == path) return kept->bytes;
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(FileResolutionStatus::FileMissing);
    if (checksum::checksum_bytes(*bytes) != expected) return std::unexpected(FileResolutionStatus::BadChecksum);
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    if (open_scopes > 0) kept = KeptFile{path, expected, shared};
    return shared;
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileResolutionStatus> read_verified(const std::filesystem::path& path,
                                                                             const Checksum& expected) {
    if (kept && kept->checksum == expected && kept->path == path) return *kept->bytes;
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(FileResolutionStatus::FileMissing);
    if (checksum::checksum_bytes(*bytes) != expected) return std::unexpected(FileResolutionStatus::BadChecksum);
    // The caller receives a vector it may change, so the scope keeps its own copy, made before the
    // move below.
    if (open_scopes > 0) kept = KeptFile{path, expected, std::make_shared<const std::vector<std::uint8_t>>(*bytes)};
    return std::move(*bytes);
}

}  // namespace vantro_core::file
