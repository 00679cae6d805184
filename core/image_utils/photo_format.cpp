/*
 * Finds a PhotoFormat from either of two independent sources, the text of an extension or the
 * leading bytes of content, and turns a format back into its extension. Neither lookup consults
 * the other, so a file's name and its content can give different answers. Nothing here keeps
 * state, and unrecognised input gives nullopt.
 */
#include "core/image_utils/photo_format.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace vantro_core::image_utils {
namespace {

// The size is checked first so that memcmp stays inside the content: "WEBP" at offset 8 needs 12
// bytes, and anything shorter does not match.
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset + magic.size() &&
           std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

}  // namespace

std::string_view extension_of(PhotoFormat format) {
    // Indexed by the enumerator's value, so the order must follow the declaration of PhotoFormat.
    static constexpr std::array<std::string_view, 8> names{"jpeg", "png", "webp", "gif",
                                                           "bmp",  "tiff", "heic", "avif"};
    return names[static_cast<std::size_t>(format)];
}

[[nodiscard]] std::optional<PhotoFormat> format_from_extension(std::string extension) {
    std::ranges::transform(extension, extension.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (extension == "jpg" || extension == "jpeg") return PhotoFormat::Jpeg;
    if (extension == "png") return PhotoFormat::Png;
    if (extension == "webp") return PhotoFormat::Webp;
    if (extension == "gif") return PhotoFormat::Gif;
    if (extension == "bmp") return PhotoFormat::Bmp;
    // "dng" does not read back: extension_of gives "tiff" for it.
    if (extension == "tiff" || extension == "dng") return PhotoFormat::Tiff;
    if (extension == "heic") return PhotoFormat::Heic;
    if (extension == "avif") return PhotoFormat::Avif;
    return std::nullopt;
}

[[nodiscard]] std::optional<PhotoFormat> sniff_format(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    // Makes the direct reads of bytes[0] and bytes[1] below valid.
    if (n < 2) return std::nullopt;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8) return PhotoFormat::Jpeg;
    if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n")) return PhotoFormat::Png;
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return PhotoFormat::Webp;
    if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a")) return PhotoFormat::Gif;
    if (bytes[0] == 'B' && bytes[1] == 'M') return PhotoFormat::Bmp;
    if (n < 4) return std::nullopt;
    // The explicit length keeps the NUL: from the bare literal, "MM\0*" would shrink to "MM" and
    // match any content starting with those two letters.
    if (starts_with(bytes, 0, std::string_view("II*\0", 4)) ||
        starts_with(bytes, 0, std::string_view("MM\0*", 4))) {
        return PhotoFormat::Tiff;
    }
    if (n < 12) return std::nullopt;
    if (starts_with(bytes, 4, "ftyp")) {
        if (starts_with(bytes, 8, "heic") || starts_with(bytes, 8, "heif")) return PhotoFormat::Heic;
        if (starts_with(bytes, 8, "avif") || starts_with(bytes, 8, "avis")) return PhotoFormat::Avif;
    }
    return std::nullopt;
}

}  // namespace vantro_core::image_utils
