#include "core/checksum.hpp"

#include "core/web_content_fingerprint.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using vantro_core::Checksum;
namespace checksum = vantro_core::checksum;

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
    hasher.update(all.subspan(0, 7));
    hasher.update(all.subspan(7, 50'000));
    hasher.update(all.subspan(50'007));
    EXPECT_EQ(hasher.finish(), checksum::checksum_bytes(all));
}

TEST(WebContentFingerprint, TextAndDebugForms) {
    vantro_core::WebContentFingerprint f;
    for (std::uint8_t i = 0; i < 16; ++i) f.bytes[i] = i;
    EXPECT_EQ(f.to_string(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(f.debug_text(), "WebContentFingerprint(00010203-0405-0607-0809-0a0b0c0d0e0f)");
}

}  // namespace
