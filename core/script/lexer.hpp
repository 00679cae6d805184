// The lexer of the script language: source text to tokens.
//
// The source must be valid UTF-8. Tokens: decimal and hexadecimal integers
// (digits may be grouped with `_`), double-quoted strings with the escapes
// \\ \" \' \n \r \t \0 \xHH (up to 7F) \uHHHH \u{H...}, identifiers,
// keywords, and punctuation. `//` comments run to the end of the line,
// `/* */` comments may nest. Positions count characters, from 1.
#pragma once

#include "core/script/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::script {

enum class Tok : std::uint8_t {
    End, Int, String, Ident,
    Fn, Let, Const, If, Else, While, Loop, For, In, Break, Continue, Return, Throw, True, False,
    LParen, RParen, LBrace, RBrace, LBracket, RBracket, MapOpen, Comma, Semicolon, Colon,
    Dot, DotDot, DotDotEq,
    Plus, Minus, Star, Slash, Percent, Bang,
    Assign, PlusAssign, MinusAssign, StarAssign, SlashAssign, PercentAssign,
    Eq, Ne, Lt, Le, Gt, Ge, AndAnd, OrOr,
};

// How a token is written, for error texts ("'}'", "end of script").
std::string describe(Tok kind);

struct Token {
    Tok kind = Tok::End;
    std::uint32_t line = 0;
    std::uint32_t position = 0;
    std::string text;             // identifier name, or the string's decoded content
    std::int64_t int_value = 0;
};

// The tokens of the source, ending with one Tok::End; or the first lexical
// error. String literals longer than `max_string_bytes` are refused.
[[nodiscard]] std::expected<std::vector<Token>, Error> tokenize(std::string_view source, std::size_t max_string_bytes);

}  // namespace vantro_core::script
