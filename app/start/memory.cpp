/*
 * Raises two glibc malloc thresholds for the whole process.
 */
#include "app/start/memory.hpp"

#include <malloc.h>

namespace app_lib {

void keep_freed_photo_memory() {
    // On 64-bit systems this is the largest mmap threshold glibc accepts.
    constexpr int kBlockBytes = 32 * 1024 * 1024;
    (void)mallopt(M_MMAP_THRESHOLD, kBlockBytes);
    (void)mallopt(M_TRIM_THRESHOLD, kBlockBytes);
}

}  // namespace app_lib
