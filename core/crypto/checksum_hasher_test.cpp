/*
 * Checks the checksum functions against fixed digests and then against each other. The one-shot
 * result, once pinned by known values, serves as the expected value for the streaming and file
 * tests. The file tests hand over an open descriptor and afterwards probe it to see that it was
 * closed.
 */
#include "core/crypto/checksum_hasher.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <string_view>
#include <vector>

namespace {

using vantro_core::Checksum;
namespace checksum = vantro_core::checksum;

std::span<const std::uint8_t> view_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex(const Checksum& c) {
    std::string out;
    for (auto b : c.bytes) out += fmt::format("{:02x}", b);
    return out;
}

TEST(Checksum, IsBlake2b256) {
    // BLAKE2b-256 of the empty input and of "abc" (published test values).
    EXPECT_EQ(hex(checksum::checksum_bytes({})),
              "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
    EXPECT_EQ(hex(checksum::checksum_bytes(view_of("abc"))),
              "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
}

TEST(Checksum, StreamingEqualsOneShot) {
    std::vector<std::uint8_t> data(100'000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    checksum::Hasher hasher;
    std::span<const std::uint8_t> all(data);
    // The pieces are 7, 50,000 and 49,993 bytes, so their edges do not fall on BLAKE2b's 128-byte
    // blocks and the state has to carry partial blocks between calls.
    hasher.update(all.subspan(0, 7));
    hasher.update(all.subspan(7, 50'000));
    hasher.update(all.subspan(50'007));
    EXPECT_EQ(hasher.finish(), checksum::checksum_bytes(all));
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    // The cast keeps the value modulo 256: byte 20 is 265 - 256 = 9.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return data;
}

int open_with(const vantro_test::TempDir& dir, const std::vector<std::uint8_t>& data) {
    auto path = dir / "content.bin";
    // The stream is a temporary that closes, and so flushes, at the end of this statement, before
    // the file is opened for reading.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return ::open(path.c_str(), O_RDONLY);
}

TEST(ChecksumFile, HashesFromTheCurrentPositionAndClosesTheFile) {
    vantro_test::TempDir dir;
    // No bytes, exactly one 8192-byte chunk, one byte more, and twelve full chunks with 1,696
    // bytes left over.
    for (std::size_t size : {std::size_t{0}, std::size_t{8192}, std::size_t{8193}, std::size_t{100'000}}) {
        auto data = pattern(size);
        int fd = open_with(dir, data);
        ASSERT_GE(fd, 0);
        auto sum = checksum::checksum_file(fd);
        ASSERT_TRUE(sum);
        EXPECT_EQ(*sum, checksum::checksum_bytes(data)) << size;
        // F_GETFD fails with -1 on a descriptor that is no longer open.
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    }
    auto data = pattern(10'000);
    int fd = open_with(dir, data);
    ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
    EXPECT_EQ(checksum::checksum_file(fd), checksum::checksum_bytes(std::span(data).subspan(1000)));
}

TEST(ChecksumFile, ReturnsTheReadErrorAndStillCloses) {
    vantro_test::TempDir dir;
    // A directory can be opened read-only but not read, which gives a dependable read error,
    // EISDIR.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    auto sum = checksum::checksum_file(fd);
    ASSERT_FALSE(sum);
    EXPECT_EQ(sum.error(), std::error_code(EISDIR, std::system_category()));
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
