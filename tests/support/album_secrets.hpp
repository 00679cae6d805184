// Album secrets for tests: every byte the same, so that two secrets differ
// visibly in a failure message.
#pragma once

#include "core/crypto/album_secret.hpp"

#include <cstdint>

namespace vantro_test {

inline vantro_core::crypto::AlbumSecret secret_of(std::uint8_t fill) {
    vantro_core::crypto::AlbumSecret s;
    s.bytes.fill(fill);
    return s;
}

}  // namespace vantro_test
