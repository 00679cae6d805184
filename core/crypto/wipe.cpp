#include "core/crypto/wipe.hpp"

#include <sodium.h>

namespace vantro_core::crypto {

void wipe(std::span<std::uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

void wipe(std::string& text) {
    // Growing to the capacity zero-fills the spare part through the string
    // itself; the wipe then covers every byte the storage ever held.
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace vantro_core::crypto
