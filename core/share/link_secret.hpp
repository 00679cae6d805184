// The text form of the invitation secret that a share link carries after
// "/i#": URL-safe base64 ("-" and "_") with "=" padding.
//
// Reading accepts the padded form and, failing that, the form without any
// "="; the unused low bits of the last character must be zero. A text with
// "+" or "/" fails both. Pure functions: any thread.
#pragma once

#include "core/codec/base64.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vantro_core::share {

std::string encode_base64_url(std::span<const std::uint8_t> bytes);

// The bytes, or the decoder's error of the unpadded attempt (its message()
// gives the text, such as "Invalid byte 43, offset 0.").
[[nodiscard]] std::expected<codec::base64::Bytes, codec::base64::StrictError> decode_base64_url(std::string_view text);

}  // namespace vantro_core::share
