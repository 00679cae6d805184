/*
 * Reads JSON text straight into typed values with one forward-moving cursor, building no tree. A
 * read skips whitespace, decides by the next character and consumes one value; a value of the
 * wrong type is itself parsed so that the error can name it. Containers share a depth budget and
 * hand their members to callbacks or field tables, and errors without a position get one as they
 * pass outwards. After a failure the cursor stays where it stopped, so the reader is not fit for
 * another attempt. The caller ends with finish, which refuses leftover text.
 */
#include "core/json/strict.hpp"

#include "core/codec/rfc3339.hpp"
#include "core/codec/uuid.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace vantro_core::json::strict {

namespace {

// The end of the text has four messages, chosen by what was being read when it ran out: a list, an
// object, a string or a value.
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

// These four are the whitespace that JSON allows. std::isspace would also take vertical tab and
// form feed, and it depends on the locale.
bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything that is not a hexadecimal digit, so a caller must test the sign before
// using the result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// With positions off, errors carry their message alone and the scan that counts lines is not run.
Reader::Reader(std::string_view text, Positions positions) : text_(text), positions_(positions == Positions::On) {}

// The end of the text is an empty optional rather than a zero character, so a NUL byte in the
// input stays distinguishable here.
std::optional<char> Reader::peek() const {
    if (index_ >= text_.size()) return std::nullopt;
    return text_[index_];
}

std::optional<char> Reader::peek_whitespace() {
    while (index_ < text_.size() && is_whitespace(text_[index_])) ++index_;
    return peek();
}

namespace {
Error at(std::string_view text, std::size_t index, std::string message) {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < index && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return Error{std::move(message), line, column};
}
}  // namespace

// Points at the last consumed byte, for errors found after a character was taken.
Error Reader::error(std::string message) const {
    if (!positions_) return Error{std::move(message)};
    return at(text_, index_, std::move(message));
}

// Points at the character under the cursor, which was looked at but not consumed. With the cursor
// on the `x` of `[x`, this reports column 2 where error would report column 1. The clamp keeps the
// index inside the text when there is no such character.
Error Reader::peek_error(std::string message) const {
    if (!positions_) return Error{std::move(message)};
    return at(text_, std::min(text_.size(), index_ + 1), std::move(message));
}

// A position that is already there is kept, because it was set where the problem was found and the
// cursor may have moved since. Calling this again on the way out is therefore harmless.
Error Reader::fix(Error e) const {
    if (!positions_ || e.has_position()) return e;
    return at(text_, index_, std::move(e.message));
}

// The caller has consumed the word's first letter and passes the rest. `nul` ends in the
// end-of-text message, `nulx` in the identifier one. What follows a complete word is not examined:
// in `nullx` the `x` is left for the next read.
Result<void> Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (index_ >= text_.size()) return std::unexpected(error(std::string(eof_value)));
        char next = text_[index_++];
        if (next != expected) return std::unexpected(error(std::string(expected_ident)));
    }
    return {};
}

// Integer part of a number whose sign (if any) was consumed.
Result<Reader::Number> Reader::parse_integer(bool positive) {
    // `start` lies after the sign, so the slice later given to strtod is unsigned and the sign is
    // applied once, at the end.
    std::size_t start = index_;
    if (index_ >= text_.size()) return std::unexpected(error(std::string(eof_value)));
    char next = text_[index_++];
    if (next == '0') {
        // A leading zero must be the whole integer part: `0.5` goes on, `01` is refused.
        if (auto p = peek(); p && is_digit(*p)) return std::unexpected(peek_error(std::string(invalid_number)));
        return parse_number_tail(start, positive, 0, false);
    }
    if (next < '1' || next > '9') return std::unexpected(error(std::string(invalid_number)));
    std::uint64_t significand = static_cast<std::uint64_t>(next - '0');
    while (true) {
        auto p = peek();
        if (!p || !is_digit(*p)) return parse_number_tail(start, positive, significand, false);
        auto digit = static_cast<std::uint64_t>(*p - '0');
        // Tests before multiplying, so the product cannot wrap. At 1844674407370955161 a next
        // digit of 5 passes and gives the 64-bit maximum, 18446744073709551615, while a 6 makes
        // the right side one smaller and sends the number to the floating-point path.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            // Too large for 64 bits: the rest is read as a floating-point number.
            while (auto q = peek()) {
                if (!is_digit(*q)) break;
                ++index_;
            }
            // The significand passed is a placeholder: a forced float is converted from the text,
            // not from the digits summed so far.
            return parse_number_tail(start, positive, 0, true);
        }
        ++index_;
        significand = significand * 10 + digit;
    }
}

// Fraction and exponent after the integer digits (from `start`, after the sign).
Result<Reader::Number> Reader::parse_number_tail(std::size_t start, bool positive, std::uint64_t significand,
                                                 bool force_float) {
    // A fraction or an exponent turns the number into a float even if its value is whole, so `1.0`
    // and `1e3` are floats.
    bool is_float = force_float;
    if (auto p = peek(); p && *p == '.') {
        ++index_;
        bool any = false;
        while (auto q = peek()) {
            if (!is_digit(*q)) break;
            ++index_;
            any = true;
        }
        // A point needs at least one digit after it. `1.` at the end of the text reports the end,
        // `1.x` an invalid number.
        if (!any) {
            if (peek()) return std::unexpected(peek_error(std::string(invalid_number)));
            return std::unexpected(peek_error(std::string(eof_value)));
        }
        is_float = true;
    }
    if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
        ++index_;
        if (auto q = peek(); q && (*q == '+' || *q == '-')) ++index_;
        if (index_ >= text_.size()) return std::unexpected(error(std::string(eof_value)));
        char first = text_[index_++];
        if (!is_digit(first)) return std::unexpected(error(std::string(invalid_number)));
        while (auto q = peek()) {
            if (!is_digit(*q)) break;
            ++index_;
        }
        is_float = true;
    }
    Number n{};
    if (is_float) {
        // strtod needs a terminating zero, which a slice of the text does not have, hence the
        // copy.
        std::string digits(text_.substr(start, index_ - start));
        double value = std::strtod(digits.c_str(), nullptr);
        // A number too large for a double, such as `1e400`, is an error. One too small, such as
        // `1e-400`, passes, since nothing but infinity is tested.
        if (std::isinf(value)) return std::unexpected(error(std::string(number_out_of_range)));
        n.kind = Number::Kind::Float;
        n.f = positive ? value : -value;
        return n;
    }
    if (positive) {
        n.kind = Number::Kind::Unsigned;
        n.u = significand;
    } else if (significand == 0 || significand > std::uint64_t{1} << 63) {
        n.kind = Number::Kind::Float;
        n.f = -static_cast<double>(significand);
    } else {
        n.kind = Number::Kind::Signed;
        // Negating in unsigned arithmetic keeps the limit free of overflow: for 2^63 the
        // subtraction gives 2^63 again, which converts to the smallest 64-bit integer.
        n.i = static_cast<std::int64_t>(0 - significand);
    }
    return n;
}

// Follows the same grammar as parse_integer but computes nothing, so no range applies and `1e400`
// is skipped without complaint. The sign, if there was one, has been consumed by skip_value.
Result<void> Reader::ignore_integer() {
    // A zero character stands in for the end of the text. It is no digit, so it falls through to
    // the invalid number error.
    char first = index_ < text_.size() ? text_[index_++] : '\0';
    if (first == '0') {
        if (auto p = peek(); p && is_digit(*p)) return std::unexpected(peek_error(std::string(invalid_number)));
    } else if (first >= '1' && first <= '9') {
        while (auto p = peek()) {
            if (!is_digit(*p)) break;
            ++index_;
        }
    } else {
        return std::unexpected(error(std::string(invalid_number)));
    }
    if (auto p = peek(); p && *p == '.') {
        ++index_;
        bool any = false;
        while (auto q = peek()) {
            if (!is_digit(*q)) break;
            ++index_;
            any = true;
        }
        if (!any) return std::unexpected(peek_error(std::string(invalid_number)));
    }
    if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
        ++index_;
        if (auto q = peek(); q && (*q == '+' || *q == '-')) ++index_;
        char digit = index_ < text_.size() ? text_[index_++] : '\0';
        if (!is_digit(digit)) return std::unexpected(error(std::string(invalid_number)));
        while (auto q = peek()) {
            if (!is_digit(*q)) break;
            ++index_;
        }
    }
    return {};
}

Result<std::uint16_t> Reader::decode_hex_escape() {
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        return std::unexpected(error(std::string(eof_string)));
    }
    int value = 0;
    // A bad digit is noted and the loop goes on, so the four characters are consumed before the
    // error is made and its position lies after the group. For `00e9` the value runs 0, 0, 14,
    // 233.
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        int d = hex_digit(text_[index_ + static_cast<std::size_t>(k)]);
        if (d < 0) ok = false;
        value = value * 16 + (d < 0 ? 0 : d);
    }
    index_ += 4;
    if (!ok) return std::unexpected(error(std::string(invalid_escape)));
    return static_cast<std::uint16_t>(value);
}

// The body of a string whose opening quote was consumed.
Result<std::string> Reader::parse_str() {
    // `start` marks the beginning of a run not yet copied. Plain characters are appended a run at
    // a time, when a quote or an escape ends it, instead of one by one.
    std::string out;
    std::size_t start = index_;
    while (true) {
        while (index_ < text_.size()) {
            // The unsigned cast matters: where char is signed, bytes from 0x80 up would be
            // negative, compare below 0x20 and pass for control characters.
            auto c = static_cast<unsigned char>(text_[index_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++index_;
        }
        if (index_ >= text_.size()) return std::unexpected(error(std::string(eof_string)));
        char c = text_[index_];
        if (c == '"') {
            out.append(text_.substr(start, index_ - start));
            ++index_;
            // The check is made once, on the finished string, after the closing quote is consumed,
            // so its error points at that quote and not at the offending byte.
            if (!is_valid_utf8(out)) return std::unexpected(error(std::string(invalid_code_point)));
            return out;
        }
        if (c == '\\') {
            out.append(text_.substr(start, index_ - start));
            ++index_;
            if (index_ >= text_.size()) return std::unexpected(error(std::string(eof_string)));
            char e = text_[index_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    auto n = decode_hex_escape();
                    if (!n) return std::unexpected(n.error());
                    std::uint32_t cp = *n;
                    // A low surrogate may appear just as the second half of a pair, so one that
                    // comes first is refused before a partner is looked for.
                    if (cp >= 0xdc00 && cp <= 0xdfff) return std::unexpected(error(std::string(lone_surrogate)));
                    if (cp >= 0xd800 && cp <= 0xdbff) {
                        if (index_ >= text_.size()) return std::unexpected(error(std::string(eof_string)));
                        if (text_[index_++] != '\\') return std::unexpected(error(std::string(end_of_hex_escape)));
                        if (index_ >= text_.size()) return std::unexpected(error(std::string(eof_string)));
                        if (text_[index_++] != 'u') return std::unexpected(error(std::string(end_of_hex_escape)));
                        auto low = decode_hex_escape();
                        if (!low) return std::unexpected(low.error());
                        if (*low < 0xdc00 || *low > 0xdfff) return std::unexpected(error(std::string(lone_surrogate)));
                        cp = ((cp - 0xd800) << 10 | (*low - 0xdc00u)) + 0x10000;
                    }
                    text::utf8::append(out, cp);
                    break;
                }
                default: return std::unexpected(error(std::string(invalid_escape)));
            }
            // The next run begins after the escape; without this, the escape's source text would
            // be copied into the result as well.
            start = index_;
            continue;
        }
        // The control character is consumed first so that the reported position includes it.
        ++index_;
        return std::unexpected(error(std::string(control_character)));
    }
}

// Finds the closing quote without building the string. It checks escapes for their form and
// rejects control characters, but it does not check UTF-8 or pair surrogates, so it accepts some
// strings that parse_str refuses.
Result<void> Reader::ignore_str() {
    while (true) {
        while (index_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[index_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++index_;
        }
        if (index_ >= text_.size()) return std::unexpected(error(std::string(eof_string)));
        char c = text_[index_];
        if (c == '"') {
            ++index_;
            return {};
        }
        if (c == '\\') {
            ++index_;
            if (index_ >= text_.size()) return std::unexpected(error(std::string(eof_string)));
            char e = text_[index_++];
            switch (e) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
                case 'u': {
                    auto n = decode_hex_escape();
                    if (!n) return std::unexpected(n.error());
                    break;
                }
                default: return std::unexpected(error(std::string(invalid_escape)));
            }
            continue;
        }
        ++index_;
        return std::unexpected(error(std::string(control_character)));
    }
}

// Builds the error for a value of the wrong type. A scalar is consumed so that the message can
// state its value, and if it turns out to be malformed, its own syntax error is returned instead.
// This leaves the cursor past the scalar, so the call is for paths that end in failure.
Error Reader::peek_invalid_type(std::string_view expected) {
    auto p = peek();
    // At the end of the text the zero character reaches the default case, which reports that a
    // value was expected.
    char c = p ? *p : '\0';
    Error err;
    switch (c) {
        case 'n': {
            ++index_;
            if (auto r = parse_ident("ull"); !r) return r.error();
            err = invalid_type(unexpected::null(), expected);
            break;
        }
        case 't': {
            ++index_;
            if (auto r = parse_ident("rue"); !r) return r.error();
            err = invalid_type(unexpected::boolean(true), expected);
            break;
        }
        case 'f': {
            ++index_;
            if (auto r = parse_ident("alse"); !r) return r.error();
            err = invalid_type(unexpected::boolean(false), expected);
            break;
        }
        case '-':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            bool positive = c != '-';
            if (!positive) ++index_;
            auto n = parse_integer(positive);
            if (!n) return n.error();
            switch (n->kind) {
                case Number::Kind::Unsigned: err = invalid_type(unexpected::unsigned_integer(n->u), expected); break;
                case Number::Kind::Signed: err = invalid_type(unexpected::integer(n->i), expected); break;
                case Number::Kind::Float: err = invalid_type(unexpected::floating(n->f), expected); break;
            }
            break;
        }
        case '"': {
            ++index_;
            auto s = parse_str();
            if (!s) return s.error();
            err = invalid_type(unexpected::string(*s), expected);
            break;
        }
        // A container is recognised by its opening bracket alone; its content is neither read nor
        // checked.
        case '[': err = invalid_type(unexpected::sequence(), expected); break;
        case '{': err = invalid_type(unexpected::map(), expected); break;
        default: return peek_error(std::string(expected_value));
    }
    return fix(std::move(err));
}

// `expected` goes into the message for a value that is not a string; it has no effect on what is
// accepted.
Result<std::string> Reader::read_string(std::string_view expected) {
    auto p = peek_whitespace();
    if (!p) return std::unexpected(peek_error(std::string(eof_value)));
    if (*p != '"') return std::unexpected(peek_invalid_type(expected));
    ++index_;
    auto s = parse_str();
    if (!s) return std::unexpected(fix(s.error()));
    return s;
}

Result<bool> Reader::read_bool() {
    auto p = peek_whitespace();
    if (!p) return std::unexpected(peek_error(std::string(eof_value)));
    if (*p == 't' || *p == 'f') {
        ++index_;
        // `p` holds a copy of the character, so it still says which word began although the cursor
        // has moved on.
        auto r = parse_ident(*p == 't' ? "rue" : "alse");
        if (!r) return std::unexpected(r.error());
        return *p == 't';
    }
    return std::unexpected(peek_invalid_type("a boolean"));
}

Result<Reader::Number> Reader::read_number(std::string_view expected) {
    auto p = peek_whitespace();
    if (!p) return std::unexpected(peek_error(std::string(eof_value)));
    // The minus sign is consumed here and passed on as a flag, because parse_integer expects to
    // start at the first digit.
    if (*p == '-') {
        ++index_;
        return parse_integer(false);
    }
    if (is_digit(*p)) return parse_integer(true);
    return std::unexpected(peek_invalid_type(expected));
}

// Reads at 64-bit width first and narrows afterwards, so the message can show the number as it
// stood in the text. For an 8-bit target, `300` is an invalid value, while `3.0` is an invalid
// type.
template <typename T>
Result<T> Reader::integer(std::string_view name) {
    auto n = read_number(name);
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::Unsigned:
            if (n->u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return std::unexpected(fix(invalid_value(unexpected::unsigned_integer(n->u), name)));
            }
            return static_cast<T>(n->u);
        case Number::Kind::Signed:
            // For an unsigned target the minimum is 0, which refuses `-1`. The upper bound is
            // compared only for a positive number, as the cast to unsigned would turn a negative
            // one into a huge value.
            if (n->i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                (n->i > 0 && static_cast<std::uint64_t>(n->i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
                return std::unexpected(fix(invalid_value(unexpected::integer(n->i), name)));
            }
            return static_cast<T>(n->i);
        // A float is refused even when it is whole. This covers `1e3`, integers beyond 64 bits and
        // also `-0`, which parse_number_tail returns as a float.
        case Number::Kind::Float: return std::unexpected(fix(invalid_type(unexpected::floating(n->f), name)));
    }
    return std::unexpected(fix(invalid_type(unexpected::floating(n->f), name)));
}

// The text passed along is what the error message names as the expected type.
Result<std::int64_t> Reader::read_i64() { return integer<std::int64_t>("i64"); }
Result<std::int32_t> Reader::read_i32() { return integer<std::int32_t>("i32"); }
Result<std::uint64_t> Reader::read_u64() { return integer<std::uint64_t>("u64"); }
Result<std::uint32_t> Reader::read_u32() { return integer<std::uint32_t>("u32"); }
Result<std::uint16_t> Reader::read_u16() { return integer<std::uint16_t>("u16"); }
Result<std::uint8_t> Reader::read_u8() { return integer<std::uint8_t>("u8"); }

// Integers are accepted too. Above 2^53 the conversion may round to the nearest double.
Result<double> Reader::read_f64() {
    auto n = read_number("f64");
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::Unsigned: return static_cast<double>(n->u);
        case Number::Kind::Signed: return static_cast<double>(n->i);
        case Number::Kind::Float: return n->f;
    }
    return n->f;
}

// True means that a null was consumed. False leaves the cursor on the next token, or at the end of
// the text, so the caller can go straight on to read the value and get that read's error. A word
// that begins with `n` but is not null is an error.
Result<bool> Reader::read_null() {
    auto p = peek_whitespace();
    if (p && *p == 'n') {
        ++index_;
        if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
        return true;
    }
    return false;
}

Result<void> Reader::begin_nested() {
    // Depth is counted down and the last unit cannot be used: with 1 remaining, opening a
    // container fails. The count is restored on failure because callers return at once without
    // calling end_nested; after a success they must call it exactly once.
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        return std::unexpected(peek_error(std::string(recursion_limit)));
    }
    return {};
}

// Answers whether an element follows and leaves the cursor on it. The closing bracket is left in
// place for end_seq. `first` starts out true and is cleared here, which is how the first element
// is excused from a comma.
Result<bool> Reader::has_next_element(bool& first) {
    auto p = peek_whitespace();
    if (!p) return std::unexpected(peek_error(std::string(eof_list)));
    if (*p == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (*p == ',') {
        ++index_;
        auto q = peek_whitespace();
        if (!q) return std::unexpected(peek_error(std::string(eof_value)));
        // In `[1,]` the bracket after the comma is caught here, so the element callback does not
        // run on it.
        if (*q == ']') return std::unexpected(peek_error(std::string(trailing_comma)));
        return true;
    }
    return std::unexpected(peek_error(std::string(expected_list_comma)));
}

Result<void> Reader::end_seq() {
    auto p = peek_whitespace();
    if (!p) return std::unexpected(peek_error(std::string(eof_list)));
    if (*p == ']') {
        ++index_;
        return {};
    }
    // Reached when a reader stops before the list does. With two fields, `[1,2,]` is a trailing
    // comma, while `[1,2,3]` has trailing characters.
    if (*p == ',') {
        ++index_;
        auto q = peek_whitespace();
        if (q && *q == ']') return std::unexpected(peek_error(std::string(trailing_comma)));
    }
    return std::unexpected(peek_error(std::string(trailing_characters)));
}

Result<std::optional<std::string>> Reader::next_key(bool& first) {
    auto p = peek_whitespace();
    if (!p) return std::unexpected(peek_error(std::string(eof_object)));
    // An empty optional means that the object is over; the brace stays for end_map. An empty key
    // is different: it is a filled optional holding an empty string.
    if (*p == '}') return std::optional<std::string>{};
    if (*p == ',' && !first) {
        ++index_;
        p = peek_whitespace();
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(peek_error(std::string(expected_object_comma)));
    }
    if (!p) return std::unexpected(peek_error(std::string(eof_value)));
    // A brace here must have followed a comma, since one without a comma has already returned
    // above.
    if (*p == '}') return std::unexpected(peek_error(std::string(trailing_comma)));
    if (*p != '"') return std::unexpected(peek_error(std::string(key_must_be_string)));
    ++index_;
    auto key = parse_str();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>{std::move(*key)};
}

// Kept apart from next_key so that a caller can refuse a key, such as a duplicate, before the
// colon is looked at.
Result<void> Reader::object_colon() {
    auto p = peek_whitespace();
    if (!p) return std::unexpected(peek_error(std::string(eof_object)));
    if (*p != ':') return std::unexpected(peek_error(std::string(expected_colon)));
    ++index_;
    return {};
}

// Expects the cursor at the object's end. Anything but the brace is an error, and a comma has its
// own message.
Result<void> Reader::end_map() {
    auto p = peek_whitespace();
    if (!p) return std::unexpected(peek_error(std::string(eof_object)));
    if (*p == '}') {
        ++index_;
        return {};
    }
    if (*p == ',') return std::unexpected(peek_error(std::string(trailing_comma)));
    return std::unexpected(peek_error(std::string(trailing_characters)));
}

Result<void> Reader::read_seq(std::string_view expected, const std::function<Result<void>(Reader&)>& element) {
    auto p = peek_whitespace();
    if (!p) return std::unexpected(peek_error(std::string(eof_value)));
    if (*p != '[') return std::unexpected(peek_invalid_type(expected));
    // The depth is claimed before the bracket is consumed, so a refusal points at the bracket that
    // went too deep.
    if (auto nested = begin_nested(); !nested) return nested;
    ++index_;
    Result<void> ret;
    bool first = true;
    while (true) {
        auto more = has_next_element(first);
        if (!more) {
            ret = std::unexpected(more.error());
            break;
        }
        if (!*more) break;
        // The callback must consume exactly one value. What it leaves behind is taken for the
        // separator in the next round.
        if (auto e = element(*this); !e) {
            ret = e;
            break;
        }
    }
    // Failures leave the loop by break, not by return, so the depth is given back on each path.
    // end_seq runs even after a failure, but the earlier error wins; if that error has no
    // position, it gets the one where end_seq left the cursor.
    end_nested();
    auto end = end_seq();
    if (!ret) return std::unexpected(fix(ret.error()));
    if (!end) return std::unexpected(fix(end.error()));
    return {};
}

Result<void> Reader::read_map(std::string_view expected, const std::function<Result<void>(std::string_view)>& key,
                              const std::function<Result<void>(Reader&)>& value) {
    auto p = peek_whitespace();
    if (!p) return std::unexpected(peek_error(std::string(eof_value)));
    if (*p != '{') return std::unexpected(peek_invalid_type(expected));
    if (auto nested = begin_nested(); !nested) return nested;
    ++index_;
    Result<void> ret;
    bool first = true;
    while (true) {
        auto k = next_key(first);
        if (!k) {
            ret = std::unexpected(k.error());
            break;
        }
        if (!*k) break;
        // The key callback runs before the colon and the value, so it can choose how the value
        // will be read. Its view points into this round's string and must be copied if it is to
        // outlast the round.
        if (auto e = key(**k); !e) {
            ret = e;
            break;
        }
        if (auto c = object_colon(); !c) {
            ret = c;
            break;
        }
        if (auto e = value(*this); !e) {
            ret = e;
            break;
        }
    }
    end_nested();
    auto end = end_map();
    if (!ret) return std::unexpected(fix(ret.error()));
    if (!end) return std::unexpected(fix(end.error()));
    return {};
}

// Skips an array or an object whose opening bracket is under the cursor; an
// object's members are a string key and a colon before each value.
Result<void> Reader::skip_container(char close, std::string_view eof_message, std::string_view comma_message,
                                    bool keyed) {
    // skip_container and skip_value call each other, and the depth budget is what bounds that
    // recursion on nested input.
    if (auto nested = begin_nested(); !nested) return nested;
    ++index_;
    auto q = peek_whitespace();
    Result<void> ret;
    if (!q) {
        ret = std::unexpected(peek_error(std::string(eof_message)));
    } else if (*q == close) {
        ++index_;
    } else {
        while (true) {
            if (keyed) {
                auto k = peek_whitespace();
                if (!k) {
                    ret = std::unexpected(peek_error(std::string(eof_message)));
                    break;
                }
                if (*k != '"') {
                    ret = std::unexpected(peek_error(std::string(key_must_be_string)));
                    break;
                }
                ++index_;
                if (auto s = ignore_str(); !s) {
                    ret = s;
                    break;
                }
                if (auto c = object_colon(); !c) {
                    ret = c;
                    break;
                }
            }
            if (auto e = skip_value(); !e) {
                ret = e;
                break;
            }
            auto r = peek_whitespace();
            if (!r) {
                ret = std::unexpected(peek_error(std::string(eof_message)));
                break;
            }
            // After a comma the next round expects a member, so a trailing comma is reported by
            // that step: `[1,]` lacks a value, and `{"a":1,}` has a key that is not a string.
            if (*r == ',') {
                ++index_;
                continue;
            }
            if (*r == close) {
                ++index_;
                break;
            }
            ret = std::unexpected(peek_error(std::string(comma_message)));
            break;
        }
    }
    end_nested();
    return ret;
}

// Checks the syntax of one value and moves past it. A minus sign, a quote or a word's first letter
// is consumed here, while the digit and bracket cases leave their character for the helper.
Result<void> Reader::skip_value() {
    auto p = peek_whitespace();
    if (!p) return std::unexpected(peek_error(std::string(eof_value)));
    switch (*p) {
        case 'n': ++index_; return parse_ident("ull");
        case 't': ++index_; return parse_ident("rue");
        case 'f': ++index_; return parse_ident("alse");
        case '-': ++index_; return ignore_integer();
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            return ignore_integer();
        case '"': ++index_; return ignore_str();
        case '[': return skip_container(']', eof_list, expected_list_comma, false);
        case '{': return skip_container('}', eof_object, expected_object_comma, true);
        default: return std::unexpected(peek_error(std::string(expected_value)));
    }
}

Result<std::string_view> Reader::capture_value() {
    // Leading whitespace is passed before `start` is taken, and skipping stops right after the
    // value, so the view has no padding: ` {"a": 1} ,` gives `{"a": 1}`. It is a view and not a
    // copy, so the text must outlive it.
    peek_whitespace();
    std::size_t start = index_;
    if (auto r = skip_value(); !r) return std::unexpected(r.error());
    return text_.substr(start, index_ - start);
}

// Call this after the last read. Without it, `1 2` would pass as the number 1.
Result<void> Reader::finish() {
    if (peek_whitespace()) return std::unexpected(peek_error(std::string(trailing_characters)));
    return {};
}

// Accepts two shapes for a record: an object with keys in whatever order, or an array with the
// values in the order of `fields`. An array has no way to leave a field out, so `optional` counts
// for objects alone.
[[nodiscard]] Result<void> read_struct(Reader& r, std::string_view name, std::span<const Field> fields) {
    auto p = r.peek_whitespace();
    if (!p) return std::unexpected(r.peek_error(std::string(eof_value)));
    Result<void> ret;
    if (*p == '[') {
        if (auto nested = r.begin_nested(); !nested) return nested;
        r.eat();
        bool first = true;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto more = r.has_next_element(first);
            if (!more) {
                ret = std::unexpected(more.error());
                break;
            }
            if (!*more) {
                // `i` is the number of elements found before the list ended. Surplus elements are
                // not noticed here but by end_seq.
                ret = std::unexpected(invalid_length(i, struct_with_elements(name, fields.size())));
                break;
            }
            if (auto e = fields[i].read(r); !e) {
                ret = e;
                break;
            }
        }
        r.end_nested();
        auto end = r.end_seq();
        if (ret && !end) ret = end;
    } else if (*p == '{') {
        if (auto nested = r.begin_nested(); !nested) return nested;
        r.eat();
        std::vector<bool> seen(fields.size(), false);
        bool first = true;
        while (true) {
            auto key = r.next_key(first);
            if (!key) {
                ret = std::unexpected(key.error());
                break;
            }
            if (!*key) break;
            // The table's size serves as the index of an unknown key. Such a key's value is
            // skipped, though its syntax is still checked, and the key may be repeated; a known
            // key may not.
            std::size_t index = fields.size();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key == **key) {
                    index = i;
                    break;
                }
            }
            if (index < fields.size() && seen[index]) {
                ret = std::unexpected(duplicate_field(fields[index].key));
                break;
            }
            if (auto c = r.object_colon(); !c) {
                ret = c;
                break;
            }
            auto value = index < fields.size() ? fields[index].read(r) : r.skip_value();
            if (!value) {
                ret = value;
                break;
            }
            if (index < fields.size()) seen[index] = true;
        }
        // Missing fields are looked for after the object was read without error, so that an
        // earlier failure is not replaced. With several missing, the first in table order is
        // named.
        if (ret) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (!seen[i] && !fields[i].optional) {
                    ret = std::unexpected(missing_field(fields[i].key));
                    break;
                }
            }
        }
        r.end_nested();
        auto end = r.end_map();
        if (ret && !end) ret = end;
    } else {
        return std::unexpected(r.peek_invalid_type(fmt::format("struct {}", name)));
    }
    // end_map has run by now, so a missing field is positioned at the closing brace.
    if (!ret) return std::unexpected(r.fix(ret.error()));
    return {};
}

Result<Timestamp> ValueReader<Timestamp>::read(Reader& r) {
    auto text = r.read_string();
    if (!text) return std::unexpected(text.error());
    auto time = codec::rfc3339::parse(*text);
    // The string has been consumed, so the error is positioned at its closing quote, not inside
    // the text that failed to parse.
    if (!time) return std::unexpected(r.fix(custom(std::string(codec::rfc3339::message(time.error())))));
    return *time;
}

Result<WebContentFingerprint> ValueReader<WebContentFingerprint>::read(Reader& r) {
    auto text = r.read_string("a formatted UUID string");
    if (!text) return std::unexpected(text.error());
    auto parsed = codec::uuid::parse(*text);
    if (!parsed) return std::unexpected(r.fix(custom("UUID parsing failed: " + parsed.error().description)));
    return *parsed;
}

[[nodiscard]] Result<codec::base64::Bytes> read_base64(Reader& r, codec::base64::Alphabet alphabet) {
    auto text = r.read_string("a base64 encoded string");
    if (!text) return std::unexpected(text.error());
    auto bytes = codec::base64::decode_lenient(*text, alphabet);
    // The error is returned without a call to fix, and the enclosing read_struct, read_seq or
    // read_map adds the position on its way out.
    if (!bytes) return std::unexpected(custom(bytes.error().message()));
    return std::move(*bytes);
}

// Finds the variant first and hands back the whole object's text for a second read, which lets the
// tag stand anywhere among the keys. With variants `a` and `b`, {"x":1,"type":"b"} gives index 1
// and the complete object, tag included, so whoever reads the content meets the tag key again.
[[nodiscard]] Result<Tagged> read_tagged(Reader& reader, std::string_view expected, std::string_view tag_key,
                           std::span<const std::string_view> variants) {
    // The whitespace is skipped before the copy is made, so both readers stand on the opening
    // brace.
    reader.peek_whitespace();
    auto captured = Reader(reader);  // the object's text is taken from a copy standing at its start
    std::optional<std::size_t> variant;
    bool at_tag = false;
    auto done = reader.read_map(
        expected,
        [&](std::string_view key) -> Result<void> {
            // `at_tag` carries the decision from the key callback to the value callback that
            // follows it. A second tag is refused here even if it repeats the same text.
            at_tag = key == tag_key;
            if (at_tag && variant) return std::unexpected(duplicate_field(tag_key));
            return {};
        },
        [&](Reader& r) -> Result<void> {
            if (!at_tag) return r.skip_value();
            auto name = r.read_string("variant identifier");
            if (!name) return std::unexpected(name.error());
            for (std::size_t i = 0; i < variants.size(); ++i) {
                if (variants[i] == *name) {
                    variant = i;
                    return {};
                }
            }
            return std::unexpected(r.fix(unknown_variant(*name, variants)));
        });
    if (!done) return std::unexpected(done.error());
    if (!variant) return std::unexpected(reader.fix(missing_field(tag_key)));
    // The copy kept its own cursor, so the object is walked again from its start while `reader`
    // already stands behind it.
    auto content = captured.capture_value();
    if (!content) return std::unexpected(content.error());
    return Tagged{*variant, *content};
}

}  // namespace vantro_core::json::strict
