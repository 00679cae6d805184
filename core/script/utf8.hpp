// UTF-8 helpers of the script engine and of the code that hands it text.
//
// Script strings are always valid UTF-8: the source is checked before it is
// read, host texts pass through `to_valid_lossy`, and every string operation
// cuts at character boundaries. The decoder below still copes with invalid
// bytes (each one reads as U+FFFD), so no operation can misbehave on them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantro_core::script::utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;

bool is_valid(std::string_view text);

// The text with every invalid sequence (each maximal invalid part) replaced
// by U+FFFD.
std::string to_valid_lossy(std::string_view text);

struct Decoded {
    char32_t code_point;
    std::size_t length;  // bytes read, at least 1
    bool valid;
};

// Decodes the character that starts at `at` (which must be below text.size()).
// An invalid sequence reads as U+FFFD of the length of its invalid part.
Decoded decode(std::string_view text, std::size_t at);

void append(std::string& out, char32_t code_point);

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
