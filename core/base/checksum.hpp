// Checksum: the 32-byte BLAKE2b digest of a stored copy's bytes (also the type
// of a file key). In SQL a 32-byte BLOB, in JSON standard base64.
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

#include "core/codec/base64.hpp"
#include "core/json/strict.hpp"
#include "core/json/value.hpp"

#include <sodium.h>

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vantro_core {

struct Checksum {
    std::array<std::uint8_t, 32> bytes{};
    friend auto operator<=>(const Checksum&, const Checksum&) = default;
};

namespace checksum {

// BLAKE2b-256 of the bytes.
Checksum checksum_bytes(std::span<const std::uint8_t> data);

// Streams large content through BLAKE2b-256 without holding it all.
class Hasher {
public:
    Hasher();
    void update(std::span<const std::uint8_t> data);
    Checksum finish();

private:
    crypto_generichash_state state_;
};

// BLAKE2b-256 of an open file's bytes from its current position to its end,
// read in chunks of 8192 bytes. Takes over `fd` and closes it in every case.
// A failed read ends the computation with that read's error (an interrupted
// read is retried).
std::expected<Checksum, std::error_code> checksum_file(int fd);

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
std::expected<Checksum, TextError> from_base64(std::string_view text);

// The checksum as a JSON string, read from JSON text (the error has the
// reader's position) or from a parsed value.
json::Result<Checksum> read_json(json::strict::Reader& reader);
json::Result<Checksum> from_json_value(const nlohmann::json& value);

}  // namespace checksum
}  // namespace vantro_core
