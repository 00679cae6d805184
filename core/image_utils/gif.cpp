// GIF through giflib: the first frame, placed on the logical screen; pixels
// outside the frame and the frame's transparent colour are fully transparent.
#include "core/image_utils/decoders.hpp"

#include <fmt/format.h>
#include <gif_lib.h>

#include <cstring>

namespace vantro_core::image_utils::decoders {
namespace {

// The byte budget: an LZW code of at most 12 bits stands for a string of at
// most 4096 pixels, so the data gives no more than about 2700 pixels a byte
// (an all-white image comes to 1200); 4096 leaves room for the short codes
// that start a table. The raster set aside is the logical screen, which the
// first frame's data must pay for: a tiny frame on a huge screen is refused.
constexpr std::uint64_t kMaxGifPixelsPerByte = 4096;

struct Reader {
    Bytes bytes;
    std::size_t at = 0;
};

int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<Reader*>(gif->UserData);
    const std::size_t wanted = length > 0 ? static_cast<std::size_t>(length) : 0;
    const std::size_t n = std::min(wanted, reader->bytes.size() - reader->at);
    std::memcpy(out, reader->bytes.data() + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

CodecError gif_error(int code) {
    const char* text = GifErrorString(code);
    return CodecError{fmt::format("GIF: {}", text != nullptr ? text : "cannot read")};
}

[[nodiscard]] std::expected<GifHandle, CodecError> open(Reader& reader) {
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, read_from_memory, &error);
    if (gif == nullptr) return std::unexpected(gif_error(error));
    return GifHandle(gif);
}

// Skips a run of data sub-blocks (each a length byte and that many bytes,
// ended by a zero length) from `at`, adding their bytes to `total`; the
// position after the run, or the end of the file.
std::size_t skip_sub_blocks(Bytes b, std::size_t at, std::uint64_t* total) {
    while (at < b.size()) {
        const std::size_t length = b[at++];
        if (length == 0) return at;
        const std::size_t held = std::min(length, b.size() - at);
        if (total != nullptr) *total += held;
        at += held;
    }
    return at;
}

std::size_t colour_table_bytes(std::uint8_t flags) {
    return (flags & 0x80) != 0 ? std::size_t{3} << ((flags & 0x07) + 1) : 0;
}

}  // namespace

// The bytes of the first image's LZW data sub-blocks, the only image a
// decode reads: extensions (comments, application data), later frames and
// whatever follows are not counted.
[[nodiscard]] std::uint64_t gif_image_data(Bytes b) {
    constexpr std::size_t header = 6 + 7;  // signature and version, logical screen
    if (b.size() < header || std::memcmp(b.data(), "GIF", 3) != 0) return 0;
    std::size_t at = header + colour_table_bytes(b[10]);
    while (at < b.size()) {
        const std::uint8_t introducer = b[at];
        if (introducer == 0x21) {  // extension: label, then sub-blocks
            at = skip_sub_blocks(b, at + 2, nullptr);
        } else if (introducer == 0x2C) {  // image descriptor
            constexpr std::size_t descriptor = 10;
            if (at + descriptor > b.size()) return 0;
            at += descriptor + colour_table_bytes(b[at + 9]) + 1;  // and the LZW minimum code size
            std::uint64_t total = 0;
            skip_sub_blocks(b, at, &total);
            return total;
        } else {
            return 0;  // the trailer, or damage: no image
        }
    }
    return 0;
}

Decoded decode_gif(Bytes bytes) {
    Reader reader{bytes};
    auto opened = open(reader);
    if (!opened) return std::unexpected(opened.error());
    GifFileType* gif = opened->get();

    int transparent_index = -1;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        if (record == TERMINATE_RECORD_TYPE) return std::unexpected(CodecError{"GIF: no image in the file"});
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                transparent_index = (block[1] & 0x01) != 0 ? block[4] : -1;
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        const GifImageDesc& frame = gif->Image;
        const ColorMapObject* palette = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
        if (palette == nullptr) return std::unexpected(CodecError{"GIF: image without a colour table"});
        const auto frame_w = static_cast<std::uint32_t>(std::max(0, frame.Width));
        const auto frame_h = static_cast<std::uint32_t>(std::max(0, frame.Height));
        // A screen of zero size takes the frame's.
        const auto screen_w = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth) : frame_w;
        const auto screen_h = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight) : frame_h;
        if (auto refusal = check_budgets(screen_w, screen_h, bytes.size(), kMaxGifPixelsPerByte)) {
            return std::unexpected(*refusal);
        }
        if (auto refusal = check_budgets(frame_w, frame_h, bytes.size(), kMaxGifPixelsPerByte)) {
            return std::unexpected(*refusal);
        }

        // The screen is paid for by the first frame's data: a frame of a few
        // pixels does not get a screen of gigabytes.
        if (auto refusal = check_memory_budget(std::uint64_t{screen_w} * screen_h * 4 + frame_w, bytes,
                                               gif_image_data)) {
            return std::unexpected(CodecError{fmt::format("GIF: {}", refusal->message)});
        }
        Image image = Image::blank(screen_w, screen_h, PixelLayout::Rgba);
        std::vector<GifPixelType> line(frame_w);
        const auto left = static_cast<std::uint32_t>(std::max(0, frame.Left));
        const auto top = static_cast<std::uint32_t>(std::max(0, frame.Top));
        auto put_line = [&](std::uint32_t y) {
            const std::uint64_t screen_y = static_cast<std::uint64_t>(top) + y;
            if (screen_y >= screen_h) return;
            std::uint8_t* out = image.row(static_cast<std::uint32_t>(screen_y));
            for (std::uint32_t x = 0; x < frame_w; ++x) {
                const std::uint64_t screen_x = static_cast<std::uint64_t>(left) + x;
                if (screen_x >= screen_w) break;
                const int index = line[x];
                if (index == transparent_index || index >= palette->ColorCount) continue;
                const GifColorType& colour = palette->Colors[index];
                std::uint8_t* px = out + screen_x * 4;
                px[0] = colour.Red;
                px[1] = colour.Green;
                px[2] = colour.Blue;
                px[3] = 255;
            }
        };
        if (frame.Interlace) {
            static constexpr std::uint32_t start[] = {0, 4, 2, 1};
            static constexpr std::uint32_t step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (std::uint32_t y = start[pass]; y < frame_h; y += step[pass]) {
                    if (DGifGetLine(gif, line.data(), static_cast<int>(frame_w)) == GIF_ERROR) {
                        return std::unexpected(gif_error(gif->Error));
                    }
                    put_line(y);
                }
            }
        } else {
            for (std::uint32_t y = 0; y < frame_h; ++y) {
                if (DGifGetLine(gif, line.data(), static_cast<int>(frame_w)) == GIF_ERROR) {
                    return std::unexpected(gif_error(gif->Error));
                }
                put_line(y);
            }
        }
        return image;
    }
}

[[nodiscard]] std::optional<Dimensions> gif_dimensions(Bytes bytes) {
    Reader reader{bytes};
    auto opened = open(reader);
    if (!opened) return std::nullopt;
    const GifFileType* gif = opened->get();
    if (gif->SWidth <= 0 || gif->SHeight <= 0) return std::nullopt;
    return Dimensions{static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight)};
}

}  // namespace vantro_core::image_utils::decoders
