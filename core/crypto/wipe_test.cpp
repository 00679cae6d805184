#include "core/crypto/wipe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace wipe_test {
namespace {

using vantro_core::crypto::wipe;
using vantro_core::crypto::WipeOnExit;

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

TEST(Wipe, AGuardWipesItsBufferWhenTheScopeEndsAndNotBefore) {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(0xa5);
    {
        WipeOnExit guard(secret);
        EXPECT_FALSE(all_zero(secret)) << "wiped while still in use";
    }
    EXPECT_TRUE(all_zero(secret));

    // Also when the scope is left by an early return.
    secret.fill(0x5a);
    auto use_then_fail = [&]() -> bool {
        WipeOnExit guard(secret);
        if (secret[0] == 0x5a) return false;
        return true;
    };
    EXPECT_FALSE(use_then_fail());
    EXPECT_TRUE(all_zero(secret));
}

TEST(Wipe, AStringIsEmptiedAndKeepsItsStorage) {
    // Long enough to live outside the string object.
    std::string token(100, 'k');
    token.resize(10);  // the tail still holds 'k's in the spare capacity
    const auto capacity = token.capacity();
    const char* storage = token.data();
    {
        WipeOnExit guard(token);
    }
    EXPECT_TRUE(token.empty());
    // The same storage, not a fresh one: what it held was overwritten in place.
    EXPECT_EQ(token.capacity(), capacity);
    EXPECT_EQ(token.data(), storage);
    EXPECT_TRUE(std::ranges::all_of(std::string_view(storage, capacity), [](char c) { return c == '\0'; }));
}

TEST(Wipe, EmptyBuffersAreFine) {
    std::string none;
    wipe(none);
    EXPECT_TRUE(none.empty());
    wipe(std::span<std::uint8_t>{});
}

}  // namespace
}  // namespace wipe_test
