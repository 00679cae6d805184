// Compact JSON text, as every writer of the program produces it.
//
// No whitespace between tokens. Strings escape only what JSON requires: '"',
// '\\', the short escapes \b \f \n \r \t, and every other control character
// below 0x20 as \u00xx (lower-case hex); everything else is written as its
// UTF-8 bytes. Integers in decimal. A floating-point number is written in the
// shortest form that reads back as the same 64-bit value: "1.0", "0.1",
// "52.520008", "1e21", "1.5e-7" (plain notation for magnitudes from 1e-5 up
// to below 1e16, else exponent notation without "+" or leading zeros); a
// number that is not finite is written as null.
//
// Key order: a nlohmann::ordered_json object keeps insertion (declaration)
// order; a nlohmann::json object is written in ascending byte order of its
// keys.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantro_core::json {

std::string to_text(const nlohmann::json& value);
std::string to_text(const nlohmann::ordered_json& value);

// Appends the quoted, escaped string.
void append_string(std::string& out, std::string_view text);

// The shortest round-trip text of a finite number ("NaN", "inf", "-inf"
// otherwise), in the form described above.
std::string format_f64(double value);

}  // namespace vantro_core::json
