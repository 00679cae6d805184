// Textual UUID forms of a WebContentFingerprint.
//
// Accepted forms (hexadecimal digits of either case): 32 digits
// ("00112233445566778899aabbccddeeff"), hyphenated 8-4-4-4-12 (36 characters),
// the hyphenated form in braces (38), and the hyphenated form behind the
// lower-case prefix "urn:uuid:" (45). The written form is
// WebContentFingerprint::to_string (hyphenated, lower case).
#pragma once

#include "core/base/web_content_fingerprint.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace vantro_core::codec::uuid {

// The parser's description of why a text is no UUID, such as
// "invalid group count: expected 5, found 3".
struct ParseError {
    std::string description;
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

[[nodiscard]] std::expected<WebContentFingerprint, ParseError> parse(std::string_view text);

}  // namespace vantro_core::codec::uuid
