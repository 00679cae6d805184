// Sets the process's file mode creation mask for one test and restores the
// one before when it goes. The mask is process-wide: only for tests that run
// no other threads creating files meanwhile.
#pragma once

#include <sys/stat.h>

namespace vantro_test {

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(before_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t before_;
};

}  // namespace vantro_test
