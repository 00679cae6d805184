/*
 * Converts checksums to and from their base64 text. Both JSON readers fetch a string, pass it to
 * from_base64 and turn its failure into a JSON error, so the rules for a valid text stand in one
 * place.
 */
#include "core/json/checksum.hpp"

#include <algorithm>

namespace vantro_core::checksum {

std::string TextError::message() const { return "invalid base64 checksum: " + decode.message(); }

std::string to_base64(const Checksum& checksum) {
    return codec::base64::encode(checksum.bytes, codec::base64::Alphabet::Standard);
}

[[nodiscard]] std::expected<Checksum, TextError> from_base64(std::string_view text) {
    auto bytes =
        codec::base64::decode_strict(text, codec::base64::Alphabet::Standard, codec::base64::Padding::Canonical);
    if (!bytes) return std::unexpected(TextError{bytes.error()});
    // Must come before the copy, which writes as many bytes as were decoded: 33 would run past the
    // end of the checksum, and 31 would leave its last byte unset by the text. The decoded length
    // goes into the error, since the decoder itself found no fault.
    if (bytes->size() != 32) {
        return std::unexpected(
            TextError{codec::base64::StrictError{codec::base64::StrictError::Kind::InvalidLength}, bytes->size()});
    }
    Checksum out;
    std::copy(bytes->begin(), bytes->end(), out.bytes.begin());
    return out;
}

[[nodiscard]] json::Result<Checksum> read_json(json::strict::Reader& reader) {
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    auto parsed = from_base64(*text);
    if (!parsed) return std::unexpected(json::custom(parsed.error().message()));
    return *parsed;
}

[[nodiscard]] json::Result<Checksum> from_json_value(const nlohmann::json& value) {
    auto text = json::value::read_string(value);
    if (!text) return std::unexpected(text.error());
    auto parsed = from_base64(*text);
    if (!parsed) return std::unexpected(json::custom(parsed.error().message()));
    return *parsed;
}

}  // namespace vantro_core::checksum
