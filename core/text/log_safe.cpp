/*
 * Makes outside text fit for a log in a single pass. `safe` decodes one character at a time and
 * copies its bytes, escapes it or puts a replacement character for ill-formed bytes; the public
 * functions differ only in whether a line feed is kept.
 */
#include "core/text/log_safe.hpp"

#include "core/text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace vantro_core::text {
namespace {

bool escaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void append_escaped(std::string& out, char32_t c) {
    switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default: out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
}

std::string safe(std::string_view text, bool keep_line_breaks) {
    std::string out;
    out.reserve(std::min(text.size(), log_safe_limit) + 32);
    std::size_t at = 0;
    while (at < text.size()) {
        const utf8::Decoded next = utf8::decode(text, at);
        // The limit counts input bytes, not output. At offset 1023 a two-byte character would
        // reach 1025, so it is left out whole.
        if (at + next.length > log_safe_limit) break;
        if (!next.valid) {
            utf8::append(out, utf8::replacement_character);
        } else if (escaped(next.code_point) && !(keep_line_breaks && next.code_point == '\n')) {
            append_escaped(out, next.code_point);
        } else {
            out.append(text.substr(at, next.length));
        }
        at += next.length;
    }
    if (at < text.size()) out += fmt::format("... ({} bytes)", text.size());
    return out;
}

}  // namespace

std::string log_safe(std::string_view text) { return safe(text, false); }

std::string log_safe(const std::filesystem::path& path) { return safe(path.native(), false); }

std::string log_safe_lines(std::string_view text) { return safe(text, true); }

}  // namespace vantro_core::text
