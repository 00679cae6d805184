// UTF-8 helpers of the script engine and of the code that hands it text.
//
// Script strings are always valid UTF-8: the source is checked before it is
// read, host texts pass through `to_valid_lossy`, and every string operation
// cuts at character boundaries. The decoder still copes with invalid bytes
// (each maximal invalid part reads as one U+FFFD), so no operation can
// misbehave on them.
#pragma once

#include "core/text/utf8.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace vantro_core::script::utf8 {

// Validity, lossy repair (one U+FFFD per maximal invalid part), reading one
// character and writing one: the program's shared UTF-8 rules.
using text::utf8::append;
using text::utf8::decode;
using text::utf8::Decoded;
using text::utf8::is_valid;
using text::utf8::replacement_character;
using text::utf8::to_valid_lossy;

// Characters, not bytes.
std::size_t count_characters(std::string_view text);

// Byte offset of the character with this index, or text.size() when the
// text has no more characters than that.
std::size_t byte_offset_of_character(std::string_view text, std::size_t index);

// Unicode White_Space.
bool is_white_space(char32_t code_point);
std::string_view trim(std::string_view text);

// Case mapping of the letters of the Latin, Greek and Cyrillic alphabets of
// Europe (ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic); every
// other character maps to itself.
char32_t to_lower(char32_t code_point);
char32_t to_upper(char32_t code_point);

}  // namespace vantro_core::script::utf8
