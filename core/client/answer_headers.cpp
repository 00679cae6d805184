/*
 * Interprets two header values without ever reporting an error: what cannot be used becomes the
 * default wait or no charset. Both readers first refuse bytes outside tab and visible ASCII. The
 * wait is then read digit by digit, while the content type goes through MediaTypeParser, a single
 * forward pass over the text.
 */
#include "core/client/answer_headers.hpp"

#include <limits>

namespace vantro_core::client {
namespace {

bool is_tab_or_visible_ascii(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

// RFC 9110 token characters.
bool is_tchar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// Folds only A to Z, so the result does not depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Holds a view of the text and a position that only moves forward. The helpers step past just what
// they accept, and parse does not rewind, so each parser serves for one call.
class MediaTypeParser {
public:
    explicit MediaTypeParser(std::string_view text) : s_(text) {}

    // Parses the whole value; the charset parameter if any, or nothing when
    // the value is not a media type.
    [[nodiscard]] std::optional<std::optional<std::string>> parse() {
        skip_blanks();
        // The order of evaluation matters: each operand consumes its part, first the type, then
        // the slash, then the subtype.
        if (token().empty() || !eat('/') || token().empty()) return std::nullopt;
        std::optional<std::string> charset;
        for (;;) {
            skip_blanks();
            if (at_end()) return charset;
            if (!eat(';')) return std::nullopt;
            skip_blanks();
            // A trailing ";" with nothing after it is accepted.
            if (at_end()) return charset;
            std::string_view name = token();
            if (name.empty() || !eat('=')) return std::nullopt;
            std::optional<std::string> value = parameter_value();
            if (!value) return std::nullopt;
            // The first charset wins, so "charset=a; charset=b" gives "a". Later parameters are
            // still parsed, and a malformed one makes the whole value count as no media type.
            if (!charset && ascii_iequals(name, "charset")) charset = std::move(value);
        }
    }

private:
    bool at_end() const { return pos_ >= s_.size(); }
    bool eat(char c) {
        if (at_end() || s_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    void skip_blanks() {
        while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    std::string_view token() {
        std::size_t start = pos_;
        while (!at_end() && is_tchar(s_[pos_])) ++pos_;
        return s_.substr(start, pos_ - start);
    }
    [[nodiscard]] std::optional<std::string> parameter_value() {
        if (!eat('"')) {
            std::string_view t = token();
            // An unquoted value must not be empty, whereas a quoted one may be: "" gives an empty
            // string.
            if (t.empty()) return std::nullopt;
            return std::string(t);
        }
        std::string out;
        while (!at_end()) {
            char c = s_[pos_++];
            if (c == '"') return out;
            // A backslash takes the next character literally, so an escaped quote does not end the
            // value.
            if (c == '\\') {
                if (at_end()) return std::nullopt;
                c = s_[pos_++];
            }
            out += c;
        }
        return std::nullopt;  // no closing quote
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

std::uint64_t retry_after_wait_seconds(std::optional<std::string_view> value) {
    if (!value || !is_tab_or_visible_ascii(*value)) return default_throttle_wait_seconds;
    std::string_view digits = *value;
    // Only one "+" is removed; a second one fails the digit check below.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return default_throttle_wait_seconds;
    std::uint64_t n = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9') return default_throttle_wait_seconds;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since the product could wrap. With n = 1844674407370955161, a
        // next digit of 5 just fits and gives 2^64 - 1, while 6 lowers the bound to
        // 1844674407370955160 and gives the default.
        if (n > (max - d) / 10) return default_throttle_wait_seconds;
        n = n * 10 + d;
    }
    return n;
}

[[nodiscard]] std::optional<std::string> charset_of_content_type(std::string_view value) {
    if (!is_tab_or_visible_ascii(value)) return std::nullopt;
    auto parsed = MediaTypeParser(value).parse();
    // Not a media type and a media type without a charset both come out as nothing.
    if (!parsed) return std::nullopt;
    return *parsed;
}

}  // namespace vantro_core::client
