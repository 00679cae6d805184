/*
 * Turns the bytes of an error answer into UTF-8 text. decode_error_body settles on one canonical
 * encoding name, first from the header's label and then from a byte-order mark, and that name
 * selects a row of the encodings table whose decoder drives the final switch. The two tables are
 * joined by name alone: labels leads from a label to a name, encodings from the name to a way of
 * decoding. Nothing is kept between calls, since the tables are constant and each iconv descriptor
 * is opened and closed within one conversion.
 */
#include "core/client/charset.hpp"

#include "core/client/answer_headers.hpp"
#include "core/text/utf8.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vantro_core::client {
namespace {

// How an encoding is decoded.
enum class Decoder { Utf8, Utf16Le, Utf16Be, Replacement, UserDefined, Iconv };

// One row per canonical name. iconv_name is null in every row whose decoder is not Iconv, so the
// decoder has to be looked at before the pointer is used.
struct Encoding {
    std::string_view name;        // canonical WHATWG name
    Decoder decoder;
    const char* iconv_name;       // for Decoder::Iconv: glibc's name of the same table
};

// The encodings of the WHATWG Encoding Standard. Where glibc's table differs
// from the standard's, the nearest superset is used (Shift_JIS as CP932,
// EUC-KR as CP949, GBK as GB18030), as the standard itself does.
constexpr std::array<Encoding, 40> encodings{{
    {"UTF-8", Decoder::Utf8, nullptr},
    {"IBM866", Decoder::Iconv, "IBM866"},
    {"ISO-8859-2", Decoder::Iconv, "ISO-8859-2"},
    {"ISO-8859-3", Decoder::Iconv, "ISO-8859-3"},
    {"ISO-8859-4", Decoder::Iconv, "ISO-8859-4"},
    {"ISO-8859-5", Decoder::Iconv, "ISO-8859-5"},
    {"ISO-8859-6", Decoder::Iconv, "ISO-8859-6"},
    {"ISO-8859-7", Decoder::Iconv, "ISO-8859-7"},
    {"ISO-8859-8", Decoder::Iconv, "ISO-8859-8"},
    {"ISO-8859-8-I", Decoder::Iconv, "ISO-8859-8"},
    {"ISO-8859-10", Decoder::Iconv, "ISO-8859-10"},
    {"ISO-8859-13", Decoder::Iconv, "ISO-8859-13"},
    {"ISO-8859-14", Decoder::Iconv, "ISO-8859-14"},
    {"ISO-8859-15", Decoder::Iconv, "ISO-8859-15"},
    {"ISO-8859-16", Decoder::Iconv, "ISO-8859-16"},
    {"KOI8-R", Decoder::Iconv, "KOI8-R"},
    {"KOI8-U", Decoder::Iconv, "KOI8-U"},
    {"macintosh", Decoder::Iconv, "MACINTOSH"},
    {"windows-874", Decoder::Iconv, "CP874"},
    {"windows-1250", Decoder::Iconv, "CP1250"},
    {"windows-1251", Decoder::Iconv, "CP1251"},
    {"windows-1252", Decoder::Iconv, "CP1252"},
    {"windows-1253", Decoder::Iconv, "CP1253"},
    {"windows-1254", Decoder::Iconv, "CP1254"},
    {"windows-1255", Decoder::Iconv, "CP1255"},
    {"windows-1256", Decoder::Iconv, "CP1256"},
    {"windows-1257", Decoder::Iconv, "CP1257"},
    {"windows-1258", Decoder::Iconv, "CP1258"},
    {"x-mac-cyrillic", Decoder::Iconv, "MAC-CYRILLIC"},
    {"GBK", Decoder::Iconv, "GB18030"},
    {"gb18030", Decoder::Iconv, "GB18030"},
    {"Big5", Decoder::Iconv, "BIG5-HKSCS"},
    {"EUC-JP", Decoder::Iconv, "EUC-JP"},
    {"ISO-2022-JP", Decoder::Iconv, "ISO-2022-JP"},
    {"Shift_JIS", Decoder::Iconv, "CP932"},
    {"EUC-KR", Decoder::Iconv, "CP949"},
    {"replacement", Decoder::Replacement, nullptr},
    {"UTF-16BE", Decoder::Utf16Be, nullptr},
    {"UTF-16LE", Decoder::Utf16Le, nullptr},
    {"x-user-defined", Decoder::UserDefined, nullptr},
}};

// The encoding text must be spelled exactly as a name in encodings, case included, because
// encoding_named compares without folding. A misspelt one would not be reported: its bodies would
// be decoded as UTF-8.
struct Label {
    std::string_view label;   // lower case
    std::string_view encoding;
};

// Every label of the standard, lower case.
constexpr Label labels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"}, {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"}, {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"}, {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// Looks a canonical name up by exact comparison. The reference is to the constant table, so it
// stays valid for the life of the program.
const Encoding& encoding_named(std::string_view name) {
    for (const auto& e : encodings) {
        if (e.name == name) return e;
    }
    // The fallback relies on UTF-8 staying the first row of the table.
    return encodings[0];
}

// Each byte gives exactly one character, so there is no malformed input here. ASCII keeps its
// value and the upper half moves into the private use area.
std::string decode_user_defined(std::span<const std::uint8_t> in) {
    std::string out;
    for (std::uint8_t b : in) {
        // Byte 0x80 becomes 0xF780 + 0x80 - 0x80 = U+F780, written as EF 9E 80, and byte 0xFF
        // becomes U+F7FF. The sum is computed as char32_t, so it does not wrap at eight bits.
        text::utf8::append(out, b < 0x80 ? char32_t{b} : char32_t{0xF780} + b - 0x80);
    }
    return out;
}

// A legacy encoding through iconv; a byte that starts no valid sequence
// becomes U+FFFD and decoding goes on with the next byte.
std::string decode_with_iconv(const char* iconv_name, std::span<const std::uint8_t> in) {
    // iconv_open takes the target encoding first and the source second. The descriptor also
    // carries the conversion state, which is why each call opens its own.
    iconv_t cd = iconv_open("UTF-8", iconv_name);
    // Failure is reported as the value -1 cast to iconv_t, not as a null pointer.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // The C library lacks the table: the text is still shown, as UTF-8.
        return text::utf8::to_valid_lossy(in);
    }
    std::string out;
    // The output is collected in pieces of up to 4096 bytes. The size is free to change as long as
    // one converted character fits, otherwise the E2BIG branch below would repeat without getting
    // further.
    std::array<char, 4096> buffer{};
    // iconv's interface is not const-correct; it never writes through the input pointer.
    char* input = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    // iconv advances input and lowers input_left by what it consumed, so each round of the loop
    // resumes where the last one stopped.
    std::size_t input_left = in.size();
    auto flush_into = [&](char* end) { out.append(buffer.data(), end); };
    while (input_left > 0) {
        char* output = buffer.data();
        std::size_t output_left = buffer.size();
        std::size_t r = iconv(cd, &input, &input_left, &output, &output_left);
        // What was converted before a stop is appended first, so that good characters come ahead
        // of the U+FFFD of the bad byte that follows them.
        flush_into(output);
        // Any result but -1 means that all the input was consumed, so input_left is 0 and the loop
        // ends.
        if (r != static_cast<std::size_t>(-1)) continue;
        // A full buffer is no fault in the text: the next round goes on from the unread input with
        // the buffer empty again.
        if (errno == E2BIG) continue;
        // Both remaining causes, an invalid sequence and a cut-off one, give one U+FFFD. For
        // Shift_JIS the bytes 61 82 FF 62 give "a", U+FFFD for 82, U+FFFD for FF, then "b".
        text::utf8::append(out, text::utf8::replacement_character);
        if (errno == EILSEQ) {
            // iconv leaves input at the start of the invalid sequence. Stepping over one byte
            // guarantees progress, and skipping no more than that gives the next byte its own
            // chance to start a character.
            ++input;
            --input_left;
            // With null arguments iconv converts nothing and returns the descriptor to its initial
            // state, so the failed sequence has no effect on the next byte.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            // The whole unfinished tail is covered by the single U+FFFD already appended; a
            // Shift_JIS body ending in a lone 82 ends in one such character.
            break;  // EINVAL: an incomplete sequence at the end
        }
    }
    char* output = buffer.data();
    std::size_t output_left = buffer.size();
    // A null input with a real output asks for whatever the converter still holds. For encodings
    // with combining marks, such as CP1255 and CP1258, glibc keeps the last letter back in case a
    // mark follows, and without this call that letter would be lost.
    iconv(cd, nullptr, nullptr, &output, &output_left);
    flush_into(output);
    iconv_close(cd);
    return out;
}

// Changes A to Z only and does not depend on the locale, unlike std::tolower. Bytes of 0x80 and
// above pass through as they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// These are the five characters that the WHATWG standards count as ASCII whitespace. The vertical
// tab is not among them, though std::isspace would accept it.
bool is_label_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Trimming only narrows the view and the lower-case form is a separate copy, so the caller's text
// is untouched. " Latin1\t" becomes "latin1", which the table maps to "windows-1252". A label that
// is empty or all blanks matches no row and gives nothing.
[[nodiscard]] std::optional<std::string_view> encoding_name_for_label(std::string_view label) {
    while (!label.empty() && is_label_blank(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_label_blank(label.back())) label.remove_suffix(1);
    std::string lower;
    lower.reserve(label.size());
    for (char c : label) lower += ascii_lower(c);
    for (const auto& l : labels) {
        // The result views the constant table and not the label, so it may outlive the argument.
        if (l.label == lower) return l.encoding;
    }
    return std::nullopt;
}

std::string decode_error_body(std::optional<std::string_view> content_type, std::span<const std::uint8_t> body) {
    // This default stands when there is no header, when the header has no charset, and when the
    // label is unknown.
    std::string_view name = "UTF-8";
    if (content_type) {
        if (auto charset = charset_of_content_type(*content_type)) {
            // Keeping the name beyond this block is fine although charset ends here, because the
            // view found refers to the label table.
            if (auto found = encoding_name_for_label(*charset)) name = *found;
        }
    }
    // The marks are tested after the label so that they can replace its choice. Each size test
    // comes before the bytes are read, which lets empty and one-byte bodies fall through. With
    // charset=utf-16le, the body EF BB BF 6F 6B is decoded as UTF-8 from 6F on and gives "ok".
    if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) {
        name = "UTF-8";
        // The mark is cut off because it would otherwise be decoded as a character, U+FEFF, at the
        // start of the text. A body that is only a mark becomes empty.
        body = body.subspan(3);
    } else if (body.size() >= 2 && body[0] == 0xFF && body[1] == 0xFE) {
        name = "UTF-16LE";
        body = body.subspan(2);
    } else if (body.size() >= 2 && body[0] == 0xFE && body[1] == 0xFF) {
        name = "UTF-16BE";
        body = body.subspan(2);
    }
    const Encoding& encoding = encoding_named(name);
    switch (encoding.decoder) {
        case Decoder::Utf8: return text::utf8::to_valid_lossy(body);
        case Decoder::Utf16Le: return text::utf8::from_utf16_lossy(body, text::utf8::ByteOrder::LittleEndian);
        case Decoder::Utf16Be: return text::utf8::from_utf16_lossy(body, text::utf8::ByteOrder::BigEndian);
        // The content is not looked at: a body of any length above zero gives a single U+FFFD,
        // whose UTF-8 form is these three bytes.
        case Decoder::Replacement: return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
        case Decoder::UserDefined: return decode_user_defined(body);
        case Decoder::Iconv: return decode_with_iconv(encoding.iconv_name, body);
    }
    // Each Decoder value returns in the switch, so this only gives the function a result for a
    // value outside the enumeration. A new Decoder needs its own case, or its bodies would end up
    // here.
    return text::utf8::to_valid_lossy(body);
}

}  // namespace vantro_core::client
