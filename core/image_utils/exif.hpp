// A small EXIF reader for untrusted files.
//
// An EXIF block is a TIFF structure: a header ("II" little-endian or "MM"
// big-endian, the number 42 in that order, the 32-bit offset of IFD0), then
// image file directories (IFDs). An IFD is a 16-bit entry count, that many
// 12-byte entries (tag u16, type u16, count u32, then the value itself when it
// fits in 4 bytes, else the offset of the value), and the offset of the next
// IFD (0 for none). Offsets count from the start of the TIFF header. IFD0
// describes the primary image and its next IFD, IFD1, the thumbnail image;
// tag 0x8769 in either points to that image's EXIF sub-IFD.
//
// Where the block lives: JPEG, the APP1 segment that begins "Exif\0\0"; TIFF,
// the file itself; PNG, the eXIf chunk; WebP, the RIFF chunk "EXIF"; HEIC and
// AVIF, the Exif item of the primary image (a 32-bit big-endian offset to the
// TIFF header, then the data).
//
// Every offset and count is checked against the block before it is used; an
// entry whose value lies outside the block is skipped, a sub-IFD or IFD1
// pointer that loops back to its own IFD is ignored, and only IFD0, IFD1 and
// their EXIF sub-IFDs are read, so no input can make the reader loop or
// allocate more than a few times the block's size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantro_core::image_utils::exif {

enum class FieldType : std::uint16_t {
    Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SByte = 6, Undefined = 7,
    SShort = 8, SLong = 9, SRational = 10, Float = 11, Double = 12, Ifd = 13
};

inline constexpr std::uint16_t kTagOrientation = 0x0112;
inline constexpr std::uint16_t kTagDateTime = 0x0132;
inline constexpr std::uint16_t kTagExifIfd = 0x8769;
inline constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
inline constexpr std::uint16_t kTagDateTimeDigitized = 0x9004;
inline constexpr std::uint16_t kTagOffsetTime = 0x9010;
inline constexpr std::uint16_t kTagOffsetTimeOriginal = 0x9011;
inline constexpr std::uint16_t kTagOffsetTimeDigitized = 0x9012;

struct Field {
    std::uint16_t tag = 0;
    FieldType type = FieldType::Undefined;
    std::uint32_t count = 0;
    std::span<const std::uint8_t> value;  // count elements of the type's size
};

struct Ifd {
    std::vector<Field> fields;
    // The first field with this tag, or none.
    const Field* find(std::uint16_t tag) const;
};

// One image of the block: its own IFD and its EXIF sub-IFD.
struct ImageIfds {
    Ifd main;
    Ifd exif;
};

// A parsed block. Fields view the bytes of the block, which must outlive it.
struct ExifData {
    bool big_endian = false;
    ImageIfds primary;
    ImageIfds thumbnail;

    // Element `index` of a BYTE, SHORT or LONG field, or none.
    [[nodiscard]] std::optional<std::uint32_t> unsigned_value(const Field& field, std::size_t index = 0) const;
};

// The text strings of an ASCII field: its bytes split at each NUL (a final
// NUL ends the last string and adds none). Any other type gives none.
[[nodiscard]] std::optional<std::vector<std::string_view>> ascii_strings(const Field& field);

// The EXIF block of an image file, found by the file's own structure.
class ExifBlock {
public:
    // None when the file holds no EXIF block or its container cannot be read.
    [[nodiscard]] static std::optional<ExifBlock> find(std::span<const std::uint8_t> file_bytes);

    ExifBlock(ExifBlock&&) = default;
    ExifBlock& operator=(ExifBlock&&) = default;
    ExifBlock(const ExifBlock&) = delete;
    ExifBlock& operator=(const ExifBlock&) = delete;

    // The TIFF structure (a view into the file, or into a copy this object owns).
    std::span<const std::uint8_t> tiff() const { return tiff_; }

private:
    ExifBlock() = default;
    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> tiff_;
};

// Parses a TIFF structure. None when the header or IFD0 cannot be read; a
// damaged IFD1 or sub-IFD is left empty.
[[nodiscard]] std::optional<ExifData> parse(std::span<const std::uint8_t> tiff);

// The Orientation of the primary image: tag 0x0112 in IFD0 of type BYTE,
// SHORT or LONG with at least one element, its first element. None when the
// file has no readable EXIF block or no such field.
[[nodiscard]] std::optional<std::uint32_t> orientation(std::span<const std::uint8_t> file_bytes);

}  // namespace vantro_core::image_utils::exif
