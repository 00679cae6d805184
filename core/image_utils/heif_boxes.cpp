/*
 * Walks the nested boxes of a HEIF byte span and builds one table of items with their types, byte
 * ranges, references and properties. `read_meta` first notes where each child of `meta` lies, then
 * parses them in a fixed order whatever their order in the file: item types, then locations, then
 * references and property associations, which need the finished item list. Each step works through
 * a `Cursor` bounded to its box. Items end up sorted by id, which the binary searches here and in
 * `Meta::item` depend on. Property payloads are views into the input, so the file's bytes must
 * outlive the `Meta`.
 */
#include "core/image_utils/heif_boxes.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantro_core::image_utils::heif_boxes {
namespace {

// A cursor over [at, end) of the file; a read past `end` fails the cursor
// and gives zero, so a parse checks `ok` once at its end.
struct Cursor {
    // The whole file, even for a cursor over one box: `at` and `end` are file offsets, so nested
    // cursors and boxes share one coordinate system.
    Bytes file;
    // `at` must not pass `end`, or the unsigned subtraction in `left` would wrap to a huge count.
    std::size_t at = 0;
    std::size_t end = 0;
    bool ok = true;

    [[nodiscard]] std::size_t left() const { return end - at; }
    // Big-endian, for counts up to 8: the bytes 01 02 give 258. A count of 0 gives 0 without
    // moving, which is how `iloc` fields of width 0 are read.
    std::uint64_t read(std::size_t count) {
        if (!ok || count > left()) {
            ok = false;
            at = end;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) value = value << 8 | file[at + i];
        at += count;
        return value;
    }
    std::uint32_t u8() { return static_cast<std::uint32_t>(read(1)); }
    std::uint32_t u16() { return static_cast<std::uint32_t>(read(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
    // Does not test `ok` itself: a failed cursor already stands at `end`, so nothing is left and
    // this fails too.
    FourCC four() {
        FourCC c{};
        if (left() < 4) {
            ok = false;
            at = end;
            return c;
        }
        for (std::size_t i = 0; i < 4; ++i) c[i] = static_cast<char>(file[at + i]);
        at += 4;
        return c;
    }
};

struct Box {
    FourCC type{};
    std::size_t payload = 0;  // where the payload starts
    std::size_t end = 0;
};

// The next box of [cursor.at, cursor.end), the cursor moved past it; none at
// the end or when the box runs past the range.
std::optional<Box> next_box(Cursor& c) {
    // A tail too short for a header ends the walk without failing the cursor.
    if (c.left() < 8) return std::nullopt;
    const std::size_t start = c.at;
    std::uint64_t size = c.u32();
    Box box;
    box.type = c.four();
    // The 64-bit size follows the type, so the header is then 16 bytes instead of 8.
    if (size == 1) {
        size = c.read(8);
        if (!c.ok) return std::nullopt;
    } else if (size == 0) {
        size = c.end - start;
    }
    // The size counts the header, so it must be at least the 8 or 16 bytes just read; that also
    // makes each box move the cursor forward and the callers' loops end. Comparing with the room
    // left, rather than adding to `start`, cannot overflow: from 100 in a range ending at 150, a
    // size of 60 exceeds 50 and gives none.
    if (size < c.at - start || size > c.end - start) return std::nullopt;
    box.payload = c.at;
    box.end = start + static_cast<std::size_t>(size);
    c.at = box.end;
    return box;
}

Cursor inside(Bytes file, const Box& box) { return Cursor{file, box.payload, box.end}; }

using Error = std::unexpected<std::string>;

[[nodiscard]] Error too_many(std::string_view what, std::uint64_t count) {
    return Error(fmt::format("{} {} items, more than the {} a photo holds", what, count, kMaxItems));
}

}  // namespace

// Binary search, valid only while `items` is sorted by id. The pointer refers into `items`, so
// changing that vector can invalidate it.
const Item* Meta::item(std::uint32_t id) const {
    const auto at = std::ranges::lower_bound(items, id, {}, &Item::id);
    return at != items.end() && at->id == id ? &*at : nullptr;
}

// Several references may share a source and type; their targets are joined in file order, with
// repeats kept.
std::vector<std::uint32_t> Meta::references_from(std::uint32_t from, FourCC type) const {
    std::vector<std::uint32_t> to;
    for (const Reference& r : references) {
        if (r.from == from && r.type == type) to.insert(to.end(), r.to.begin(), r.to.end());
    }
    return to;
}

// Indexes without a bounds check: `read_meta` stores only indices that exist, so `of` must come
// from this same `Meta`.
const Property* Meta::property(const Item& of, FourCC type) const {
    for (const std::uint16_t index : of.properties) {
        if (properties[index].type == type) return &properties[index];
    }
    return nullptr;
}

std::optional<Extents2D> spatial_extents(const Property& ispe) {
    Cursor c{ispe.payload, 0, ispe.payload.size()};
    c.read(4);  // version, flags
    // Braces evaluate left to right, so the width is read before the height; function arguments
    // would not promise that.
    const Extents2D e{c.u32(), c.u32()};
    if (!c.ok) return std::nullopt;
    return e;
}

std::expected<Meta, std::string> read_meta(Bytes file) {
    Cursor top{file, 0, file.size()};
    std::optional<Box> meta;
    while (auto box = next_box(top)) {
        if (box->type == fourcc("meta")) {
            meta = box;
            break;
        }
    }
    // The 4 bytes are the version and flags skipped below; with fewer, the child cursor would
    // start beyond its end.
    if (!meta || meta->end - meta->payload < 4) return Error("HEIF: no readable meta box");

    Meta out;
    std::optional<Box> pitm, iinf, iloc, iref, iprp, idat;
    Cursor children{file, meta->payload + 4, meta->end};
    while (auto box = next_box(children)) {
        const FourCC t = box->type;
        std::optional<Box>* slot = t == fourcc("pitm")   ? &pitm
                                   : t == fourcc("iinf") ? &iinf
                                   : t == fourcc("iloc") ? &iloc
                                   : t == fourcc("iref") ? &iref
                                   : t == fourcc("iprp") ? &iprp
                                   : t == fourcc("idat") ? &idat
                                                         : nullptr;
        // The first box of each kind counts; repeats are ignored.
        if (slot != nullptr && !*slot) *slot = box;
    }
    if (!pitm || !iinf || !iloc) return Error("HEIF: the meta box lacks pitm, iinf or iloc");

    {
        Cursor c = inside(file, *pitm);
        const std::uint32_t version = c.u8();
        c.read(3);
        out.primary = version == 0 ? c.u16() : c.u32();
        if (!c.ok) return Error("HEIF: damaged pitm box");
    }

    // The item list: its declared count first, so a file of a million items
    // is refused before any of them is read.
    std::vector<std::pair<std::uint32_t, FourCC>> types;
    {
        Cursor c = inside(file, *iinf);
        const std::uint32_t version = c.u8();
        c.read(3);
        const std::uint64_t count = version == 0 ? c.u16() : c.u32();
        if (!c.ok) return Error("HEIF: damaged iinf box");
        if (count > kMaxItems) return too_many("the file lists", count);
        // Driven by the boxes present, not by the declared count, so the limit is checked again as
        // entries accumulate.
        while (auto infe = next_box(c)) {
            if (infe->type != fourcc("infe")) continue;
            if (types.size() == kMaxItems) return too_many("the file describes more than", kMaxItems);
            Cursor e = inside(file, *infe);
            const std::uint32_t infe_version = e.u8();
            e.read(3);
            if (infe_version < 2) continue;
            const std::uint32_t id = infe_version == 2 ? e.u16() : e.u32();
            e.u16();  // protection index
            const FourCC type = e.four();
            // An entry cut short is dropped without failing the file.
            if (e.ok) types.emplace_back(id, type);
        }
    }

    // Where the payload of `idat` lies, for construction method 1.
    const std::size_t idat_start = idat ? idat->payload : 0;
    // Without `idat` both bounds are 0, so extents of method 1 have no room and are left out.
    const std::size_t idat_end = idat ? idat->end : 0;
    {
        Cursor c = inside(file, *iloc);
        const std::uint32_t version = c.u8();
        c.read(3);
        const std::uint32_t sizes = c.u8();
        const std::uint32_t more = c.u8();
        // Two widths share a byte: 0x44 means 4-byte offsets and 4-byte lengths.
        const std::size_t offset_size = sizes >> 4;
        const std::size_t length_size = sizes & 15;
        const std::size_t base_size = more >> 4;
        const std::size_t index_size = version == 0 ? 0 : more & 15;
        const std::uint64_t count = version < 2 ? c.u16() : c.u32();
        if (!c.ok || version > 2) return Error("HEIF: damaged iloc box");
        for (const std::size_t s : {offset_size, length_size, base_size, index_size}) {
            if (s != 0 && s != 4 && s != 8) return Error("HEIF: damaged iloc box");
        }
        if (count > kMaxItems) return too_many("the file locates", count);
        out.items.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            Item item;
            item.id = version < 2 ? c.u16() : c.u32();
            const std::uint32_t method = version == 0 ? 0 : c.u16() & 15;
            c.u16();  // data reference index: 0, this file
            const std::uint64_t base = c.read(base_size);
            const std::uint32_t extents = c.u16();
            // Each extent takes at least its offset and length; a count the
            // box cannot hold is damage, found before anything is set aside.
            const std::size_t extent_bytes = index_size + offset_size + length_size;
            if (!c.ok || (extent_bytes != 0 && extents > c.left() / extent_bytes)) {
                return Error("HEIF: damaged iloc box");
            }
            const std::size_t data_start = method == 0 ? 0 : idat_start;
            const std::size_t data_end = method == 0 ? file.size() : idat_end;
            for (std::uint32_t e = 0; e < extents; ++e) {
                c.read(index_size);
                const std::uint64_t offset = c.read(offset_size);
                const std::uint64_t length = c.read(length_size);
                // Skipped only after its fields are read, so that the cursor stays aligned with
                // the next extent.
                if (method > 1) continue;
                const std::uint64_t span = data_end - data_start;
                // Offsets beyond the data, and sums that wrap, place nothing.
                if (base > span || offset > span - base) continue;
                const std::uint64_t from = data_start + base + offset;
                const std::uint64_t room = data_end - from;
                // In a 300-byte file, offset 100 leaves room for 200: a length of 50 stays 50,
                // while 0 or 1 << 30 becomes 200. An offset right at the end leaves 0 and adds no
                // extent.
                const std::uint64_t used = length == 0 ? room : std::min(length, room);
                if (used > 0) item.extents.push_back({from, used});
            }
            out.items.push_back(std::move(item));
        }
        if (!c.ok) return Error("HEIF: damaged iloc box");
    }
    // Items described but not located still count (their types matter).
    std::ranges::sort(out.items, {}, &Item::id);
    // Kept apart during the loop, since appending to `out.items` would break the order its binary
    // search needs.
    std::vector<Item> unlocated;
    for (const auto& [id, type] : types) {
        const auto at = std::ranges::lower_bound(out.items, id, {}, &Item::id);
        if (at != out.items.end() && at->id == id) {
            at->type = type;
        } else {
            // `iinf` and `iloc` may each be within the limit yet name different ids, up to 6144
            // together, so the combined list is checked too.
            if (out.items.size() + unlocated.size() >= kMaxItems) {
                return too_many("the file describes more than", kMaxItems);
            }
            unlocated.push_back(Item{id, type, {}, {}});
        }
    }
    if (!unlocated.empty()) {
        out.items.insert(out.items.end(), unlocated.begin(), unlocated.end());
        // Restores the order for the `ipma` lookups below and for `Meta::item`.
        std::ranges::sort(out.items, {}, &Item::id);
    }

    if (iref) {
        Cursor c = inside(file, *iref);
        const std::uint32_t version = c.u8();
        c.read(3);
        const std::size_t id_size = version == 0 ? 2 : 4;
        while (auto box = next_box(c)) {
            Cursor r = inside(file, *box);
            Reference ref;
            ref.type = box->type;
            ref.from = static_cast<std::uint32_t>(r.read(id_size));
            const std::uint32_t count = r.u16();
            // Checked before the reserve: with 6 bytes left and 2-byte ids, a count above 3 is
            // damage. The ids themselves are kept as read, so a target may have no item.
            if (!r.ok || count > r.left() / id_size) return Error("HEIF: damaged iref box");
            ref.to.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) ref.to.push_back(static_cast<std::uint32_t>(r.read(id_size)));
            out.references.push_back(std::move(ref));
        }
    }

    if (iprp) {
        Cursor c = inside(file, *iprp);
        // Associations wait until all of `iprp` is walked: an `ipma` may come before `ipco`, and
        // its indices can only be checked against the full property list.
        std::vector<Box> ipmas;
        while (auto box = next_box(c)) {
            if (box->type == fourcc("ipco") && out.properties.empty()) {
                Cursor p = inside(file, *box);
                while (auto property = next_box(p)) {
                    // The order of insertion is the numbering: property 1 of the file becomes
                    // `properties[0]`.
                    out.properties.push_back(
                        {property->type, file.subspan(property->payload, property->end - property->payload)});
                }
            } else if (box->type == fourcc("ipma")) {
                ipmas.push_back(*box);
            }
        }
        for (const Box& ipma : ipmas) {
            Cursor a = inside(file, ipma);
            const std::uint32_t version = a.u8();
            const std::uint32_t flags = static_cast<std::uint32_t>(a.read(3));
            const std::uint32_t entries = a.u32();
            // An entry takes at least its item id and count.
            const std::size_t id_size = version < 1 ? 2 : 4;
            if (!a.ok || entries > a.left() / (id_size + 1)) return Error("HEIF: damaged ipma box");
            for (std::uint32_t i = 0; i < entries; ++i) {
                const auto id = static_cast<std::uint32_t>(a.read(id_size));
                const std::uint32_t count = a.u8();
                const auto it = std::ranges::lower_bound(out.items, id, {}, &Item::id);
                Item* item = it != out.items.end() && it->id == id ? &*it : nullptr;
                // Associations of an unknown item are still read, to reach the next entry.
                for (std::uint32_t k = 0; k < count; ++k) {
                    // The top bit is the essential flag and is masked off: in the one-byte form
                    // 0x83 is property 3, stored as 2.
                    const std::uint32_t index = (flags & 1) != 0 ? a.u16() & 0x7FFF : a.u8() & 0x7F;
                    // Index 0 stands for no property, and one past the list is ignored; this is
                    // what lets `Meta::property` index directly.
                    if (item != nullptr && index >= 1 && index <= out.properties.size()) {
                        item->properties.push_back(static_cast<std::uint16_t>(index - 1));
                    }
                }
                if (!a.ok) return Error("HEIF: damaged ipma box");
            }
        }
    }
    // Tested last, once located and unlocated items are merged. On success `item(primary)` is not
    // null, though its extents may be empty.
    if (out.item(out.primary) == nullptr) return Error("HEIF: the primary item is not among the items");
    return out;
}

}  // namespace vantro_core::image_utils::heif_boxes
