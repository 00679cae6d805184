// ByteBuffer: a byte vector that leaves the bytes it adds uninitialised, so a
// large output sized up front is written exactly once, by its producer.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace vantro_core::crypto {

// std::allocator, except that value-initialising construction (resize, the
// size constructor) default-initialises: no zero fill for trivial types.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;

    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        std::allocator_traits<std::allocator<T>>::construct(static_cast<std::allocator<T>&>(*this), p,
                                                            std::forward<Args>(args)...);
    }
};

using ByteBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

}  // namespace vantro_core::crypto
