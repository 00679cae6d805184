// HEIC and AVIF through libheif. The container's rotation, mirroring and
// crop properties are applied by libheif while decoding; high bit depths are
// reduced to 8 bits.
#include "core/image_utils/decoders.hpp"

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

std::uint64_t be(Bytes b, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | b[at + i];
    return value;
}

// The payload bytes of the boxes of type `wanted` among those in [at, end)
// (as far as the file holds them); a `meta` box's children are searched too.
std::uint64_t box_payloads(Bytes b, std::size_t at, std::size_t end, std::string_view wanted) {
    std::uint64_t total = 0;
    while (at + 8 <= end) {
        std::uint64_t size = be(b, at, 4);
        std::size_t head = 8;
        if (size == 1) {
            if (at + 16 > end) break;
            size = be(b, at + 8, 8);
            head = 16;
        } else if (size == 0) {
            size = end - at;  // to the end of the file
        }
        if (size < head) break;
        const std::string_view type(reinterpret_cast<const char*>(b.data() + at + 4), 4);
        const std::size_t box_end = static_cast<std::size_t>(std::min<std::uint64_t>(end, at + size));
        if (type == wanted) total += box_end - (at + head);
        // A full box: version and flags before its children.
        if (type == "meta" && at + head + 4 <= box_end) total += box_payloads(b, at + head + 4, box_end, wanted);
        if (box_end < at + size) break;
        at = box_end;
    }
    return total;
}

}  // namespace

// The bytes of the media data (`mdat`) and item data (`idat`) boxes, less
// the primary image's metadata blocks (Exif, XMP) stored there: the coded
// images' data, without the boxes that describe them or any padding.
[[nodiscard]] std::uint64_t heif_image_data(Bytes bytes) {
    const std::uint64_t stored = box_payloads(bytes, 0, bytes.size(), "mdat") + box_payloads(bytes, 0, bytes.size(), "idat");
    std::uint64_t metadata = 0;
    if (auto primary = open_primary(bytes)) {
        heif_image_handle* handle = primary->handle.get();
        const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
        std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
        const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
        for (int i = 0; i < listed; ++i) metadata += heif_image_handle_get_metadata_size(handle, ids[static_cast<std::size_t>(i)]);
    }
    return stored - std::min(stored, metadata);
}

Decoded decode_heif(Bytes bytes) {
    auto primary = open_primary(bytes);
    if (!primary) return std::unexpected(primary.error());
    heif_image_handle* handle = primary->handle.get();
    const int declared_w = heif_image_handle_get_width(handle);
    const int declared_h = heif_image_handle_get_height(handle);
    if (declared_w <= 0 || declared_h <= 0) return std::unexpected(CodecError{"HEIF: invalid image size"});
    if (auto refusal = check_budgets(static_cast<std::uint64_t>(declared_w), static_cast<std::uint64_t>(declared_h),
                                     bytes.size(), kMaxHeifPixelsPerByte)) {
        return std::unexpected(*refusal);
    }
    // A derived image (a grid of tiles, an overlay) is set aside at the size
    // its own item data states, which need not be the declared one: a grid
    // that declares 8 x 12 may say 16973 x 22017. libheif reads that size
    // only while decoding and refuses it there when a side reaches its limit,
    // which bounds each side alone: so the limit becomes the longest declared
    // side (before and after the container's transformations) with room for
    // a coded image's padding to whole blocks, and the square of that side
    // must fit the byte budget as well.
    const int side_limit = std::max({declared_w, declared_h, heif_image_handle_get_ispe_width(handle),
                                     heif_image_handle_get_ispe_height(handle)}) +
                           kCodedPadding;
    const auto side = static_cast<std::uint64_t>(side_limit);
    if (!fits_byte_budget(side, side, bytes.size(), kMaxHeifPixelsPerByte)) {
        return std::unexpected(CodecError{
            fmt::format("HEIF: a side of {} pixels is too long for a file of {} bytes", side_limit, bytes.size())});
    }
    heif_context_set_maximum_image_size_limit(primary->context.get(), side_limit + 1);

    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    // At once: the decoder's planes and libheif's copy of them (4:4:4 at the
    // most, two bytes a sample above 8 bits), then the interleaved image
    // libheif converts them to and ours.
    const std::uint64_t sample_bytes = heif_image_handle_get_luma_bits_per_pixel(handle) > 8 ? 2 : 1;
    const std::uint64_t planes = (alpha ? 4 : 3) * sample_bytes;
    const std::uint64_t interleaved = alpha ? 4 : 3;
    const std::uint64_t needed = static_cast<std::uint64_t>(declared_w) * static_cast<std::uint64_t>(declared_h) *
                                 std::max(2 * planes + interleaved, 2 * interleaved);
    if (auto refusal = check_memory_budget(needed, bytes, heif_image_data)) {
        return std::unexpected(CodecError{fmt::format("HEIF: {}", refusal->message)});
    }
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    const heif_error error =
        heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    if (error.code == heif_error_Memory_allocation_error && error.subcode == heif_suberror_Security_limit_exceeded) {
        // Only the limit set above is in force: what libheif was about to
        // produce is larger than the declared image.
        return std::unexpected(CodecError{fmt::format("HEIF: the image to decode differs from the declared {}x{} ({})",
                                                      declared_w, declared_h, libheif_message(error))});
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
    if (width != declared_w || height != declared_h) {
        return std::unexpected(CodecError{fmt::format("HEIF: decoded size {}x{} differs from the declared {}x{}", width,
                                                      height, declared_w, declared_h)});
    }
    if (auto refusal = check_pixel_budget(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height))) {
        return std::unexpected(*refusal);
    }
    Image image = Image::blank(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                               alpha ? PixelLayout::Rgba : PixelLayout::Rgb);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(image.row(y), plane + static_cast<std::size_t>(stride) * y, image.row_bytes());
    }
    return image;
}

[[nodiscard]] std::optional<Dimensions> heif_dimensions(Bytes bytes) {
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
