// The item structure of a HEIF (HEIC, AVIF) file, read from its `meta` box
// by a small reader of our own before libheif sees the file: how many items
// the file lists, the primary item, where each item's data lies, which items
// a derived image (a grid of tiles, an overlay) is made of, and the
// properties each item is associated with. It reads untrusted bytes: every
// length is checked against the box that holds it, nothing is allocated
// beyond what the bytes themselves hold, and it stops at the first count
// over its limits, so a file of a million items costs no more than reading
// its item count.
//
// The format (ISO BMFF boxes, integers big-endian):
//   box       = size:u32, type:4cc, [largesize:u64 when size == 1], payload;
//               size 0 runs to the end of the enclosing range
//   full box  = box whose payload begins with version:u8, flags:u24
//   file      = boxes; the first top-level `meta` (full box) describes the items
//   meta      = boxes, among them:
//     pitm    full; item_id: u16 (version 0) or u32
//     iinf    full; entry_count: u16 (version 0) or u32; then `infe` boxes:
//             infe version 2: item_id u16, protection u16, item_type 4cc;
//             version 3: item_id u32, protection u16, item_type 4cc
//     iloc    full (version 0, 1, 2); offset_size:4 length_size:4
//             base_offset_size:4 index_size:4 (reserved in version 0);
//             item_count: u16 (versions 0, 1) or u32; per item: item_id
//             (u16, or u32 in version 2), [reserved:12 construction_method:4
//             in versions 1, 2], data_reference_index:u16, base_offset,
//             extent_count:u16, per extent: [extent_index], extent_offset,
//             extent_length (each of the size given above, 0, 4 or 8 bytes;
//             a length of 0 is the rest of the data). Construction method 0
//             counts from the file's start, 1 from the start of `idat`'s
//             payload; others are not data this reader can place.
//     iref    full; boxes whose type is the reference type (`dimg`, `thmb`,
//             `auxl`, `cdsc`, ...): from_item_id, reference_count:u16,
//             to_item_id per reference (ids u16 in version 0, else u32)
//     iprp    boxes: `ipco` (the properties, as boxes, numbered from 1 in
//             order) and `ipma` (full; entry_count:u32; per entry: item_id
//             u16 (version 0) or u32, association_count:u8, then per
//             association essential:1 and property_index:7, or :15 when
//             flags & 1)
//     idat    the item data of construction method 1
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::image_utils::heif_boxes {

using Bytes = std::span<const std::uint8_t>;
using FourCC = std::array<char, 4>;

constexpr FourCC fourcc(std::string_view text) { return {text[0], text[1], text[2], text[3]}; }

// A byte range of the file.
struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Item {
    std::uint32_t id = 0;
    FourCC type{};  // zero for an item without an `infe` of version 2 or 3
    // The ranges its data lies in, clipped to the file (construction methods
    // 0 and 1); empty when the file does not hold them.
    std::vector<Extent> extents;
    // Indices into Meta::properties (from 0), in the order listed.
    std::vector<std::uint16_t> properties;
};

struct Reference {
    FourCC type{};
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

struct Property {
    FourCC type{};
    Bytes payload;  // after the box header (a full box's version and flags included)
};

struct Meta {
    std::uint32_t primary = 0;
    std::vector<Item> items;  // sorted by id
    std::vector<Reference> references;
    std::vector<Property> properties;

    [[nodiscard]] const Item* item(std::uint32_t id) const;
    // The items `from` refers to by references of `type`, in their order.
    [[nodiscard]] std::vector<std::uint32_t> references_from(std::uint32_t from, FourCC type) const;
    // The first property of `type` associated with the item, or none.
    [[nodiscard]] const Property* property(const Item& item, FourCC type) const;
};

// The most items a file may list (`iinf` and `iloc` alike). A photo holds
// its image or its grid's tiles, a thumbnail, metadata, and auxiliary images
// (alpha, depth, a gain map) that may be grids too; the largest image we
// decode (kMaxDecodedPixels) in tiles of 512 x 512 is 1024 tiles, with an
// alpha plane of as many twice that. libheif's reading of a file grows
// with the square of its items: 3072 take it 0.3 s, 19,000 take it 12 s.
inline constexpr std::uint64_t kMaxItems = 3072;

// The structure, or why it cannot be read: no `meta` box, a box that runs
// past what holds it, a count over kMaxItems, no primary item.
[[nodiscard]] std::expected<Meta, std::string> read_meta(Bytes file);

// The width and height of an `ispe` property's payload, or none when short.
struct Extents2D {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
[[nodiscard]] std::optional<Extents2D> spatial_extents(const Property& ispe);

}  // namespace vantro_core::image_utils::heif_boxes
