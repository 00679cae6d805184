/*
 * Turns script source into tokens in two passes. tokenize first decodes the whole text to confirm
 * that it is UTF-8, then hands it to a Lexer, which alternates between skipping blanks and
 * comments and reading one token until the input ends. The lexer's byte offset, line and character
 * position move together through advance(), and a token's place is noted before its bytes are
 * consumed. The first error ends the work and is returned in place of the tokens. describe is
 * separate from this flow and puts token kinds into words for messages.
 */
#include "core/script/lexer.hpp"

#include "core/script/utf8.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace vantro_core::script {

// The quotes are part of the returned text, so a message inserts it as it stands. The switch has
// no default, which lets a compiler warn when a new Tok has no text here.
std::string describe(Tok kind) {
    switch (kind) {
        case Tok::End: return "end of script";
        case Tok::Int: return "integer";
        case Tok::String: return "string";
        case Tok::Ident: return "name";
        case Tok::Fn: return "'fn'";
        case Tok::Let: return "'let'";
        case Tok::Const: return "'const'";
        case Tok::If: return "'if'";
        case Tok::Else: return "'else'";
        case Tok::While: return "'while'";
        case Tok::Loop: return "'loop'";
        case Tok::For: return "'for'";
        case Tok::In: return "'in'";
        case Tok::Break: return "'break'";
        case Tok::Continue: return "'continue'";
        case Tok::Return: return "'return'";
        case Tok::Throw: return "'throw'";
        case Tok::True: return "'true'";
        case Tok::False: return "'false'";
        case Tok::LParen: return "'('";
        case Tok::RParen: return "')'";
        case Tok::LBrace: return "'{'";
        case Tok::RBrace: return "'}'";
        case Tok::LBracket: return "'['";
        case Tok::RBracket: return "']'";
        case Tok::MapOpen: return "'#{'";
        case Tok::Comma: return "','";
        case Tok::Semicolon: return "';'";
        case Tok::Colon: return "':'";
        case Tok::Dot: return "'.'";
        case Tok::DotDot: return "'..'";
        case Tok::DotDotEq: return "'..='";
        case Tok::Plus: return "'+'";
        case Tok::Minus: return "'-'";
        case Tok::Star: return "'*'";
        case Tok::Slash: return "'/'";
        case Tok::Percent: return "'%'";
        case Tok::Bang: return "'!'";
        case Tok::Assign: return "'='";
        case Tok::PlusAssign: return "'+='";
        case Tok::MinusAssign: return "'-='";
        case Tok::StarAssign: return "'*='";
        case Tok::SlashAssign: return "'/='";
        case Tok::PercentAssign: return "'%='";
        case Tok::Eq: return "'=='";
        case Tok::Ne: return "'!='";
        case Tok::Lt: return "'<'";
        case Tok::Le: return "'<='";
        case Tok::Gt: return "'>'";
        case Tok::Ge: return "'>='";
        case Tok::AndAnd: return "'&&'";
        case Tok::OrOr: return "'||'";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

namespace {

// Searched from end to end for each word read. The element count is part of the type, so a new
// keyword needs the 15 raised as well. Matching is exact and case-sensitive: `If` and `iffy` stay
// identifiers.
constexpr std::array<std::pair<std::string_view, Tok>, 15> keywords{{
    {"fn", Tok::Fn}, {"let", Tok::Let}, {"const", Tok::Const}, {"if", Tok::If},
    {"else", Tok::Else}, {"while", Tok::While}, {"loop", Tok::Loop}, {"for", Tok::For},
    {"in", Tok::In}, {"break", Tok::Break}, {"continue", Tok::Continue},
    {"return", Tok::Return}, {"throw", Tok::Throw}, {"true", Tok::True}, {"false", Tok::False},
}};

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// ASCII letters and the underscore only. A name cannot contain accented or other non-ASCII
// letters; their bytes end the word and are then refused by read_token.
constexpr bool is_ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }
// Gives -1 for anything that is not a hexadecimal digit, including the '\0' that peek() returns
// past the end, so callers need no separate end check.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one source once: the cursor is not reset, so a second run() would start at the end. It
// keeps a view, so the source must outlive it, but the tokens own their text and do not refer back
// to the source.
class Lexer {
public:
    Lexer(std::string_view source, std::size_t max_string_bytes)
        : src_(source), max_string_bytes_(max_string_bytes) {}

    // The result has at least one token, since the End token is added even for an empty script.
    // That token carries the place just past the last character, which gives errors about missing
    // input somewhere to point.
    [[nodiscard]] std::expected<std::vector<Token>, Error> run() {
        std::vector<Token> tokens;
        for (;;) {
            if (auto skipped = skip_space_and_comments(); !skipped) {
                return std::unexpected(std::move(skipped.error()));
            }
            Token token;
            // Taken after the blanks are skipped and before the token is read, so it names the
            // token's first character. error_at relies on this.
            token.line = line_;
            token.position = position_;
            if (at_ >= src_.size()) {
                token.kind = Tok::End;
                tokens.push_back(std::move(token));
                return tokens;
            }
            if (auto read = read_token(token); !read) return std::unexpected(std::move(read.error()));
            tokens.push_back(std::move(token));
        }
    }

private:
    char peek(std::size_t ahead = 0) const {
        // A NUL byte in the source looks the same as the end here. Loops that must tell the two
        // apart ask more() as well.
        return at_ + ahead < src_.size() ? src_[at_ + ahead] : '\0';
    }
    bool more(std::size_t ahead = 0) const { return at_ + ahead < src_.size(); }

    // Moves over one byte, keeping line and position (a character counts at
    // its first byte).
    void advance() {
        // Does not check for the end: callers make sure that a byte is left.
        const char c = src_[at_++];
        if (c == '\n') {
            ++line_;
            position_ = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. For é, the
            // bytes C3 A9, C3 masks to C0 and adds one, while A9 masks to 80 and adds nothing.
            ++position_;
        }
    }

    Error error_here(std::string message) const {
        return Error{ErrorKind::Syntax, std::move(message), line_, position_};
    }
    Error error_at(const Token& token, std::string message) const {
        return Error{ErrorKind::Syntax, std::move(message), token.line, token.position};
    }

    [[nodiscard]] std::expected<void, Error> skip_space_and_comments() {
        while (more()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                advance();
            } else if (c == '/' && peek(1) == '/') {
                while (more() && peek() != '\n') advance();
            } else if (c == '/' && peek(1) == '*') {
                // Kept so that an unterminated comment is reported where it opens and not at the
                // end of the script.
                const std::uint32_t line = line_;
                const std::uint32_t position = position_;
                std::size_t depth = 0;
                do {
                    if (!more()) {
                        return std::unexpected(
                            Error{ErrorKind::Syntax, "Unterminated block comment", line, position});
                    }
                    if (peek() == '/' && peek(1) == '*') {
                        ++depth;
                        advance();
                        advance();
                    } else if (peek() == '*' && peek(1) == '/') {
                        --depth;
                        advance();
                        advance();
                    } else {
                        advance();
                    }
                } while (depth > 0);
            } else {
                // Also taken for a lone '/', which is left for read_token to read as an operator.
                break;
            }
        }
        return {};
    }

    // Expects at least one byte to be left and the cursor to be on the token's first byte. The
    // first character alone chooses between number, word, string and punctuation.
    [[nodiscard]] std::expected<void, Error> read_token(Token& token) {
        const char c = peek();
        if (is_digit(c)) return read_number(token);
        if (is_ident_start(c)) {
            const std::size_t begin = at_;
            while (more() && is_ident_char(peek())) advance();
            const std::string_view word = src_.substr(begin, at_ - begin);
            token.kind = Tok::Ident;
            for (const auto& [keyword, kind] : keywords) {
                if (word == keyword) token.kind = kind;
            }
            // Keywords leave the text empty; their kind says it all.
            if (token.kind == Tok::Ident) token.text = std::string(word);
            return {};
        }
        if (c == '"') return read_string(token);

        struct Punct {
            std::string_view text;
            Tok kind;
        };
        // Longest first.
        static constexpr Punct puncts[] = {
            {"..=", Tok::DotDotEq}, {"..", Tok::DotDot}, {"#{", Tok::MapOpen},
            {"+=", Tok::PlusAssign}, {"-=", Tok::MinusAssign}, {"*=", Tok::StarAssign},
            {"/=", Tok::SlashAssign}, {"%=", Tok::PercentAssign}, {"==", Tok::Eq},
            {"!=", Tok::Ne}, {"<=", Tok::Le}, {">=", Tok::Ge}, {"&&", Tok::AndAnd},
            {"||", Tok::OrOr}, {"(", Tok::LParen}, {")", Tok::RParen}, {"{", Tok::LBrace},
            {"}", Tok::RBrace}, {"[", Tok::LBracket}, {"]", Tok::RBracket}, {",", Tok::Comma},
            {";", Tok::Semicolon}, {":", Tok::Colon}, {".", Tok::Dot}, {"+", Tok::Plus},
            {"-", Tok::Minus}, {"*", Tok::Star}, {"/", Tok::Slash}, {"%", Tok::Percent},
            {"!", Tok::Bang}, {"=", Tok::Assign}, {"<", Tok::Lt}, {">", Tok::Gt},
        };
        for (const Punct& p : puncts) {
            // substr shortens the piece near the end of the source, so a longer mark fails to
            // match there without reading past the end. With `0..=9` the order of the table yields
            // `..=` before `..` or `.` is tried.
            if (src_.substr(at_, p.text.size()) == p.text) {
                for (std::size_t i = 0; i < p.text.size(); ++i) advance();
                token.kind = p.kind;
                return {};
            }
        }
        // A lone '&', '|' or '#' ends up here too. The whole character is decoded, so that the
        // message shows it and not just its first byte.
        const utf8::Decoded d = utf8::decode(src_, at_);
        std::string shown;
        utf8::append(shown, d.code_point);
        // Control characters would be invisible in the message, so byte 07 is shown as U+0007.
        if (d.code_point < 0x20 || d.code_point == 0x7F) shown = fmt::format("U+{:04X}", static_cast<std::uint32_t>(d.code_point));
        return std::unexpected(error_here(fmt::format("Unexpected character '{}'", shown)));
    }

    // Reads on to the end of the digits even when the value is too large, so that a malformed
    // number is reported as such first. A leading zero has no special meaning: `010` is ten.
    [[nodiscard]] std::expected<void, Error> read_number(Token& token) {
        token.kind = Tok::Int;
        std::uint64_t value = 0;
        int base = 10;
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
            base = 16;
            advance();
            advance();
        }
        // Needed because `0x` and `0x_` get through the loop without a single digit.
        bool any_digit = false;
        bool too_large = false;
        while (more()) {
            const char c = peek();
            if (c == '_') {
                advance();
                continue;
            }
            const int digit = base == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
            if (digit < 0) break;
            any_digit = true;
            // Tests value * base + digit <= INT64_MAX without computing the product, which could
            // overflow. With value 922337203685477580 in base 10, the digit 7 gives the limit
            // 922337203685477580 and passes; the digit 8 gives 922337203685477579 and is too
            // large.
            if (value > (static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(digit)) /
                            static_cast<std::uint64_t>(base)) {
                too_large = true;
            } else {
                value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
            }
            advance();
        }
        if (!any_digit) return std::unexpected(error_at(token, "Invalid number"));
        // Asks for a digit after the dot, so `1.5` is refused while the range `1..5` and a method
        // call such as `1.f()` go on as separate tokens.
        if (peek() == '.' && is_digit(peek(1))) {
            return std::unexpected(error_at(token, "Numbers with a fraction are not supported"));
        }
        // Refuses `12ab` here; otherwise it would split into a number and a name.
        if (more() && is_ident_char(peek())) return std::unexpected(error_at(token, "Invalid number"));
        if (too_large) return std::unexpected(error_at(token, "Integer too large for a i64"));
        token.int_value = static_cast<std::int64_t>(value);
        return {};
    }

    // Decodes the escapes as it goes, so the token holds the final content without its quotes. A
    // string must close on the line it opens on, and a missing quote is reported at the opening
    // one.
    [[nodiscard]] std::expected<void, Error> read_string(Token& token) {
        token.kind = Tok::String;
        advance();  // the opening quote
        std::string& out = token.text;
        for (;;) {
            if (!more() || peek() == '\n') return std::unexpected(error_at(token, "Unterminated string"));
            const char c = peek();
            if (c == '"') {
                advance();
                break;
            }
            if (c != '\\') {
                // Copied byte by byte; a multi-byte character arrives whole over several rounds.
                out.push_back(c);
                advance();
            } else {
                // The place of the backslash, so that a bad escape is reported there and not at
                // the start of the string.
                const std::uint32_t line = line_;
                const std::uint32_t position = position_;
                advance();
                if (!more()) return std::unexpected(error_at(token, "Unterminated string"));
                const char e = peek();
                advance();
                switch (e) {
                    case '\\': out.push_back('\\'); break;
                    case '"': out.push_back('"'); break;
                    case '\'': out.push_back('\''); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    case '0': out.push_back('\0'); break;
                    case 'x': {
                        const int hi = hex_value(peek());
                        // The second digit is looked at only if the first is valid. The cap of 7
                        // on the first digit keeps the result to one ASCII byte, which is valid
                        // UTF-8 by itself: `\x41` gives 4 * 16 + 1 = 65, 'A'.
                        const int lo = hi < 0 ? -1 : hex_value(peek(1));
                        if (lo < 0 || hi > 7) {
                            return std::unexpected(Error{ErrorKind::Syntax,
                                "Invalid escape: \\x needs two hexadecimal digits up to 7F",
                                line, position});
                        }
                        advance();
                        advance();
                        out.push_back(static_cast<char>(hi * 16 + lo));
                        break;
                    }
                    case 'u': {
                        std::uint32_t cp = 0;
                        std::size_t digits = 0;
                        const bool braced = peek() == '{';
                        if (braced) advance();
                        // At most six digits are taken, so cp stays within 0xFFFFFF and cannot
                        // overflow.
                        const std::size_t max_digits = braced ? 6 : 4;
                        while (digits < max_digits && hex_value(peek()) >= 0) {
                            cp = cp * 16 + static_cast<std::uint32_t>(hex_value(peek()));
                            advance();
                            ++digits;
                        }
                        bool ok = braced ? (digits > 0 && peek() == '}') : digits == 4;
                        if (braced && ok) advance();
                        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
                        if (!ok) {
                            return std::unexpected(Error{ErrorKind::Syntax,
                                "Invalid escape: \\u needs four hexadecimal digits or {...} naming a character",
                                line, position});
                        }
                        utf8::append(out, cp);
                        break;
                    }
                    default:
                        return std::unexpected(Error{ErrorKind::Syntax,
                            "Invalid escape in string", line, position});
                }
            }
            // Counts decoded bytes, not source characters, and runs after each addition, so an
            // overlong literal stops early. A content of exactly the limit is accepted.
            if (out.size() > max_string_bytes_) {
                return std::unexpected(error_at(token,
                    fmt::format("String literal longer than {} bytes", max_string_bytes_)));
            }
        }
        return {};
    }

    std::string_view src_;
    std::size_t max_string_bytes_;
    std::size_t at_ = 0;
    std::uint32_t line_ = 1;
    std::uint32_t position_ = 1;
};

}  // namespace

[[nodiscard]] std::expected<std::vector<Token>, Error> tokenize(std::string_view source, std::size_t max_string_bytes) {
    // Find the first invalid byte, to name its place.
    std::uint32_t line = 1;
    std::uint32_t position = 1;
    // Steps by whole characters and counts lines as advance() does, so both passes name places
    // alike. As this pass covers the full text first, an invalid byte is reported even when a
    // syntax error comes before it.
    for (std::size_t i = 0; i < source.size();) {
        const utf8::Decoded d = utf8::decode(source, i);
        if (!d.valid) {
            return std::unexpected(Error{ErrorKind::Syntax, "The script is not valid UTF-8", line, position});
        }
        if (source[i] == '\n') {
            ++line;
            position = 1;
        } else {
            ++position;
        }
        i += d.length;
    }
    return Lexer(source, max_string_bytes).run();
}

}  // namespace vantro_core::script
