// Decoding of error bodies to text.
//
// The service's error answers are shown in log lines and carried as the text
// of ServerError, so their bytes become UTF-8 text here:
//   1. The encoding is the one that the `charset` label of the Content-Type
//      names, looked up among the labels of the WHATWG Encoding Standard; no
//      label, or one the standard does not define, means UTF-8.
//   2. A byte-order mark at the start overrides that and is removed: EF BB BF
//      UTF-8, FF FE UTF-16LE, FE FF UTF-16BE.
//   3. Malformed input becomes U+FFFD; decoding never fails.
// UTF-8, UTF-16 and the two special encodings ("replacement", x-user-defined)
// are decoded here; the legacy single- and multi-byte encodings through iconv.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantro_core::client {

// The canonical WHATWG name of the encoding a label stands for ("utf-8",
// "latin1" -> "windows-1252", "unicode" -> "UTF-16LE"); labels match without
// regard to ASCII case and surrounding blanks. Nothing for an unknown label.
[[nodiscard]] std::optional<std::string_view> encoding_name_for_label(std::string_view label);

// The body as UTF-8 text by the rules above. `content_type` is the first
// Content-Type header's value, if the answer had one.
std::string decode_error_body(std::optional<std::string_view> content_type, std::span<const std::uint8_t> body);

}  // namespace vantro_core::client
