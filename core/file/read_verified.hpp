// Reading a stored copy back only when its checksum still matches.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

namespace vantro_core::file {

// The whole file's bytes when their BLAKE2b-256 equals `expected`. Fails with
// FileResolutionStatus::FileMissing when the file cannot be opened or read
// (the system's error is not kept) and FileResolutionStatus::BadChecksum when
// the digest differs; nothing else. Holds the whole file in memory. Any thread.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, FileResolutionStatus> read_verified(const std::filesystem::path& path,
                                                                             const Checksum& expected);

}  // namespace vantro_core::file
