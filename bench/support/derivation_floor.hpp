// The floor of a photo's derived copies made with plain libjpeg-turbo: one
// decode (TurboJPEG) at the smallest of its SIMD scales (1/8, 1/4, 1/2, 1)
// that still covers the largest copy, a plain bilinear resize to each size,
// the quarter turn of EXIF orientation 6 where asked, and an encode at the
// derived copies' quality (TurboJPEG's defaults otherwise, as the program's
// encoder: 4:2:0, the accurate DCT), with its rasters reused from photo to
// photo. Nothing of the program's own image code is used,
// so the benchmarks can hold the program's derivations against it.
#pragma once

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace vantro_bench {

struct FloorSize {
    int width = 0;
    int height = 0;
};

// The rasters a floor reuses from one photo to the next, as a program
// that derives copies all day keeps its freed memory: a fresh buffer of
// megabytes per photo would add its page faults to the floor.
struct FloorScratch {
    std::vector<std::uint8_t> decoded;
    std::vector<std::uint16_t> blended_row;
    std::vector<std::uint8_t> resized;
    std::vector<std::uint8_t> turned;
};

inline FloorScratch& floor_scratch() {
    thread_local FloorScratch scratch;
    return scratch;
}

// Bilinear resampling of an RGB raster, two taps per axis with 8-bit
// weights, into `out`: each output row blends its two source rows whole,
// then takes two taps along the blended row. Vectorised as -O3 would (the
// build's -O2 leaves loops of unknown length scalar).
[[gnu::optimize("O3")]] inline void bilinear_rgb(const std::vector<std::uint8_t>& in, int in_w, int in_h, int out_w, int out_h,
                         std::vector<std::uint8_t>& out, std::vector<std::uint16_t>& blended) {
    out.resize(static_cast<std::size_t>(out_w) * out_h * 3);
    blended.resize(static_cast<std::size_t>(in_w) * 3);
    std::vector<int> left(out_w);
    std::vector<int> right(out_w);
    std::vector<int> fx(out_w);
    for (int x = 0; x < out_w; ++x) {
        const double at = std::max(0.0, (x + 0.5) * in_w / out_w - 0.5);
        const int x0 = std::min(static_cast<int>(at), in_w - 1);
        left[x] = x0 * 3;
        right[x] = std::min(x0 + 1, in_w - 1) * 3;
        fx[x] = static_cast<int>((at - x0) * 256);
    }
    const std::size_t row_samples = static_cast<std::size_t>(in_w) * 3;
    for (int y = 0; y < out_h; ++y) {
        const double at = std::max(0.0, (y + 0.5) * in_h / out_h - 0.5);
        const int y0 = std::min(static_cast<int>(at), in_h - 1);
        const int y1 = std::min(y0 + 1, in_h - 1);
        const auto fy = static_cast<std::uint16_t>((at - y0) * 256);
        const auto gy = static_cast<std::uint16_t>(256 - fy);
        const std::uint8_t* __restrict r0 = in.data() + static_cast<std::size_t>(y0) * row_samples;
        const std::uint8_t* __restrict r1 = in.data() + static_cast<std::size_t>(y1) * row_samples;
        std::uint16_t* __restrict b = blended.data();
        for (std::size_t i = 0; i < row_samples; ++i) {
            b[i] = static_cast<std::uint16_t>(r0[i] * gy + r1[i] * fy);
        }
        std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * out_w * 3;
        for (int x = 0; x < out_w; ++x) {
            const std::uint32_t wr = static_cast<std::uint32_t>(fx[x]);
            const std::uint32_t wl = 256 - wr;
            const std::uint16_t* l = b + left[x];
            const std::uint16_t* r = b + right[x];
            o[x * 3 + 0] = static_cast<std::uint8_t>((l[0] * wl + r[0] * wr + (1u << 15)) >> 16);
            o[x * 3 + 1] = static_cast<std::uint8_t>((l[1] * wl + r[1] * wr + (1u << 15)) >> 16);
            o[x * 3 + 2] = static_cast<std::uint8_t>((l[2] * wl + r[2] * wr + (1u << 15)) >> 16);
        }
    }
}

// A quarter turn clockwise of an RGB raster into `out`.
inline void turn_rgb(const std::vector<std::uint8_t>& in, int w, int h, std::vector<std::uint8_t>& out) {
    out.resize(in.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* from = in.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            std::uint8_t* to = out.data() + (static_cast<std::size_t>(x) * h + (h - 1 - y)) * 3;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}

// Makes each size (in stored orientation) from one decode of `jpeg` and
// returns the encoded bytes in all, so nothing is optimised away.
// `turned`: each copy is turned a quarter before it is encoded.
inline std::size_t derivation_floor(tjhandle decoder, tjhandle encoder, std::span<const std::uint8_t> jpeg,
                                    std::span<const FloorSize> sizes, bool turned, int quality = 80) {
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) != 0) {
        std::abort();
    }
    int largest_w = 0;
    int largest_h = 0;
    for (const FloorSize& size : sizes) {
        largest_w = std::max(largest_w, size.width);
        largest_h = std::max(largest_h, size.height);
    }
    int decoded_w = width;
    int decoded_h = height;
    for (const int denominator : {8, 4, 2}) {
        const int w = (width + denominator - 1) / denominator;
        const int h = (height + denominator - 1) / denominator;
        if (w >= largest_w && h >= largest_h) {
            decoded_w = w;
            decoded_h = h;
            break;
        }
    }
    FloorScratch& scratch = floor_scratch();
    scratch.decoded.resize(static_cast<std::size_t>(decoded_w) * decoded_h * 3);
    if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), scratch.decoded.data(), decoded_w, 0, decoded_h, TJPF_RGB,
                      0) != 0) {
        std::abort();
    }
    std::size_t total = 0;
    for (const FloorSize& size : sizes) {
        bilinear_rgb(scratch.decoded, decoded_w, decoded_h, size.width, size.height, scratch.resized,
                     scratch.blended_row);
        const std::vector<std::uint8_t>* pixels = &scratch.resized;
        int out_w = size.width;
        int out_h = size.height;
        if (turned) {
            turn_rgb(scratch.resized, out_w, out_h, scratch.turned);
            pixels = &scratch.turned;
            std::swap(out_w, out_h);
        }
        unsigned char* out = nullptr;
        unsigned long out_size = 0;
        if (tjCompress2(encoder, pixels->data(), out_w, 0, out_h, TJPF_RGB, &out, &out_size, TJSAMP_420, quality,
                        0) != 0) {
            std::abort();
        }
        total += out_size;
        tjFree(out);
    }
    return total;
}

// The floor of a thumbnail and a screen copy of a width x height photo (in
// stored orientation): its sizes, as the derived copies fit their boxes.
inline std::vector<FloorSize> thumbnail_and_screen(int width, int height) {
    std::vector<FloorSize> sizes;
    for (const int box : {256, 1024}) {
        const double r = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
        sizes.push_back({std::max(1, static_cast<int>(std::lround(width * r))),
                         std::max(1, static_cast<int>(std::lround(height * r)))});
    }
    return sizes;
}

}  // namespace vantro_bench
