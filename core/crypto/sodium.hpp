// libsodium, started by the core itself. libsodium's rule is that
// sodium_init() runs before any other of its calls: it picks the tuned code
// for this processor (the BLAKE2b, ChaCha20 and Salsa20 kernels) and readies
// the random source. The core hashes and encrypts for whoever hosts it (the
// program, the sync driver, a benchmark, a test), so it does not rely on the
// host to have started the library: every core function that calls
// libsodium, other than for wiping memory, goes through start_libsodium()
// first.
#pragma once

#include <cstdint>
#include <span>

namespace vantro_core::crypto {

// Starts libsodium once for the whole process; safe from any thread at once,
// and cheap after the first call. A libsodium that cannot start (no random
// source) stops the program: nothing the core promises holds without it.
void start_libsodium();

// Fills `out` with bytes from libsodium's random source, started first.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace vantro_core::crypto
