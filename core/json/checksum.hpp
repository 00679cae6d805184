// The text and JSON forms of a Checksum (core/base/checksum.hpp).
//
// JSON form: one string of the 32 bytes in standard base64 (RFC 4648, "+" and
// "/") with "=" padding: always 44 characters, 43 digits and one "=". The
// reader requires exactly that: canonical padding, zero unused bits, 32
// decoded bytes; its error text is "invalid base64 checksum: {}" with the
// decoder's message ("Invalid byte {}, offset {}.", "Encoded text cannot have
// a 6-bit remainder.", "Invalid last symbol {}, offset {}.", "Invalid
// padding"); a text that decodes to another length than 32 bytes gives the
// length message "Encoded text cannot have a 6-bit remainder.", and the error
// value carries the decoded length.
#pragma once

#include "core/base/checksum.hpp"
#include "core/codec/base64.hpp"
#include "core/json/strict.hpp"
#include "core/json/value.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vantro_core::checksum {

// Why a text is not the JSON form of a checksum.
struct TextError {
    codec::base64::StrictError decode;   // the decoder's error (InvalidLength for a wrong decoded length)
    std::size_t decoded_length = 0;      // set when the text decoded, to other than 32 bytes
    // "invalid base64 checksum: {decoder's message}"
    std::string message() const;
    friend bool operator==(const TextError&, const TextError&) = default;
};

// The 44-character JSON text form.
std::string to_base64(const Checksum& checksum);
[[nodiscard]] std::expected<Checksum, TextError> from_base64(std::string_view text);

// The checksum as a JSON string, read from JSON text (the error has the
// reader's position) or from a parsed value.
[[nodiscard]] json::Result<Checksum> read_json(json::strict::Reader& reader);
[[nodiscard]] json::Result<Checksum> from_json_value(const nlohmann::json& value);

}  // namespace vantro_core::checksum
