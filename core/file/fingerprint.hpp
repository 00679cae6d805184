// The identity of a file's content on the wire and in the database.
#pragma once

#include "core/base/web_content_fingerprint.hpp"

#include <cstdint>
#include <span>

namespace vantro_core::file {

// The first 16 bytes, in order, of the SHA-256 digest of the 32-byte file key.
WebContentFingerprint web_content_fingerprint(std::span<const std::uint8_t, 32> file_key);

}  // namespace vantro_core::file
