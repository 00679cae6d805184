// libsodium chooses its vector code (BLAKE2b, the stream cipher) in
// sodium_init(). Until some code calls it, hashing and encryption run the
// portable code, 1.4x and 3.3x slower on a recent processor, while the
// core starts it before its own first hash. A floor calls libsodium
// directly: timed before the start, it is too slow and every ratio against
// it too kind. So every benchmark
// starts libsodium first thing in main, and a floor or yardstick that hashes
// or encrypts refuses to run unless that was done.
#pragma once

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace vantro_bench {

// First thing in a benchmark's main.
inline void start_sodium() {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "libsodium failed to start\n");
        std::exit(1);
    }
}

// At the top of a floor or yardstick that hashes or encrypts: ends the run
// when libsodium was not started before it (sodium_init() is 1 only when it
// had been), since such a floor would time the portable code.
inline void require_sodium(const char* floor) {
    if (sodium_init() != 1) {
        std::fprintf(stderr, "%s: libsodium was not started before this floor; call start_sodium() first in main\n",
                     floor);
        std::exit(1);
    }
}

}  // namespace vantro_bench
