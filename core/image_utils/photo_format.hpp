// PhotoFormat: the image kinds the program knows, told from a file-name
// extension or from the first bytes of the content.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantro_core::image_utils {

enum class PhotoFormat { Jpeg, Png, Webp, Gif, Bmp, Tiff, Heic, Avif };

// The extension a new file of this format gets: the format's name in lower
// case ("jpeg", "png", "webp", "gif", "bmp", "tiff", "heic", "avif").
std::string_view extension_of(PhotoFormat format);

// The format an extension (without its dot) names. Only the ASCII letters are
// case-folded and the whole text must match: "JPG" is Jpeg, "tif", "jpe",
// "jfif", "heif" and "" are none. This decides what counts as a photo.
[[nodiscard]] std::optional<PhotoFormat> format_from_extension(std::string extension);

// The format the first bytes of the content announce, or none. Looks only at
// the magic numbers at the start; the rest of the content is not checked.
[[nodiscard]] std::optional<PhotoFormat> sniff_format(std::span<const std::uint8_t> bytes);

}  // namespace vantro_core::image_utils
