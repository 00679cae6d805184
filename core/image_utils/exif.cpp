/*
 * Locates the TIFF structure inside an image file and turns it into lists of fields that view the
 * original bytes. The whole path runs through orientation(): ExifBlock::find picks a container
 * walk by the sniffed format, parse() settles the byte order and reads the IFDs, then a lookup by
 * tag yields one element. Reader carries the bytes and their order but checks no bounds, so the
 * range must be proven before each read. Fields hold spans, so the ExifBlock must stay alive while
 * the parsed data is in use.
 */
#include "core/image_utils/exif.hpp"

#include "core/image_utils/decoders.hpp"
#include "core/image_utils/photo_format.hpp"

#include <cstring>

namespace vantro_core::image_utils::exif {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t be32(Bytes b, std::size_t at) {
    return (static_cast<std::uint32_t>(b[at]) << 24) | (static_cast<std::uint32_t>(b[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b[at + 2]) << 8) | static_cast<std::uint32_t>(b[at + 3]);
}
std::uint32_t le32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Subtracting only after the first test keeps a large `at` from wrapping; a text that would run
// past the end is simply no match.
bool has_text(Bytes b, std::size_t at, std::string_view text) {
    return b.size() >= at && b.size() - at >= text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

struct Reader {
    Bytes tiff;
    bool big_endian;

    std::uint16_t u16(std::size_t at) const {
        return big_endian ? static_cast<std::uint16_t>((tiff[at] << 8) | tiff[at + 1])
                          : static_cast<std::uint16_t>(tiff[at] | (tiff[at + 1] << 8));
    }
    std::uint32_t u32(std::size_t at) const { return big_endian ? be32(tiff, at) : le32(tiff, at); }
};

// Zero means an unknown type, whose value length cannot be computed; read_ifd drops such entries.
std::size_t type_size(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

struct ParsedIfd {
    Ifd ifd;
    std::uint32_t next = 0;
};

// Reads the IFD at `offset`; none when its entry table does not fit.
[[nodiscard]] std::optional<ParsedIfd> read_ifd(const Reader& r, std::uint32_t offset) {
    const std::size_t size = r.tiff.size();
    // The order matters: size - offset is meaningful only once offset is known not to exceed size.
    // Refusing 0 also ends the chain, since `next` is 0 when there is no further IFD.
    if (offset == 0 || offset > size || size - offset < 2) return std::nullopt;
    const std::uint16_t count = r.u16(offset);
    const std::size_t table = offset + std::size_t{2};
    // Dividing the room left bounds count before anything is reserved. With size 40 and offset 8,
    // the table starts at 10 and 30 / 12 = 2 entries fit, so a count of 3 is refused.
    if ((size - table) / 12 < count) return std::nullopt;
    ParsedIfd parsed;
    parsed.ifd.fields.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = table + 12 * i;
        Field field;
        field.tag = r.u16(entry);
        const std::uint16_t type = r.u16(entry + 2);
        field.count = r.u32(entry + 4);
        const std::size_t unit = type_size(type);
        if (unit == 0) continue;
        field.type = static_cast<FieldType>(type);
        // The product needs 64 bits: 0x20000000 elements of 8 bytes make 2^32, which would become
        // 0 in 32 bits and pass as an inline value.
        const std::uint64_t length = static_cast<std::uint64_t>(field.count) * unit;
        std::uint64_t at = entry + 8;
        // Two SHORTs take 4 bytes and sit in the entry itself; three take 6, so the entry holds
        // their offset instead.
        if (length > 4) at = r.u32(entry + 8);
        // A count of 0 passes and gives a field with an empty value, which is why readers of
        // fields test count first.
        if (at > size || length > size - at) continue;
        field.value = r.tiff.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
        parsed.ifd.fields.push_back(field);
    }
    const std::size_t next_at = table + 12 * std::size_t{count};
    // A block that ends right after the entries keeps its fields and has no next IFD.
    if (size - next_at >= 4) parsed.next = r.u32(next_at);
    return parsed;
}

[[nodiscard]] std::optional<std::uint32_t> pointer_value(const Reader& r, const Field& field) {
    if ((field.type != FieldType::Long && field.type != FieldType::Ifd) || field.count < 1) return std::nullopt;
    // Turns the value's address back into an offset, so the field must come from this Reader's
    // block. The type and count tests guarantee four bytes there.
    return r.u32(static_cast<std::size_t>(field.value.data() - r.tiff.data()));
}

// The image's own IFD and its EXIF sub-IFD (ignored when it points back at
// the image's IFD or cannot be read).
ImageIfds read_image(const Reader& r, std::uint32_t offset, Ifd main) {
    ImageIfds image;
    image.main = std::move(main);
    if (const Field* pointer = image.main.find(kTagExifIfd)) {
        const auto sub = pointer_value(r, *pointer);
        if (sub && *sub != offset) {
            if (auto exif = read_ifd(r, *sub)) image.exif = std::move(exif->ifd);
        }
    }
    return image;
}

}  // namespace

// The pointer goes into `fields`, so it is valid only while that vector lives unchanged.
const Field* Ifd::find(std::uint16_t tag) const {
    for (const Field& field : fields) {
        if (field.tag == tag) return &field;
    }
    return nullptr;
}

std::optional<std::uint32_t> ExifData::unsigned_value(const Field& field, std::size_t index) const {
    if (index >= field.count) return std::nullopt;
    // This Reader covers the value alone, so offsets start at its first element: SHORT number 1 is
    // at bytes 2 and 3. The index test suffices because read_ifd sized the value from count.
    const Reader r{field.value, big_endian};
    switch (field.type) {
        case FieldType::Byte: return field.value[index];
        case FieldType::Short: return r.u16(2 * index);
        case FieldType::Long: return r.u32(4 * index);
        default: return std::nullopt;
    }
}

// The views point into the block. The bytes "ab\0\0cd" give "ab", an empty string and "cd", the
// last one kept although no NUL ends it.
[[nodiscard]] std::optional<std::vector<std::string_view>> ascii_strings(const Field& field) {
    if (field.type != FieldType::Ascii) return std::nullopt;
    std::vector<std::string_view> strings;
    const char* text = reinterpret_cast<const char*>(field.value.data());
    std::size_t start = 0;
    for (std::size_t i = 0; i < field.value.size(); ++i) {
        if (field.value[i] == 0) {
            strings.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    if (start < field.value.size()) strings.emplace_back(text + start, field.value.size() - start);
    return strings;
}

[[nodiscard]] std::optional<ExifData> parse(std::span<const std::uint8_t> tiff) {
    if (tiff.size() < 8) return std::nullopt;
    bool big_endian = false;
    // The explicit length 4 is needed because the literal contains a NUL, at which a plain
    // conversion would stop.
    if (has_text(tiff, 0, std::string_view("II*\0", 4))) {
        big_endian = false;
    } else if (has_text(tiff, 0, std::string_view("MM\0*", 4))) {
        big_endian = true;
    } else {
        return std::nullopt;
    }
    const Reader r{tiff, big_endian};
    const std::uint32_t ifd0_at = r.u32(4);
    auto ifd0 = read_ifd(r, ifd0_at);
    if (!ifd0) return std::nullopt;
    ExifData data;
    data.big_endian = big_endian;
    const std::uint32_t ifd1_at = ifd0->next;
    data.primary = read_image(r, ifd0_at, std::move(ifd0->ifd));
    // An ifd1_at of 0 needs no test here, as read_ifd refuses it and the thumbnail stays empty.
    if (ifd1_at != ifd0_at) {
        if (auto ifd1 = read_ifd(r, ifd1_at)) data.thumbnail = read_image(r, ifd1_at, std::move(ifd1->ifd));
    }
    return data;
}

// The walks start at 2, 8 or 12 and count on the sniffed signature to cover that much. Each later
// step is checked first, so `at` never passes n and n - at cannot wrap.
std::optional<ExifBlock> ExifBlock::find(std::span<const std::uint8_t> b) {
    ExifBlock block;
    const auto format = sniff_format(b);
    const std::size_t n = b.size();
    if (format == PhotoFormat::Tiff) {
        block.tiff_ = b;
        return block;
    }
    if (format == PhotoFormat::Jpeg) {
        std::size_t at = 2;
        while (n - at >= 4 && b[at] == 0xFF) {
            const std::uint8_t marker = b[at + 1];
            if (marker == 0xFF) {  // fill byte
                // Moves one byte, not two, because the second 0xFF may itself begin the real
                // marker.
                ++at;
                continue;
            }
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
                at += 2;
                continue;
            }
            if (marker == 0xDA || marker == 0xD9) break;  // image data or end: no more metadata
            // The length counts its own two bytes but not the marker. A length of 16 thus means 14
            // bytes of payload: the 6-byte prefix and 8 bytes of TIFF.
            const std::size_t length = static_cast<std::size_t>((b[at + 2] << 8) | b[at + 3]);
            if (length < 2 || length > n - at - 2) break;
            // Matching within the segment's own payload makes a short APP1 fail, so length - 2 - 6
            // cannot wrap. An APP1 without the prefix is stepped over.
            if (marker == 0xE1 && has_text(b.subspan(at + 4, length - 2), 0, std::string_view("Exif\0\0", 6))) {
                block.tiff_ = b.subspan(at + 4 + 6, length - 2 - 6);
                return block;
            }
            at += 2 + length;
        }
        return std::nullopt;
    }
    if (format == PhotoFormat::Png) {
        std::size_t at = 8;
        // Twelve bytes are the length, type and CRC around the data; the length field counts the
        // data only.
        while (n - at >= 12) {
            const std::uint32_t length = be32(b, at);
            if (length > n - at - 12) break;
            if (has_text(b, at + 4, "eXIf")) {
                block.tiff_ = b.subspan(at + 8, length);
                return block;
            }
            if (has_text(b, at + 4, "IEND")) break;
            at += 12 + std::size_t{length};
        }
        return std::nullopt;
    }
    if (format == PhotoFormat::Webp) {
        std::size_t at = 12;
        while (n - at >= 8) {
            const std::uint32_t length = le32(b, at + 4);
            if (length > n - at - 8) break;
            if (has_text(b, at, "EXIF")) {
                auto data = b.subspan(at + 8, length);
                // Some writers keep the JPEG segment's "Exif\0\0" prefix.
                if (has_text(data, 0, std::string_view("Exif\0\0", 6))) data = data.subspan(6);
                block.tiff_ = data;
                return block;
            }
            // A chunk of odd length is followed by a pad byte; the last chunk of a
            // file may lack it, and the walk must not step past the end then.
            at += 8 + std::size_t{length};
            if ((length & 1) != 0) {
                // With a 1-byte chunk at 12 in a 21-byte file, `at` is now 21; one more step would
                // make n - at wrap to a huge number.
                if (at == n) break;
                ++at;
            }
        }
        return std::nullopt;
    }
    if (format == PhotoFormat::Heic || format == PhotoFormat::Avif ||
        (!format && decoders::is_readable_heif(b))) {
        auto item = decoders::heif_exif_block(b);
        if (!item || item->size() < 4) return std::nullopt;
        const std::uint32_t offset = be32(*item, 0);
        // The offset counts from the end of its own four bytes, so a 20-byte item allows at most
        // 16, which leaves an empty block.
        if (offset > item->size() - 4) return std::nullopt;
        // The item is moved in before the view is made, so tiff_ points into owned_. Moving the
        // ExifBlock keeps that buffer, and the view with it.
        block.owned_ = std::move(*item);
        std::span<const std::uint8_t> data = std::span<const std::uint8_t>(block.owned_).subspan(4 + offset);
        if (has_text(data, 0, std::string_view("Exif\0\0", 6))) data = data.subspan(6);
        block.tiff_ = data;
        return block;
    }
    return std::nullopt;
}

[[nodiscard]] std::optional<std::uint32_t> orientation(std::span<const std::uint8_t> file_bytes) {
    const auto block = ExifBlock::find(file_bytes);
    if (!block) return std::nullopt;
    const auto data = parse(block->tiff());
    if (!data) return std::nullopt;
    const Field* field = data->primary.main.find(kTagOrientation);
    if (field == nullptr) return std::nullopt;
    // The number is returned as stored, with no range applied.
    return data->unsigned_value(*field, 0);
}

}  // namespace vantro_core::image_utils::exif
