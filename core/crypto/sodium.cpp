#include "core/crypto/sodium.hpp"

#include "core/base/fatal.hpp"

#include <sodium.h>

namespace vantro_core::crypto {

void start_libsodium() {
    // A function-local static is initialised exactly once, other threads
    // waiting until it is: sodium_init() has finished before any caller goes on.
    static const bool started = [] {
        if (sodium_init() < 0) impossible("libsodium failed to start");
        return true;
    }();
    (void)started;
}

void random_bytes(std::span<std::uint8_t> out) {
    start_libsodium();
    randombytes_buf(out.data(), out.size());
}

}  // namespace vantro_core::crypto
