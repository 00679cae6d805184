// Reading a stored copy back only when its checksum still matches.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace vantro_core::file {

// The whole file's bytes when their BLAKE2b-256 equals `expected`. Fails with
// FileResolutionStatus::FileMissing when the file cannot be opened or read
// (the system's error is not kept) and FileResolutionStatus::BadChecksum when
// the digest differs; nothing else. Holds the whole file in memory. Any thread.
// Inside a VerifiedReadScope of this thread, a file already verified (or
// remembered) in the scope is answered from its bytes, without reading it.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileResolutionStatus> read_verified(const std::filesystem::path& path,
                                                                             const Checksum& expected);

// Bytes shared between the scope that keeps them and its readers.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// read_verified without a copy: the bytes a scope keeps are handed out
// themselves (never null). For readers that only look at the content (a copy
// decoded to derive a smaller one): a file of megabytes is not copied again.
[[nodiscard]] std::expected<SharedBytes, FileResolutionStatus> read_verified_shared(const std::filesystem::path& path,
                                                                                   const Checksum& expected);

// One unit of work that uses the same stored copy several times (a photo's
// preparation: its record, then its thumbnail; an upload offer: the screen
// copy derived from the original, then the original's piece) reads and
// checks it once. While a scope lives on a thread, read_verified there keeps
// the last file it verified, and answers a later read of the same path with
// the same checksum from those bytes: the content it gives has that checksum
// in every case, though the file may have changed on disk since the first
// read. Scopes on one thread nest; the outermost one ends the keeping.
class VerifiedReadScope {
public:
    VerifiedReadScope();
    ~VerifiedReadScope();
    VerifiedReadScope(const VerifiedReadScope&) = delete;
    VerifiedReadScope& operator=(const VerifiedReadScope&) = delete;
};

// Inside a VerifiedReadScope, tells it that `bytes` are the content of
// `path` and that `checksum` is their BLAKE2b-256 (the caller has just read
// and checked them, or written them); outside one, does nothing.
void remember_verified(const std::filesystem::path& path, const Checksum& checksum, std::vector<std::uint8_t>&& bytes);
// The same with shared bytes, kept without a copy.
void remember_verified(const std::filesystem::path& path, const Checksum& checksum, SharedBytes bytes);
// The same with a copy of `bytes`, made only inside a scope.
void remember_verified(const std::filesystem::path& path, const Checksum& checksum,
                       std::span<const std::uint8_t> bytes);

}  // namespace vantro_core::file
