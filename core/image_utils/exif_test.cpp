// Finding the EXIF block in damaged containers: every walk stops inside the
// file, and what it finds lies inside the file.
#include "core/image_utils/exif.hpp"

#include "tests/support/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace exif = vantro_core::image_utils::exif;
using vantro_test::Bytes;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}
Bytes be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// The RIFF size field is not read by the walk, so any value does.
Bytes webp(const Bytes& chunks) { return text("RIFF") + le32(4 + chunks.size()) + text("WEBP") + chunks; }
Bytes riff_chunk(std::string_view fourcc, std::uint32_t length, const Bytes& data) {
    return text(fourcc) + le32(length) + data;
}
Bytes png(const Bytes& chunks) { return text("\x89PNG\r\n\x1a\n") + chunks; }
Bytes png_chunk(std::string_view type, const Bytes& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + text(type) + data + Bytes(4, 0);  // CRC is not checked
}

// A TIFF header and nothing else: the smallest thing a walk can hand back.
const Bytes kTiff = text(std::string_view("II*\0\x08\0\0\0", 8));

struct Case {
    std::string name;
    Bytes file;
    std::optional<Bytes> block;  // the TIFF bytes expected, or none
};

TEST(ExifBlock, TruncatedAndOddContainers) {
    const Bytes odd_tiff = kTiff + Bytes{0};  // nine bytes
    const std::vector<Case> cases{
        // WebP: a chunk of odd length is followed by a pad byte, except
        // perhaps the last one.
        {"webp: one chunk of length 1 without its pad byte (21 bytes)", webp(riff_chunk("VP8X", 1, {0})), {}},
        {"webp: odd chunk padded, then EXIF", webp(riff_chunk("VP8X", 1, {0, 0}) + riff_chunk("EXIF", 8, kTiff)),
         kTiff},
        {"webp: odd EXIF chunk last, without its pad byte", webp(riff_chunk("EXIF", 9, odd_tiff)), odd_tiff},
        {"webp: EXIF with the JPEG segment's prefix",
         webp(riff_chunk("EXIF", 14, text(std::string_view("Exif\0\0", 6)) + kTiff)), kTiff},
        {"webp: header only", webp({}), {}},
        {"webp: chunk header cut", webp(text("EXIF") + Bytes{8, 0}), {}},
        {"webp: chunk longer than the file", webp(riff_chunk("EXIF", 0xFFFFFFFFu, kTiff)), {}},
        {"webp: odd chunk longer than the file by its pad", webp(riff_chunk("VP8X", 3, {0, 0})), {}},

        // JPEG: segments with lengths, fill bytes, markers without lengths.
        {"jpeg: SOI only", Bytes{0xFF, 0xD8}, {}},
        {"jpeg: fill bytes to the end", Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}},
        {"jpeg: marker without length last", Bytes{0xFF, 0xD8, 0xFF, 0xD0}, {}},
        {"jpeg: segment length cut", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00}, {}},
        {"jpeg: segment longer than the file", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0, 0}, {}},
        {"jpeg: segment length below 2", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0, 0}, {}},
        {"jpeg: APP1 shorter than its Exif prefix",
         Bytes{0xFF, 0xD8, 0xFF, 0xE1} + be16(6) + text("Exif"), {}},
        {"jpeg: APP1 Exif", Bytes{0xFF, 0xD8, 0xFF, 0xE1} + be16(2 + 6 + 8) + text(std::string_view("Exif\0\0", 6)) +
                                kTiff, kTiff},
        {"jpeg: APP1 after fill bytes and a padded APP0",
         Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xE0, 0x00, 0x03, 0x00, 0xFF, 0xE1} + be16(2 + 6 + 8) +
             text(std::string_view("Exif\0\0", 6)) + kTiff,
         kTiff},

        // PNG: length, type, data, CRC.
        {"png: signature only", png({}), {}},
        {"png: chunk cut before its CRC", png(be32(8) + text("eXIf") + kTiff), {}},
        {"png: chunk longer than the file", png(be32(0x7FFFFFFF) + text("eXIf") + kTiff + Bytes(4, 0)), {}},
        {"png: eXIf last", png(png_chunk("tEXt", {1, 2, 3}) + png_chunk("eXIf", odd_tiff)), odd_tiff},
        {"png: eXIf after IEND is not read", png(png_chunk("IEND", {}) + png_chunk("eXIf", kTiff)), {}},

        // HEIF: libheif reads the boxes; a brand with nothing behind it.
        {"heic: file-type box only", be32(12) + text("ftypheic") , {}},
        {"heic: box size beyond the file", be32(0xFFFF) + text("ftypheic") + Bytes(8, 0), {}},
    };
    for (const auto& c : cases) {
        const auto found = exif::ExifBlock::find(c.file);
        ASSERT_EQ(found.has_value(), c.block.has_value()) << c.name;
        if (found) {
            EXPECT_EQ(Bytes(found->tiff().begin(), found->tiff().end()), *c.block) << c.name;
        }
    }
}

// Every prefix of a real file with EXIF: the walk stops inside it, and a
// block it finds lies inside it (HEIF blocks are copies and are not checked
// for where they lie).
TEST(ExifBlock, EveryPrefixOfARealFileStaysInside) {
    vantro_test::ExifFields fields;
    fields.ifd0 = {vantro_test::exif_short(exif::kTagOrientation, 6)};
    const Bytes block = vantro_test::build_exif(fields);
    const auto image = vantro_test::quadrant_image(8, 8);
    std::vector<std::pair<std::string, Bytes>> files{
        {"jpeg", vantro_test::jpeg_file(image, block)},
        {"png", vantro_test::png_file(image, block)},
        {"webp", vantro_test::webp_file(image, block)},
    };
    for (const auto& [name, file] : files) {
        ASSERT_EQ(exif::orientation(file), 6u) << name;
        for (std::size_t size = 0; size <= file.size(); ++size) {
            const std::span<const std::uint8_t> prefix(file.data(), size);
            const auto found = exif::ExifBlock::find(prefix);
            if (!found) continue;
            EXPECT_GE(found->tiff().data(), prefix.data()) << name << " cut at " << size;
            EXPECT_LE(found->tiff().data() + found->tiff().size(), prefix.data() + size) << name << " cut at " << size;
        }
    }
    if (auto heic = vantro_test::heif_file(image, vantro_test::HeifKind::Heic, 1, block)) {
        ASSERT_EQ(exif::orientation(*heic), 6u);
        // libheif is slow to refuse; a few dozen cuts cover its walk.
        for (std::size_t size = 0; size <= heic->size(); size += std::max<std::size_t>(1, heic->size() / 40)) {
            const auto orientation = exif::orientation(std::span<const std::uint8_t>(heic->data(), size));
            if (orientation) {
                EXPECT_EQ(*orientation, 6u) << "heic cut at " << size;
            }
        }
    }
}

}  // namespace
