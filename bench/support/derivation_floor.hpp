// The floor of a photo's derived copies made with plain libjpeg-turbo: one
// decode (TurboJPEG) at the smallest of its SIMD scales (1/8, 1/4, 1/2, 1)
// that still covers the largest copy, a plain bilinear resize to each size,
// the quarter turn of EXIF orientation 6 where asked, and an encode at the
// derived copies' quality. Nothing of the program's own image code is used,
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

// Bilinear resampling of an RGB raster, two taps per axis.
inline std::vector<std::uint8_t> bilinear_rgb(const std::vector<std::uint8_t>& in, int in_w, int in_h, int out_w,
                                              int out_h) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(out_w) * out_h * 3);
    std::vector<int> x0(out_w);
    std::vector<int> fx(out_w);
    for (int x = 0; x < out_w; ++x) {
        const double at = std::max(0.0, (x + 0.5) * in_w / out_w - 0.5);
        x0[x] = std::min(static_cast<int>(at), in_w - 1);
        fx[x] = static_cast<int>((at - x0[x]) * 256);
    }
    for (int y = 0; y < out_h; ++y) {
        const double at = std::max(0.0, (y + 0.5) * in_h / out_h - 0.5);
        const int y0 = std::min(static_cast<int>(at), in_h - 1);
        const int y1 = std::min(y0 + 1, in_h - 1);
        const int fy = static_cast<int>((at - y0) * 256);
        const std::uint8_t* r0 = in.data() + static_cast<std::size_t>(y0) * in_w * 3;
        const std::uint8_t* r1 = in.data() + static_cast<std::size_t>(y1) * in_w * 3;
        std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * out_w * 3;
        for (int x = 0; x < out_w; ++x) {
            const int a = x0[x] * 3;
            const int b = std::min(x0[x] + 1, in_w - 1) * 3;
            for (int c = 0; c < 3; ++c) {
                const int top = r0[a + c] * (256 - fx[x]) + r0[b + c] * fx[x];
                const int bottom = r1[a + c] * (256 - fx[x]) + r1[b + c] * fx[x];
                o[x * 3 + c] = static_cast<std::uint8_t>((top * (256 - fy) + bottom * fy + (1 << 15)) >> 16);
            }
        }
    }
    return out;
}

// A quarter turn clockwise of an RGB raster.
inline std::vector<std::uint8_t> turn_rgb(const std::vector<std::uint8_t>& in, int w, int h) {
    std::vector<std::uint8_t> out(in.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* from = in.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            std::uint8_t* to = out.data() + (static_cast<std::size_t>(x) * h + (h - 1 - y)) * 3;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    return out;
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
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(decoded_w) * decoded_h * 3);
    if (tjDecompress2(decoder, jpeg.data(), jpeg.size(), pixels.data(), decoded_w, 0, decoded_h, TJPF_RGB, 0) != 0) {
        std::abort();
    }
    std::size_t total = 0;
    for (const FloorSize& size : sizes) {
        auto resized = bilinear_rgb(pixels, decoded_w, decoded_h, size.width, size.height);
        int out_w = size.width;
        int out_h = size.height;
        if (turned) {
            resized = turn_rgb(resized, out_w, out_h);
            std::swap(out_w, out_h);
        }
        unsigned char* out = nullptr;
        unsigned long out_size = 0;
        if (tjCompress2(encoder, resized.data(), out_w, 0, out_h, TJPF_RGB, &out, &out_size, TJSAMP_420, quality, 0) !=
            0) {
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
