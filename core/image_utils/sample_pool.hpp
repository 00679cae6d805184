// Sample buffers kept for reuse, a few per thread.
//
// A 12-megapixel photo decodes into a raster of about 36 MB, and its turned
// copy into another. Fresh memory of that size is mapped anew by the
// allocator every time and costs more to fault in and zero than decoding
// the photo does; a buffer kept from the previous raster of this thread
// costs nothing. Every Image gives its samples back when it goes (image.hpp),
// and the operations that make a raster take theirs from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantro_core::image_utils::sample_pool {

// Buffers smaller than this are left to the allocator, which reuses small
// blocks well by itself.
inline constexpr std::size_t kPooledBytes = std::size_t{1} << 20;
// The buffers each thread keeps at most, and their total size at most.
inline constexpr std::size_t kKeptBuffers = 2;
inline constexpr std::size_t kKeptBytes = std::size_t{96} << 20;

// A buffer of exactly `bytes` bytes whose contents are unspecified: the
// smallest kept buffer of this thread that holds them, or a new one. For a
// caller that writes every byte it reads.
[[nodiscard]] std::vector<std::uint8_t> take(std::size_t bytes);

// Keeps the buffer for a later take on this thread when it is large enough
// and there is room; frees it otherwise (then, or the smallest kept one to
// make room). Never throws.
void give_back(std::vector<std::uint8_t>&& buffer) noexcept;

// The bytes this thread keeps now (for tests).
[[nodiscard]] std::size_t kept_bytes();

}  // namespace vantro_core::image_utils::sample_pool
