/*
 * Covers the checksum from its digest to its text and file forms. Known digests fix the algorithm,
 * and streaming is held against the one-shot result, which then serves as the reference for the
 * file tests. The text tests share one sample value and check that it survives base64 and JSON,
 * and that near misses are refused with exact messages. The file tests pass open descriptors and
 * check that they end up closed.
 */
#include "core/checksum.hpp"

#include "core/web_content_fingerprint.hpp"
#include "tests/support/test_values.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using vantro_core::Checksum;
namespace checksum = vantro_core::checksum;

// The span points into the string's own storage, so it must not outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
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
    EXPECT_EQ(hex(checksum::checksum_bytes(bytes_of("abc"))),
              "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
}

TEST(Checksum, StreamingEqualsOneShot) {
    std::vector<std::uint8_t> data(100'000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    checksum::Hasher hasher;
    std::span<const std::uint8_t> all(data);
    // The pieces are 7, 50,000 and 49,993 bytes. None is a multiple of BLAKE2b's 128-byte block,
    // so the hasher has to carry partial blocks from one update to the next.
    hasher.update(all.subspan(0, 7));
    hasher.update(all.subspan(7, 50'000));
    hasher.update(all.subspan(50'007));
    EXPECT_EQ(hasher.finish(), checksum::checksum_bytes(all));
}

TEST(WebContentFingerprint, TextAndDebugForms) {
    const auto f = vantro_test::counting<vantro_core::WebContentFingerprint>(0);
    EXPECT_EQ(f.to_string(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(f.debug_text(), "WebContentFingerprint(00010203-0405-0607-0809-0a0b0c0d0e0f)");
}

}  // namespace

#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace {

const Checksum sample_checksum = vantro_test::counting<Checksum>(3, 7);

TEST(ChecksumText, IsPaddedStandardBase64Of44Characters) {
    auto text = checksum::to_base64(sample_checksum);
    // 32 bytes are ten groups of three, giving 40 characters, and two bytes left over, giving
    // three symbols and one "=": 44 in all.
    EXPECT_EQ(text.size(), 44u);
    EXPECT_TRUE(text.ends_with("=") && !text.ends_with("=="));
    EXPECT_EQ(checksum::from_base64(text), sample_checksum);
}

TEST(ChecksumText, RefusesAnythingButTheCanonicalForm) {
    namespace b64 = vantro_core::codec::base64;
    // 31 and 33 bytes also encode to 44 characters, with two "=" and with none, so the length of
    // the text alone cannot tell them from a checksum.
    std::vector<std::uint8_t> short_bytes(31, 1), long_bytes(33, 1);
    auto padded = checksum::to_base64(sample_checksum);
    std::string url = padded;
    // "-" belongs to the URL-safe alphabet; the standard one has "+" in its place.
    url[5] = '-';
    struct Case {
        std::string text;
        std::string message;
        std::size_t decoded_length;
    };
    // decoded_length is nonzero just for the two texts that are valid base64 of the wrong number
    // of bytes. In the last case the 43 symbols carry 258 bits for 256 bits of data, so the final
    // two bits must be zero; "B" has the value 1 and sets one of them.
    const Case cases[] = {
        {padded.substr(0, 43), "invalid base64 checksum: Invalid padding", 0},
        {padded + "=", "invalid base64 checksum: Encoded text cannot have a 6-bit remainder.", 0},
        {url, "invalid base64 checksum: Invalid byte 45, offset 5.", 0},
        {b64::encode(short_bytes, b64::Alphabet::Standard),
         "invalid base64 checksum: Encoded text cannot have a 6-bit remainder.", 31},
        {b64::encode(long_bytes, b64::Alphabet::Standard),
         "invalid base64 checksum: Encoded text cannot have a 6-bit remainder.", 33},
        {padded.substr(0, 42) + "B=", "invalid base64 checksum: Invalid last symbol 66, offset 42.", 0},
    };
    for (const auto& c : cases) {
        auto parsed = checksum::from_base64(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message(), c.message) << c.text;
        EXPECT_EQ(parsed.error().decoded_length, c.decoded_length) << c.text;
    }
}

TEST(ChecksumText, ReadFromJsonTextAndValue) {
    namespace strict = vantro_core::json::strict;
    // Standard base64 has no character that JSON must escape, so adding quotes is enough to make a
    // JSON string.
    auto text = "\"" + checksum::to_base64(sample_checksum) + "\"";
    EXPECT_EQ(strict::parse_text(text, checksum::read_json), sample_checksum);
    EXPECT_EQ(checksum::from_json_value(nlohmann::json::parse(text)), sample_checksum);
    EXPECT_EQ(checksum::from_json_value(nlohmann::json(5)).error().text(),
              "invalid type: integer `5`, expected a string");
    // "AAAA" is valid base64, but of three bytes, and gets the same message as the other wrong
    // lengths.
    EXPECT_EQ(strict::parse_text(std::string_view("\"AAAA\""), checksum::read_json).error().text(),
              "invalid base64 checksum: Encoded text cannot have a 6-bit remainder.");
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return data;
}

int open_with(const vantro_test::TempDir& dir, const std::vector<std::uint8_t>& data) {
    auto path = dir / "content.bin";
    // The temporary stream is destroyed at the end of this statement, so the content is written
    // out before the file is opened below. Opening it for output also truncates what an earlier
    // round left.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return ::open(path.c_str(), O_RDONLY);
}

TEST(ChecksumFile, HashesFromTheCurrentPositionAndClosesTheFile) {
    vantro_test::TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{8192}, std::size_t{8193}, std::size_t{100'000}}) {
        auto data = pattern(size);
        int fd = open_with(dir, data);
        ASSERT_GE(fd, 0);
        auto sum = checksum::checksum_file(fd);
        ASSERT_TRUE(sum);
        EXPECT_EQ(*sum, checksum::checksum_bytes(data)) << size;
        // fcntl fails on a descriptor that is no longer open. This holds only while nothing else
        // has opened a file since, as the number could be reused.
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    }
    auto data = pattern(10'000);
    int fd = open_with(dir, data);
    ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
    EXPECT_EQ(checksum::checksum_file(fd), checksum::checksum_bytes(std::span(data).subspan(1000)));
}

TEST(ChecksumFile, ReturnsTheReadErrorAndStillCloses) {
    vantro_test::TempDir dir;
    // O_DIRECTORY makes the open itself fail for anything but a directory, so the error checked
    // below comes from reading.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    auto sum = checksum::checksum_file(fd);
    ASSERT_FALSE(sum);
    EXPECT_EQ(sum.error(), std::error_code(EISDIR, std::system_category()));
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
