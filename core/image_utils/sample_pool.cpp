#include "core/image_utils/sample_pool.hpp"

#include <algorithm>
#include <utility>

namespace vantro_core::image_utils::sample_pool {
namespace {

using Buffers = std::vector<std::vector<std::uint8_t>>;

// Set when this thread's pool has gone at its exit; an image destroyed after
// that (one held by a static object) frees its samples. Trivially
// destructible, so it stays readable to the thread's very end.
thread_local bool pool_gone = false;

struct Pool {
    // Each kept buffer's size equals its capacity, so that a later take of
    // at most that many bytes only shortens it and never fills anything.
    Buffers buffers;
    ~Pool() { pool_gone = true; }
};
thread_local Pool pool;

std::size_t total(const Buffers& buffers) {
    std::size_t sum = 0;
    for (const auto& b : buffers) sum += b.capacity();
    return sum;
}

}  // namespace

[[nodiscard]] std::vector<std::uint8_t> take(std::size_t bytes) {
    if (pool_gone) return std::vector<std::uint8_t>(bytes);
    Buffers& kept = pool.buffers;
    auto best = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->size() >= bytes && (best == kept.end() || it->size() < best->size())) best = it;
    }
    if (best == kept.end()) return std::vector<std::uint8_t>(bytes);
    std::vector<std::uint8_t> buffer = std::move(*best);
    kept.erase(best);
    buffer.resize(bytes);
    return buffer;
}

void give_back(std::vector<std::uint8_t>&& buffer) noexcept {
    std::vector<std::uint8_t> given = std::move(buffer);
    if (pool_gone || given.capacity() < kPooledBytes || given.capacity() > kKeptBytes) return;
    try {
        Buffers& kept = pool.buffers;
        // Filled once up to its capacity: the memory is already the process's.
        given.resize(given.capacity());
        kept.push_back(std::move(given));
        std::ranges::sort(kept, std::greater<>{}, &std::vector<std::uint8_t>::size);
        while (kept.size() > kKeptBuffers || total(kept) > kKeptBytes) kept.pop_back();
    } catch (...) {
        // No room to keep it: it is freed like any other buffer.
    }
}

[[nodiscard]] std::size_t kept_bytes() { return pool_gone ? 0 : total(pool.buffers); }

}  // namespace vantro_core::image_utils::sample_pool
