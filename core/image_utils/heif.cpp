// HEIC and AVIF through libheif. Before libheif reads a file, our own reader
// of its item structure (heif_boxes.hpp) refuses what no photo holds: more
// items than kMaxItems, grids of more or smaller tiles than encoders write.
// libheif decodes the coded image without the container's transformations
// (libheif 1.15 refuses to mirror images of more than 8 bits before it
// reduces them); the crop, rotation and mirroring of the primary item are
// applied here, in the order the file lists them. High bit depths are
// reduced to 8 bits. Each operation reads the file with libheif once.
#include "core/image_utils/decoders.hpp"
#include "core/image_utils/heif_boxes.hpp"

#include <fmt/format.h>
#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <string_view>

namespace vantro_core::image_utils::decoders {
namespace {

// libheif's own limit on a side, set on every read rather than left to how
// the system's libheif was configured (this is its usual default): no image
// item whose declared extent is wider or taller is read.
constexpr int kMaxHeifSide = 32768;

// The byte budget. HEVC and AV1 have no floor of bits per pixel: a plain
// image costs next to nothing, and AV1 most of all (an all-white 6144 x 6144
// AVIF takes 782 bytes, 48000 pixels a byte; the same HEIC 1600). The bound
// is above every such image up to that size; photos come to a few pixels a
// byte.
constexpr std::uint64_t kMaxHeifPixelsPerByte = 65536;

// The most a coded image's side exceeds the image it holds: encoders code
// whole blocks (AV1 encoders 64 x 64 superblocks) and crop the rest away.
constexpr int kCodedPadding = 64;

void ensure_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

struct Primary {
    std::unique_ptr<heif_context, ContextFree> context;
    std::unique_ptr<heif_image_handle, HandleRelease> handle;
};

std::string_view libheif_message(const heif_error& error) {
    std::string_view message = error.message != nullptr ? error.message : "cannot read";
    // Some of libheif's messages end in a line break.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
    return message;
}

CodecError heif_failure(const heif_error& error) { return CodecError{fmt::format("HEIF: {}", libheif_message(error))}; }

// The context reads the caller's bytes without copying them: it must not
// outlive them.
[[nodiscard]] std::expected<Primary, CodecError> open_primary(Bytes bytes) {
    ensure_initialised();
    Primary primary;
    primary.context.reset(heif_context_alloc());
    if (!primary.context) return std::unexpected(CodecError{"HEIF: out of memory"});
    heif_context_set_maximum_image_size_limit(primary.context.get(), kMaxHeifSide);
    heif_error error =
        heif_context_read_from_memory_without_copy(primary.context.get(), bytes.data(), bytes.size(), nullptr);
    if (error.code != heif_error_Ok) return std::unexpected(heif_failure(error));
    heif_image_handle* handle = nullptr;
    error = heif_context_get_primary_image_handle(primary.context.get(), &handle);
    if (error.code != heif_error_Ok) return std::unexpected(heif_failure(error));
    primary.handle.reset(handle);
    return primary;
}


namespace boxes = heif_boxes;
using boxes::fourcc;

// The most tiles of one grid: the largest image we decode
// (kMaxDecodedPixels, 2^28 pixels) in the 512 x 512 tiles encoders write is
// 1024 tiles. libheif 1.15 starts a decoder for every tile (2 to 4 ms each),
// so a grid of thousands of tiny tiles costs seconds however little it holds.
constexpr std::uint64_t kMaxGridTiles = 1024;
// The least area of a tile of a grid of more than one: a quarter of the
// 512 x 512 tiles encoders write, so that the fixed memory allowance alone
// (about 55 million pixels of 8-bit 4:2:0, at most a few hundred such tiles)
// never pays for more than about a second of decoders being started.
// libheif's own encoder wraps an image of odd size in a grid of one tile of
// any size, which is no cost.
constexpr std::uint64_t kMinGridTileArea = 256 * 256;

// The grids (and overlays) of the file, each of at most kMaxGridTiles tiles
// of at least kMinGridTileArea, counted from the item references before
// anything is decoded.
[[nodiscard]] std::optional<CodecError> check_derived_images(const boxes::Meta& meta) {
    for (const boxes::Item& item : meta.items) {
        const auto tiles = meta.references_from(item.id, fourcc("dimg"));
        if (tiles.size() > kMaxGridTiles) {
            return CodecError{fmt::format("HEIF: a grid of {} tiles, more than the {} of the largest image", tiles.size(),
                                          kMaxGridTiles)};
        }
        if (tiles.size() < 2) continue;
        for (const std::uint32_t id : tiles) {
            const boxes::Item* tile = meta.item(id);
            const boxes::Property* ispe = tile != nullptr ? meta.property(*tile, fourcc("ispe")) : nullptr;
            const auto size = ispe != nullptr ? boxes::spatial_extents(*ispe) : std::nullopt;
            if (!size) continue;  // libheif refuses a tile without its size
            if (std::uint64_t{size->width} * size->height < kMinGridTileArea) {
                return CodecError{fmt::format("HEIF: a grid of {} tiles of {}x{}, smaller than encoders write",
                                              tiles.size(), size->width, size->height)};
            }
        }
    }
    return std::nullopt;
}

// The read of the item structure every operation starts with: a file that
// lists more items than a photo holds, or a derived image of more or
// smaller tiles than encoders write, is refused before libheif reads it
// (reading thousands of tiles' items costs libheif as much as decoding).
[[nodiscard]] std::expected<boxes::Meta, CodecError> read_structure(Bytes bytes) {
    auto meta = boxes::read_meta(bytes);
    if (!meta) return std::unexpected(CodecError{meta.error()});
    if (auto refusal = check_derived_images(*meta)) return std::unexpected(*refusal);
    return std::move(*meta);
}

// The items whose data the decode of the primary image reads: the primary
// image, its auxiliary images (alpha), and the tiles of each.
std::vector<const boxes::Item*> decoded_items(const boxes::Meta& meta) {
    std::vector<std::uint32_t> ids{meta.primary};
    for (const boxes::Reference& r : meta.references) {
        if (r.type == fourcc("auxl") && std::ranges::find(r.to, meta.primary) != r.to.end()) ids.push_back(r.from);
    }
    const std::size_t images = ids.size();
    for (std::size_t i = 0; i < images; ++i) {
        const auto tiles = meta.references_from(ids[i], fourcc("dimg"));
        ids.insert(ids.end(), tiles.begin(), tiles.end());
    }
    std::ranges::sort(ids);
    const auto [first, last] = std::ranges::unique(ids);
    ids.erase(first, last);
    std::vector<const boxes::Item*> items;
    for (const std::uint32_t id : ids) {
        if (const boxes::Item* item = meta.item(id)) items.push_back(item);
    }
    return items;
}

// The bytes of the file those items' data covers, each byte once however
// many extents name it.
std::uint64_t image_data_of(const boxes::Meta& meta) {
    std::vector<boxes::Extent> extents;
    for (const boxes::Item* item : decoded_items(meta)) extents.insert(extents.end(), item->extents.begin(), item->extents.end());
    std::ranges::sort(extents, {}, &boxes::Extent::offset);
    std::uint64_t total = 0;
    std::uint64_t covered_to = 0;
    for (const boxes::Extent& e : extents) {
        const std::uint64_t from = std::max(e.offset, covered_to);
        const std::uint64_t to = e.offset + e.length;
        if (to > from) total += to - from;
        covered_to = std::max(covered_to, to);
    }
    return total;
}

// How the primary image is coded, from its decoder configuration (a grid's
// from its first tile's): the codec, chroma subsampling and bit depth.
struct Coding {
    bool av1 = false;
    int chroma = 420;  // 400 (grey), 420, 422, 444
    bool deep = false;  // more than 8 bits a sample
    bool alpha = false;
};

Coding coding_of(const boxes::Meta& meta) {
    Coding coding;
    const boxes::Item* image = meta.item(meta.primary);
    if (image != nullptr && image->type == fourcc("grid")) {
        const auto tiles = meta.references_from(image->id, fourcc("dimg"));
        image = tiles.empty() ? nullptr : meta.item(tiles.front());
    }
    if (image != nullptr) {
        if (const boxes::Property* hvcc = meta.property(*image, fourcc("hvcC")); hvcc && hvcc->payload.size() > 18) {
            constexpr int kChroma[] = {400, 420, 422, 444};
            coding.chroma = kChroma[hvcc->payload[16] & 3];
            coding.deep = (hvcc->payload[17] & 7) != 0 || (hvcc->payload[18] & 7) != 0;
        } else if (const boxes::Property* av1c = meta.property(*image, fourcc("av1C")); av1c && av1c->payload.size() > 2) {
            coding.av1 = true;
            const std::uint8_t b = av1c->payload[2];
            coding.deep = (b & 0x40) != 0;
            const bool x = (b & 0x08) != 0;
            const bool y = (b & 0x04) != 0;
            coding.chroma = (b & 0x10) != 0 ? 400 : x && y ? 420 : x ? 422 : 444;
        } else {
            // Unknown to us: counted as the costliest coding libheif decodes.
            coding.av1 = true;
            coding.deep = true;
            coding.chroma = 444;
        }
    }
    for (const boxes::Reference& r : meta.references) {
        if (r.type != fourcc("auxl") || std::ranges::find(r.to, meta.primary) == r.to.end()) continue;
        const boxes::Item* aux = meta.item(r.from);
        const boxes::Property* auxc = aux != nullptr ? meta.property(*aux, fourcc("auxC")) : nullptr;
        if (auxc == nullptr) continue;
        const std::string_view urn(reinterpret_cast<const char*>(auxc->payload.data()), auxc->payload.size());
        if (urn.find("alpha") != std::string_view::npos) coding.alpha = true;
    }
    return coding;
}

// The bytes a pixel of the decode needs at its peak, in halves of a byte,
// measured with Debian's libheif 1.15 (libde265, dav1d) on 12-megapixel
// photos and rounded up by a tenth or more: the decoder's picture, libheif's
// copy of it, its conversion to 8-bit interleaved RGB (through 16-bit
// planes above 8 bits) and our raster. Measured peaks, in bytes a pixel:
// HEVC 4:2:0 6.1, 4:4:4 6.5, 10-bit 4:2:0 12.0, 10-bit 4:4:4 12.5, 4:2:0
// with alpha 9.5; AV1 4:2:0 7.1, 4:4:4 13.3, 12-bit 4:2:0 13.3, 4:2:0 with
// alpha 13.2. 4:2:2 is counted as 4:4:4, grey as 4:2:0; AV1 above 8 bits
// at 4:4:4, not measured (the encoder fails), as twice its 8-bit peak.
std::uint64_t half_bytes_per_pixel(const Coding& c) {
    const bool full_chroma = c.chroma == 422 || c.chroma == 444;
    std::uint64_t halves = 0;
    if (!c.av1) {
        halves = c.deep ? (full_chroma ? 29 : 28) : (full_chroma ? 15 : 14);
        if (c.alpha) halves += c.deep ? 16 : 8;
    } else {
        halves = c.deep ? (full_chroma ? 60 : 30) : (full_chroma ? 30 : 16);
        if (c.alpha) halves += c.deep ? 28 : 14;
    }
    return halves;
}

// The plan of a decode, from the file's headers alone.
struct Plan {
    boxes::Meta meta;
    HeifDecodePlan figures;
};

// `meta` as read_structure gives it.
Plan plan_decode(boxes::Meta meta, std::uint32_t width, std::uint32_t height) {
    Plan plan{std::move(meta), {}};
    plan.figures.bytes_per_pixel_x2 = half_bytes_per_pixel(coding_of(plan.meta));
    plan.figures.needed = std::uint64_t{width} * height * plan.figures.bytes_per_pixel_x2 / 2;
    plan.figures.image_data = image_data_of(plan.meta);
    plan.figures.budget = decode_memory_budget(plan.figures.image_data);
    return plan;
}

// The transformative properties of the primary item, applied in their
// listed order, as one crop of the coded image followed by one of the
// EXIF orientation operations (image.hpp): however many the file lists,
// the raster is cropped and turned once.
struct Transform {
    PixelRegion crop;
    std::uint32_t orientation = 1;
};

struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// Where pixel p of a w x h image lands under the orientation operation.
Point oriented_point(std::uint32_t orientation, Point p, std::int64_t w, std::int64_t h) {
    switch (orientation) {
        case 2: return {w - 1 - p.x, p.y};
        case 3: return {w - 1 - p.x, h - 1 - p.y};
        case 4: return {p.x, h - 1 - p.y};
        case 5: return {p.y, p.x};
        case 6: return {h - 1 - p.y, p.x};
        case 7: return {h - 1 - p.y, w - 1 - p.x};
        case 8: return {p.y, w - 1 - p.x};
        default: return p;
    }
}

bool swaps(std::uint32_t orientation) { return orientation >= 5 && orientation <= 8; }

// The orientation operation that does `first`, then `then`.
std::uint32_t compose(std::uint32_t first, std::uint32_t then) {
    constexpr std::int64_t w = 2;
    constexpr std::int64_t h = 3;
    const std::int64_t w1 = swaps(first) ? h : w;
    const std::int64_t h1 = swaps(first) ? w : h;
    for (std::uint32_t candidate = 1; candidate <= 8; ++candidate) {
        bool same = true;
        for (const Point p : {Point{0, 0}, Point{1, 0}, Point{0, 1}}) {
            same = same && oriented_point(candidate, p, w, h) == oriented_point(then, oriented_point(first, p, w, h), w1, h1);
        }
        if (same) return candidate;
    }
    return 1;
}

std::uint32_t inverse(std::uint32_t orientation) {
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

// A fraction of the clean aperture box, with the arithmetic and rounding of
// libheif 1.15 (whose crop photos were decoded with before): sums keep a
// shared denominator, integers truncate toward zero, and rounding adds half
// the denominator (itself truncated) before truncating. The same value in
// other terms can round differently, so the terms follow libheif's too.
// The terms are wide enough that no field of the box overflows them.
__extension__ using Wide = __int128;
struct Fraction {
    Wide n = 0;
    Wide d = 1;

    Fraction operator+(const Fraction& b) const { return d == b.d ? Fraction{n + b.n, d} : Fraction{n * b.d + b.n * d, d * b.d}; }
    Fraction operator-(const Fraction& b) const { return d == b.d ? Fraction{n - b.n, d} : Fraction{n * b.d - b.n * d, d * b.d}; }
    Fraction operator+(Wide v) const { return {n + v * d, d}; }
    Fraction operator-(Wide v) const { return {n - v * d, d}; }
    Fraction operator/(Wide v) const { return {n, d * v}; }
    // Clipped to the range of a pixel position, which is all they are used for.
    std::int64_t round_down() const { return clipped(n / d); }
    std::int64_t round() const { return clipped((n + d / 2) / d); }
    static std::int64_t clipped(Wide v) { return static_cast<std::int64_t>(std::clamp<Wide>(v, -(Wide{1} << 40), Wide{1} << 40)); }
};

[[nodiscard]] std::expected<Transform, CodecError> transform_of(const boxes::Meta& meta, std::uint32_t width,
                                                                std::uint32_t height) {
    Transform t;
    t.crop = {0, 0, width, height};
    const boxes::Item* primary = meta.item(meta.primary);
    for (const std::uint16_t index : primary->properties) {
        const boxes::Property& p = meta.properties[index];
        if (p.type == fourcc("irot") && !p.payload.empty()) {
            // Anticlockwise in quarter turns.
            constexpr std::uint32_t kTurn[] = {1, 8, 3, 6};
            t.orientation = compose(t.orientation, kTurn[p.payload[0] & 3]);
        } else if (p.type == fourcc("imir") && !p.payload.empty()) {
            // As libheif 1.15 writes and reads it (and so as photos decoded
            // before were turned): axis 0 swaps top and bottom, 1 left and
            // right.
            t.orientation = compose(t.orientation, (p.payload[0] & 1) == 0 ? 4 : 2);
        } else if (p.type == fourcc("clap")) {
            if (p.payload.size() < 32) return std::unexpected(CodecError{"HEIF: damaged clean aperture"});
            auto field = [&](std::size_t i) {
                const std::size_t at = 4 * i;
                return static_cast<std::uint32_t>(p.payload[at]) << 24 | static_cast<std::uint32_t>(p.payload[at + 1]) << 16 |
                       static_cast<std::uint32_t>(p.payload[at + 2]) << 8 | p.payload[at + 3];
            };
            const auto signed_field = [&](std::size_t i) { return Wide{static_cast<std::int32_t>(field(i))}; };
            const Fraction cw{signed_field(0), signed_field(1)}, ch{signed_field(2), signed_field(3)};
            const Fraction ox{signed_field(4), signed_field(5)}, oy{signed_field(6), signed_field(7)};
            if (cw.d == 0 || ch.d == 0 || ox.d == 0 || oy.d == 0) {
                return std::unexpected(CodecError{"HEIF: damaged clean aperture"});
            }
            // The image as it stands before this crop.
            const std::int64_t w = swaps(t.orientation) ? t.crop.height : t.crop.width;
            const std::int64_t h = swaps(t.orientation) ? t.crop.width : t.crop.height;
            // The first pixel is the centre, offset + (side - 1) / 2, less
            // (aperture - 1) / 2, rounded down across the image and to the
            // nearest pixel down it; the last is the first plus aperture - 1,
            // rounded. As libheif
            // does, the ends are clipped to the image and an aperture less
            // than two pixels across is refused.
            const std::int64_t first_x = (ox + Fraction{w - 1, 2} - (cw - 1) / 2).round_down();
            const std::int64_t first_y = (oy + Fraction{h - 1, 2} - (ch - 1) / 2).round();
            const std::int64_t last_x = (cw - 1 + first_x).round();
            const std::int64_t last_y = (ch - 1 + first_y).round();
            const std::int64_t left = std::max<std::int64_t>(0, first_x);
            const std::int64_t top = std::max<std::int64_t>(0, first_y);
            const std::int64_t right = std::min<std::int64_t>(w - 1, last_x) + 1;
            const std::int64_t bottom = std::min<std::int64_t>(h - 1, last_y) + 1;
            if (right - 1 <= left || bottom - 1 <= top) {
                return std::unexpected(CodecError{"HEIF: empty clean aperture"});
            }
            // Its corners in the coded image, before the turns so far.
            const std::uint32_t back = inverse(t.orientation);
            const Point a = oriented_point(back, {left, top}, w, h);
            const Point b = oriented_point(back, {right - 1, bottom - 1}, w, h);
            t.crop.x += static_cast<std::uint32_t>(std::min(a.x, b.x));
            t.crop.y += static_cast<std::uint32_t>(std::min(a.y, b.y));
            t.crop.width = static_cast<std::uint32_t>(std::abs(a.x - b.x) + 1);
            t.crop.height = static_cast<std::uint32_t>(std::abs(a.y - b.y) + 1);
        }
    }
    return t;
}

// The size of the primary image before its transformations: a grid's
// output size as its item data states it, else its spatial extents. (The
// two differ in files written by libheif 1.15, whose encoder gives a grid
// the extents of the turned image.)
std::optional<boxes::Extents2D> coded_size(Bytes bytes, const boxes::Meta& meta) {
    const boxes::Item& primary = *meta.item(meta.primary);
    if (primary.type == fourcc("grid")) {
        if (primary.extents.empty()) return std::nullopt;
        const boxes::Extent& e = primary.extents.front();
        // version, flags, rows - 1, columns - 1, width, height (16 bits, or
        // 32 when flags & 1).
        if (e.length < 8) return std::nullopt;
        const std::uint8_t* g = bytes.data() + e.offset;
        boxes::Extents2D output;
        if ((g[1] & 1) == 0) {
            output = {static_cast<std::uint32_t>(g[4] << 8 | g[5]), static_cast<std::uint32_t>(g[6] << 8 | g[7])};
        } else {
            if (e.length < 12) return std::nullopt;
            auto be32 = [](const std::uint8_t* q) {
                return static_cast<std::uint32_t>(q[0]) << 24 | static_cast<std::uint32_t>(q[1]) << 16 |
                       static_cast<std::uint32_t>(q[2]) << 8 | q[3];
            };
            output = {be32(g + 4), be32(g + 8)};
        }
        // A grid whose output is not the image its extents declare (either
        // way round) is damaged.
        const boxes::Property* ispe = meta.property(primary, fourcc("ispe"));
        const auto declared = ispe != nullptr ? boxes::spatial_extents(*ispe) : std::nullopt;
        if (!declared) return std::nullopt;
        const bool same = declared->width == output.width && declared->height == output.height;
        const bool turned = declared->width == output.height && declared->height == output.width;
        if (!same && !turned) return std::nullopt;
        return output;
    }
    const boxes::Property* ispe = meta.property(primary, fourcc("ispe"));
    return ispe != nullptr ? boxes::spatial_extents(*ispe) : std::nullopt;
}

}  // namespace

[[nodiscard]] std::uint64_t heif_image_data(Bytes bytes) {
    auto meta = boxes::read_meta(bytes);
    return meta ? image_data_of(*meta) : 0;
}

[[nodiscard]] std::expected<HeifDecodePlan, CodecError> heif_decode_plan(Bytes bytes) {
    auto meta = read_structure(bytes);
    if (!meta) return std::unexpected(meta.error());
    const auto size = coded_size(bytes, *meta);
    if (!size) return std::unexpected(CodecError{"HEIF: the primary image has no size"});
    return plan_decode(std::move(*meta), size->width, size->height).figures;
}

Decoded decode_heif(Bytes bytes) {
    // The structure first: libheif never reads a file it refuses.
    auto meta = read_structure(bytes);
    if (!meta) return std::unexpected(meta.error());
    auto primary = open_primary(bytes);
    if (!primary) return std::unexpected(primary.error());
    heif_image_handle* handle = primary->handle.get();
    // The size libheif declares (the size read_dimensions reports) and the
    // coded image's before its transformations.
    const int declared_w = heif_image_handle_get_width(handle);
    const int declared_h = heif_image_handle_get_height(handle);
    const auto coded = coded_size(bytes, *meta);
    const int coded_w = coded ? static_cast<int>(std::min<std::uint32_t>(coded->width, INT_MAX)) : 0;
    const int coded_h = coded ? static_cast<int>(std::min<std::uint32_t>(coded->height, INT_MAX)) : 0;
    if (declared_w <= 0 || declared_h <= 0 || coded_w <= 0 || coded_h <= 0) {
        return std::unexpected(CodecError{"HEIF: the image's size differs from the declared one or is missing"});
    }
    if (auto refusal = check_budgets(static_cast<std::uint64_t>(coded_w), static_cast<std::uint64_t>(coded_h),
                                     bytes.size(), kMaxHeifPixelsPerByte)) {
        return std::unexpected(*refusal);
    }
    // A derived image (a grid of tiles, an overlay) is set aside at the size
    // its own item data states, which need not be the declared one: a grid
    // that declares 8 x 12 may say 16973 x 22017. libheif reads that size
    // only while decoding and refuses it there when a side reaches its limit,
    // which bounds each side alone: so the limit becomes the longest side of
    // the coded image with room for its padding to whole blocks, and the
    // square of that side must fit the byte budget as well.
    const int side_limit = std::max(coded_w, coded_h) + kCodedPadding;
    const auto side = static_cast<std::uint64_t>(side_limit);
    if (!fits_byte_budget(side, side, bytes.size(), kMaxHeifPixelsPerByte)) {
        return std::unexpected(CodecError{
            fmt::format("HEIF: a side of {} pixels is too long for a file of {} bytes", side_limit, bytes.size())});
    }
    heif_context_set_maximum_image_size_limit(primary->context.get(), side_limit + 1);

    const Plan plan = plan_decode(std::move(*meta), static_cast<std::uint32_t>(coded_w), static_cast<std::uint32_t>(coded_h));
    const HeifDecodePlan& figures = plan.figures;
    if (figures.needed > figures.budget) {
        const MemoryRefusal refusal{figures.needed, figures.budget, figures.image_data};
        return std::unexpected(CodecError{fmt::format("HEIF: {}", memory_refusal_error(refusal).message)});
    }

    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    options->ignore_transformations = 1;
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    const heif_error error =
        heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    if (error.code == heif_error_Memory_allocation_error && error.subcode == heif_suberror_Security_limit_exceeded) {
        // Only the limit set above is in force: what libheif was about to
        // produce is larger than the declared image.
        return std::unexpected(CodecError{fmt::format("HEIF: the image to decode differs from the declared {}x{} ({})",
                                                      coded_w, coded_h, libheif_message(error))});
    }
    if (error.code != heif_error_Ok) return std::unexpected(heif_failure(error));
    std::unique_ptr<heif_image, ImageRelease> raster(decoded);

    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    if (plane == nullptr || width <= 0 || height <= 0 ||
        heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved) != 8) {
        return std::unexpected(CodecError{"HEIF: unexpected decoded image"});
    }
    // The coded image may disagree with the size its container declares (which
    // read_dimensions reports and callers lay out by): such a file is damaged.
    // libheif 1.15's encoder gives an image the extents of its turned
    // image: either way round is the coded image.
    if (!((width == coded_w && height == coded_h) || (width == coded_h && height == coded_w))) {
        return std::unexpected(CodecError{fmt::format("HEIF: decoded size {}x{} differs from the declared {}x{}", width,
                                                      height, coded_w, coded_h)});
    }
    if (auto refusal = check_pixel_budget(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
        return std::unexpected(*refusal);
    }
    Image image = Image::unset(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                               alpha ? PixelLayout::Rgba : PixelLayout::Rgb);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(image.row(y), plane + static_cast<std::size_t>(stride) * y, image.row_bytes());
    }
    raster.reset();

    const auto transform = transform_of(plan.meta, image.width, image.height);
    if (!transform) return std::unexpected(transform.error());
    const PixelRegion& crop = transform->crop;
    if (crop != PixelRegion{0, 0, image.width, image.height}) {
        if (!region_inside(crop, image.width, image.height)) {
            return std::unexpected(CodecError{"HEIF: the clean aperture lies outside the image"});
        }
        image = vantro_core::image_utils::crop(image, crop.x, crop.y, crop.width, crop.height);
    }
    image = apply_orientation(std::move(image), transform->orientation);
    if (image.width != static_cast<std::uint32_t>(declared_w) || image.height != static_cast<std::uint32_t>(declared_h)) {
        return std::unexpected(CodecError{fmt::format("HEIF: the transformed size {}x{} differs from the declared {}x{}",
                                                      image.width, image.height, declared_w, declared_h)});
    }
    return image;
}

[[nodiscard]] std::optional<Dimensions> heif_dimensions(Bytes bytes) {
    // A structure decode_heif refuses is never given to libheif.
    if (!read_structure(bytes)) return std::nullopt;
    auto primary = open_primary(bytes);
    if (!primary) return std::nullopt;
    const int width = heif_image_handle_get_width(primary->handle.get());
    const int height = heif_image_handle_get_height(primary->handle.get());
    if (width <= 0 || height <= 0) return std::nullopt;
    return Dimensions{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

bool is_readable_heif(Bytes bytes) {
    ensure_initialised();
    const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    return heif_check_filetype(bytes.data(), length) == heif_filetype_yes_supported;
}

[[nodiscard]] std::optional<std::vector<std::uint8_t>> heif_exif_block(Bytes bytes) {
    // A structure decode_heif refuses is never given to libheif.
    if (!read_structure(bytes)) return std::nullopt;
    auto primary = open_primary(bytes);
    if (!primary) return std::nullopt;
    heif_image_handle* handle = primary->handle.get();
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1) return std::nullopt;
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size > bytes.size()) return std::nullopt;
    std::vector<std::uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return std::nullopt;
    return block;
}

}  // namespace vantro_core::image_utils::decoders
