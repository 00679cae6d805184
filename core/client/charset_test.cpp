/*
 * Checks the label lookup on its own and then whole bodies run through decode_error_body, with
 * expected texts written as UTF-8 bytes. The bodies are table rows, so a new case needs only a row
 * and no code.
 */
#include "core/client/charset.hpp"

#include <gtest/gtest.h>

namespace {

using vantro_core::client::decode_error_body;
using vantro_core::client::encoding_name_for_label;

// The length comes from the view and not from a terminator, so zero bytes inside UTF-16 bodies
// reach the decoder.
std::string decode(std::optional<std::string_view> content_type, std::string_view bytes) {
    return decode_error_body(content_type, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(Charset, LabelsNameTheirEncodingIgnoringCaseAndBlanks) {
    EXPECT_EQ(encoding_name_for_label("utf-8"), "UTF-8");
    EXPECT_EQ(encoding_name_for_label(" Latin1\t"), "windows-1252");
    EXPECT_EQ(encoding_name_for_label("US-ASCII"), "windows-1252");
    EXPECT_EQ(encoding_name_for_label("unicode"), "UTF-16LE");
    EXPECT_EQ(encoding_name_for_label("utf-16"), "UTF-16LE");
    EXPECT_EQ(encoding_name_for_label("sjis"), "Shift_JIS");
    EXPECT_EQ(encoding_name_for_label("iso-2022-kr"), "replacement");
    // Neither this label nor "latin-1" is in the standard; near misses are not guessed at.
    EXPECT_EQ(encoding_name_for_label("utf-32"), std::nullopt);
    EXPECT_EQ(encoding_name_for_label("latin-1"), std::nullopt);
}

TEST(Charset, BodiesDecodeByLabelAndByteOrderMark) {
    struct Case {
        const char* what;
        std::optional<std::string_view> content_type;
        std::string_view body;
        std::string_view text;
    };
    using namespace std::string_view_literals;
    // Bodies with zero bytes need the sv suffix, since a plain literal would end at the first
    // zero. Literals are split after some escapes because a hex escape swallows every hex digit
    // that follows: "\xff" "b" is two bytes, while "\xffb" would be one oversized escape. In the
    // surrogate pair row, 3D D8 00 DE reads as D83D DE00, which is U+1F600.
    const Case cases[] = {
        {"no header means UTF-8", std::nullopt, "caf\xc3\xa9", "caf\xc3\xa9"},
        {"unknown label means UTF-8", "text/plain; charset=utf-32", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"latin1 is windows-1252", "text/plain; charset=latin1", "caf\xe9 \x80", "caf\xc3\xa9 \xe2\x82\xac"},
        {"koi8-r", "text/plain; charset=koi8-r", "\xf0\xd2\xc9", "\xd0\x9f\xd1\x80\xd0\xb8"},
        {"shift_jis", "text/plain; charset=shift_jis", "\x82\xa0", "\xe3\x81\x82"},
        {"UTF-16LE BOM, no label", std::nullopt, "\xff\xfeh\0i\0"sv, "hi"},
        {"UTF-16BE BOM beats a latin1 label", "text/plain; charset=latin1", "\xfe\xff\0h\0i"sv, "hi"},
        {"UTF-8 BOM is removed", "text/plain; charset=utf-16le", "\xef\xbb\xbfok", "ok"},
        {"UTF-16LE by label", "text/plain; charset=utf-16le", "o\0k\0"sv, "ok"},
        {"UTF-16 surrogate pair", "text/plain; charset=utf-16le", "\x3d\xd8\x00\xde"sv, "\xf0\x9f\x98\x80"},
        {"UTF-16 unpaired surrogate and odd byte", "text/plain; charset=utf-16le", "\x00\xd8" "a\0" "b"sv,
         "\xef\xbf\xbd" "a" "\xef\xbf\xbd"},
        {"invalid UTF-8 bytes become U+FFFD", std::nullopt, "a\xff" "b\xc3", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
        {"a broken sequence gives one U+FFFD and keeps the next byte", std::nullopt, "\xe2\x82" "A",
         "\xef\xbf\xbd" "A"},
        {"surrogates encoded in UTF-8 are malformed", std::nullopt, "\xed\xa0\x80",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"invalid bytes of a legacy encoding", "text/plain; charset=shift_jis", "a\x82" "\xff" "b",
         "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
        {"the replacement encoding", "text/plain; charset=iso-2022-kr", "anything", "\xef\xbf\xbd"},
        {"x-user-defined", "text/plain; charset=x-user-defined", "a\x80", "a\xef\x9e\x80"},
        {"empty body", "text/plain; charset=utf-16le", "", ""},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's description tells
    // which one failed.
    for (const auto& c : cases) EXPECT_EQ(decode(c.content_type, c.body), c.text) << c.what;
}

}  // namespace
