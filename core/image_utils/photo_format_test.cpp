/*
 * Checks the extension lookup, its reverse and the content sniffing against tables of inputs and
 * expected results. The tables pair accepted inputs with near misses, such as a signature one byte
 * short, so that a loosened comparison fails as surely as a missing format. Each loop uses
 * EXPECT_EQ, so one wrong case does not hide those after it.
 */
#include "core/image_utils/photo_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vantro_core::image_utils::extension_of;
using vantro_core::image_utils::format_from_extension;
using vantro_core::image_utils::PhotoFormat;
using vantro_core::image_utils::sniff_format;

TEST(PhotoFormat, FromExtension) {
    // The last entries pin the exact match: a leading dot or a trailing space is not trimmed away.
    const std::vector<std::pair<std::string, std::optional<PhotoFormat>>> cases{
        {"jpg", PhotoFormat::Jpeg},  {"JPG", PhotoFormat::Jpeg},  {"jpeg", PhotoFormat::Jpeg},
        {"JpEg", PhotoFormat::Jpeg}, {"png", PhotoFormat::Png},   {"webp", PhotoFormat::Webp},
        {"gif", PhotoFormat::Gif},   {"bmp", PhotoFormat::Bmp},   {"tiff", PhotoFormat::Tiff},
        {"DNG", PhotoFormat::Tiff},  {"heic", PhotoFormat::Heic}, {"AVIF", PhotoFormat::Avif},
        {"tif", std::nullopt},       {"jpe", std::nullopt},       {"jfif", std::nullopt},
        {"heif", std::nullopt},      {"", std::nullopt},          {".jpg", std::nullopt},
        {"jpg ", std::nullopt},      {"txt", std::nullopt},
        // Only ASCII letters fold: a dotless capital I (U+0130) is not "i".
        {"g\xC4\xB0" "f", std::nullopt},
    };
    for (const auto& [extension, expected] : cases) {
        EXPECT_EQ(format_from_extension(extension), expected) << extension;
    }
}

// Guards the name table's order as well: a name out of step with the enum fails the first check,
// and one the lookup does not accept fails the second.
TEST(PhotoFormat, ExtensionOfEachFormatReadsBack) {
    const std::vector<std::pair<PhotoFormat, std::string>> names{
        {PhotoFormat::Jpeg, "jpeg"}, {PhotoFormat::Png, "png"},   {PhotoFormat::Webp, "webp"},
        {PhotoFormat::Gif, "gif"},   {PhotoFormat::Bmp, "bmp"},   {PhotoFormat::Tiff, "tiff"},
        {PhotoFormat::Heic, "heic"}, {PhotoFormat::Avif, "avif"},
    };
    for (const auto& [format, name] : names) {
        EXPECT_EQ(extension_of(format), name);
        EXPECT_EQ(format_from_extension(name), format);
    }
}

// Copies by the view's length, so NUL bytes inside a case survive.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(PhotoFormat, Sniffing) {
    using namespace std::string_view_literals;
    // The sv suffix keeps embedded NULs, which a plain literal's conversion would cut at. The
    // "ftyp" cases are split in two literals because the f would otherwise be read as another hex
    // digit of \x18. "hello world!" has exactly 12 bytes, so it passes every length check and is
    // refused by its content alone.
    const std::vector<std::pair<std::string_view, std::optional<PhotoFormat>>> cases{
        {""sv, std::nullopt},
        {"\xFF"sv, std::nullopt},
        {"\xFF\xD8"sv, PhotoFormat::Jpeg},
        {"\x89PNG\r\n\x1a\n"sv, PhotoFormat::Png},
        {"\x89PNG\r\n\x1a"sv, std::nullopt},  // seven bytes of the signature
        {"RIFF\0\0\0\0WEBP"sv, PhotoFormat::Webp},
        {"RIFF\0\0\0\0WAVE"sv, std::nullopt},
        {"GIF87a"sv, PhotoFormat::Gif},
        {"GIF89a...."sv, PhotoFormat::Gif},
        {"GIF88a"sv, std::nullopt},
        {"BM"sv, PhotoFormat::Bmp},
        {"II*\0"sv, PhotoFormat::Tiff},
        {"MM\0*"sv, PhotoFormat::Tiff},
        {"MM\0"sv, std::nullopt},
        {"II+\0"sv, std::nullopt},
        {"\0\0\0\x18" "ftypheic"sv, PhotoFormat::Heic},
        {"\0\0\0\x18" "ftyphei"sv, std::nullopt},  // eleven bytes
        {"\0\0\0\x18" "ftypheif"sv, PhotoFormat::Heic},
        {"\0\0\0\x18" "ftypavif"sv, PhotoFormat::Avif},
        {"\0\0\0\x18" "ftypavis"sv, PhotoFormat::Avif},
        {"\0\0\0\x18" "ftypmif1"sv, std::nullopt},
        {"\0\0\0\x18" "ftypmp42"sv, std::nullopt},
        {"hello world!"sv, std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // The temporary vector lives until the whole expression ends, so the span made from it
        // stays valid during the call. The message gives the size because many cases hold
        // unprintable bytes.
        EXPECT_EQ(sniff_format(bytes(text)), expected) << "case of " << text.size() << " bytes";
    }
}

}  // namespace
