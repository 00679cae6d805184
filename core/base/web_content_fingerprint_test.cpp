/*
 * Checks both text forms of a fingerprint whose bytes count from 0 to 15, so that a swapped byte,
 * swapped hex digits or a misplaced hyphen would show.
 */
#include "core/base/web_content_fingerprint.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WebContentFingerprint, TextAndDebugForms) {
    vantro_core::WebContentFingerprint f;
    for (std::uint8_t i = 0; i < 16; ++i) f.bytes[i] = i;
    EXPECT_EQ(f.to_string(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(f.debug_text(), "WebContentFingerprint(00010203-0405-0607-0809-0a0b0c0d0e0f)");
}

}  // namespace
