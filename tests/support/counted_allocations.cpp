/*
 * Adds each block's requested size to a shared atomic total when operator new takes it, raises the
 * peak to match, and subtracts the size stored in front of the block when operator delete gives it
 * back.
 */
#include "tests/support/counted_allocations.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vantro_test::allocations {
namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// Each block carries its size in front, kept at the alignment that
// operator new promises.
constexpr std::size_t prefix = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// Where the alignment is 16, a request for 100 bytes mallocs 116, counts 100 and returns the
// address 16 bytes in.
void* take(std::size_t size) {
    void* block = std::malloc(size + prefix);
    if (block == nullptr) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so a higher peak stored meanwhile by another thread ends
    // the loop and stays.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return static_cast<char*>(block) + prefix;
}

void give(void* pointer) {
    if (pointer == nullptr) return;
    void* block = static_cast<char*>(pointer) - prefix;
    live.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

std::size_t live_bytes() { return live.load(std::memory_order_relaxed); }
std::size_t peak_bytes() { return peak.load(std::memory_order_relaxed); }
// The peak restarts from what is live, not from zero, so blocks still held keep counting.
void reset_peak() { peak.store(live.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace vantro_test::allocations

// The plain forms; the standard library's array, nothrow and sized forms
// call these.
void* operator new(std::size_t size) {
    if (void* block = vantro_test::allocations::take(size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept { vantro_test::allocations::give(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { vantro_test::allocations::give(pointer); }
