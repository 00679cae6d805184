// The item structure reader on hand-made meta boxes: counts over the limit
// are refused from the declared count alone, extents are clipped to the
// file, and damaged lengths are errors, never reads past the box.
#include "core/image_utils/heif_boxes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace heif_boxes_test {
namespace {

namespace hb = vantro_core::image_utils::heif_boxes;
using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes box(const std::string& type, const Bytes& payload) {
    Bytes b;
    put(b, payload.size() + 8, 4);
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes full(std::uint8_t version, Bytes rest) {
    rest.insert(rest.begin(), {version, 0, 0, 0});
    return rest;
}

// A file of `items` items of type hvc1 (item 1 primary), each located at
// [100, 100 + length) (version 0 offsets and lengths of 4 bytes), with item
// 1 referring to items 2.. as its tiles when `grid`.
Bytes file_of(std::uint32_t declared, std::uint32_t items, std::uint32_t length, bool grid) {
    Bytes pitm = full(0, {0, 1});
    Bytes iinf_body;
    put(iinf_body, declared, 2);
    for (std::uint32_t id = 1; id <= items; ++id) {
        Bytes e;
        put(e, id, 2);
        put(e, 0, 2);
        const std::string type = id == 1 && grid ? "grid" : "hvc1";
        e.insert(e.end(), type.begin(), type.end());
        const Bytes infe = box("infe", full(2, e));
        iinf_body.insert(iinf_body.end(), infe.begin(), infe.end());
    }
    Bytes iloc_body{0x44, 0x00};
    put(iloc_body, items, 2);
    for (std::uint32_t id = 1; id <= items; ++id) {
        put(iloc_body, id, 2);
        put(iloc_body, 0, 2);  // data reference
        put(iloc_body, 1, 2);  // one extent
        put(iloc_body, 100, 4);
        put(iloc_body, length, 4);
    }
    Bytes meta_body = box("pitm", pitm);
    for (const Bytes& b : {box("iinf", full(0, iinf_body)), box("iloc", full(0, iloc_body))}) {
        meta_body.insert(meta_body.end(), b.begin(), b.end());
    }
    if (grid) {
        Bytes ref;
        put(ref, 1, 2);
        put(ref, items - 1, 2);
        for (std::uint32_t id = 2; id <= items; ++id) put(ref, id, 2);
        const Bytes iref = box("iref", full(0, box("dimg", ref)));
        meta_body.insert(meta_body.end(), iref.begin(), iref.end());
    }
    Bytes file = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0});
    const Bytes meta = box("meta", full(0, meta_body));
    file.insert(file.end(), meta.begin(), meta.end());
    if (file.size() < 300) file.resize(300, 0);
    return file;
}

TEST(HeifBoxes, ReadsItemsExtentsAndTiles) {
    const Bytes file = file_of(4, 4, 50, true);
    const auto meta = hb::read_meta(file);
    ASSERT_TRUE(meta.has_value()) << meta.error();
    EXPECT_EQ(meta->primary, 1u);
    ASSERT_EQ(meta->items.size(), 4u);
    EXPECT_EQ(meta->item(1)->type, hb::fourcc("grid"));
    ASSERT_EQ(meta->item(3)->extents.size(), 1u);
    EXPECT_EQ(meta->item(3)->extents[0].offset, 100u);
    EXPECT_EQ(meta->item(3)->extents[0].length, 50u);
    EXPECT_EQ(meta->references_from(1, hb::fourcc("dimg")), (std::vector<std::uint32_t>{2, 3, 4}));
}

TEST(HeifBoxes, RefusesTooManyItemsAndDamage) {
    // An extent longer than the file is clipped to it.
    const Bytes long_extent = file_of(2, 2, 1u << 30, false);
    const auto clipped = hb::read_meta(long_extent);
    ASSERT_TRUE(clipped.has_value()) << clipped.error();
    EXPECT_EQ(clipped->item(2)->extents[0].length, long_extent.size() - 100);

    const struct {
        std::string name;
        Bytes file;
        std::string error;
    } cases[] = {
        {"a declared count over the limit", file_of(hb::kMaxItems + 1, 2, 10, false), "more than the"},
        {"more item entries than the limit", file_of(2, hb::kMaxItems + 1, 10, false), "more than the"},
        {"no meta box", box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0}), "no readable meta box"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto meta = hb::read_meta(c.file);
        ASSERT_FALSE(meta.has_value());
        EXPECT_NE(meta.error().find(c.error), std::string::npos) << meta.error();
    }
    // Every truncation of a valid file is read or refused, never past its end.
    const Bytes file = file_of(4, 4, 50, true);
    for (std::size_t n = 0; n < file.size(); ++n) {
        (void)hb::read_meta(std::span<const std::uint8_t>(file.data(), n));
    }
}

}  // namespace
}  // namespace heif_boxes_test
