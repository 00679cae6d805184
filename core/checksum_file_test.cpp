/*
 * Compares checksum_file with the one-shot checksum of the same bytes, for sizes around the
 * 8192-byte chunk and for a file already advanced. A directory opened as a file provides the read
 * error.
 */
#include "core/checksum_file.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace vantro_core::checksum {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

OwnedFile open_with(const std::filesystem::path& path, const std::vector<std::uint8_t>& content) {
    {
        // The inner block closes the stream, which flushes it, before the file is opened again for
        // reading.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    return OwnedFile(std::fopen(path.c_str(), "rb"));
}

TEST(ChecksumFile, EqualsTheChecksumOfTheBytesAtChunkBoundaries) {
    vantro_test::TempDir dir;
    // Size 8192 fills one chunk exactly and needs a second, empty read to find the end; 8193
    // leaves one byte for the second chunk; the last size, 24581, takes three full chunks and five
    // bytes.
    for (std::size_t size : {0u, 1u, 8191u, 8192u, 8193u, 3u * 8192u + 5u}) {
        auto data = pattern(size);
        auto file = open_with(dir / "f", data);
        ASSERT_TRUE(file);
        auto sum = checksum_file(std::move(file));
        ASSERT_TRUE(sum.has_value()) << size;
        EXPECT_EQ(*sum, checksum_bytes(data)) << size;
    }
}

TEST(ChecksumFile, StartsAtTheCurrentPosition) {
    vantro_test::TempDir dir;
    auto data = pattern(10'000);
    auto file = open_with(dir / "f", data);
    ASSERT_EQ(std::fseek(file.get(), 100, SEEK_SET), 0);
    auto sum = checksum_file(std::move(file));
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(*sum, checksum_bytes(std::span<const std::uint8_t>(data).subspan(100)));
}

TEST(ChecksumFile, ReadErrorIsReturned) {
    vantro_test::TempDir dir;
    // On Linux a directory can be opened for reading, and only the read itself fails, with EISDIR.
    OwnedFile folder(std::fopen(dir.path().c_str(), "rb"));
    ASSERT_TRUE(folder);
    auto sum = checksum_file(std::move(folder));
    ASSERT_FALSE(sum.has_value());
    EXPECT_EQ(sum.error(), std::errc::is_a_directory);
}

}  // namespace
}  // namespace vantro_core::checksum
