#include "core/image_utils/resample.hpp"

#include "core/fatal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vantro_core::image_utils {
namespace {

// For each target position along one axis: the first source position that
// contributes and the normalised weights of the contributing positions.
struct Contributions {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `stride` entries per target position
    std::size_t stride = 0;
};

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double a = std::numbers::pi * x;
    return std::sin(a) / a;
}

double lanczos3(double x) {
    if (std::abs(x) >= 3.0) return 0.0;
    return sinc(x) * sinc(x / 3.0);
}

Contributions lanczos_contributions(std::uint32_t in_size, std::uint32_t out_size) {
    const double ratio = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(1.0, ratio);
    const double support = 3.0 * filter_scale;
    Contributions c;
    c.stride = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
    c.first.resize(out_size);
    c.count.resize(out_size);
    c.weights.assign(c.stride * out_size, 0.0f);
    std::vector<double> w(c.stride);
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * ratio;
        const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
        const auto right = static_cast<std::int64_t>(
            std::min(static_cast<double>(in_size), std::ceil(center + support)));
        std::size_t n = 0;
        double sum = 0.0;
        for (std::int64_t j = left; j < right && n < c.stride; ++j, ++n) {
            w[n] = lanczos3((static_cast<double>(j) + 0.5 - center) / filter_scale);
            sum += w[n];
        }
        c.first[i] = static_cast<std::uint32_t>(left);
        c.count[i] = static_cast<std::uint32_t>(n);
        for (std::size_t k = 0; k < n; ++k) {
            c.weights[i * c.stride + k] = static_cast<float>(sum != 0.0 ? w[k] / sum : 0.0);
        }
    }
    return c;
}

// Target pixel i covers the source interval [i * ratio, (i + 1) * ratio).
Contributions area_contributions(std::uint32_t in_size, std::uint32_t out_size) {
    const double ratio = static_cast<double>(in_size) / out_size;
    Contributions c;
    c.stride = static_cast<std::size_t>(std::ceil(ratio)) + 1;
    c.first.resize(out_size);
    c.count.resize(out_size);
    c.weights.assign(c.stride * out_size, 0.0f);
    for (std::uint32_t i = 0; i < out_size; ++i) {
        const double lo = i * ratio;
        const double hi = std::min(static_cast<double>(in_size), (i + 1) * ratio);
        const auto first = static_cast<std::uint32_t>(std::floor(lo));
        std::size_t n = 0;
        for (std::uint32_t j = first; j < in_size && j < hi && n < c.stride; ++j, ++n) {
            const double covered = std::min<double>(hi, j + 1.0) - std::max<double>(lo, j);
            c.weights[i * c.stride + n] = static_cast<float>(covered / ratio);
        }
        c.first[i] = first;
        c.count[i] = static_cast<std::uint32_t>(n);
    }
    return c;
}

template <typename T>
T clamp_sample(float v) {
    constexpr float top = static_cast<float>(std::numeric_limits<T>::max());
    const float r = std::nearbyint(v);
    return static_cast<T>(r <= 0.0f ? 0.0f : (r >= top ? top : r));
}

template <typename T, std::size_t C>
Image resample(const Image& image, std::uint32_t out_w, std::uint32_t out_h, const Contributions& cx,
               const Contributions& cy) {
    const std::uint32_t in_w = image.width;
    const std::uint32_t in_h = image.height;
    const std::size_t tmp_row = static_cast<std::size_t>(out_w) * C;

    // Horizontal pass, only over the source rows that the vertical pass reads.
    std::uint32_t row_lo = in_h;
    std::uint32_t row_hi = 0;
    for (std::uint32_t y = 0; y < out_h; ++y) {
        if (cy.count[y] == 0) continue;
        row_lo = std::min(row_lo, cy.first[y]);
        row_hi = std::max(row_hi, cy.first[y] + cy.count[y]);
    }
    if (row_lo > row_hi) row_lo = row_hi;
    std::vector<float> tmp(tmp_row * (row_hi - row_lo));
    std::vector<float> src_row(static_cast<std::size_t>(in_w) * C);
    for (std::uint32_t y = row_lo; y < row_hi; ++y) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(image.row(y));
        for (std::size_t i = 0; i < src_row.size(); ++i) {
            T v;
            std::memcpy(&v, in + i * sizeof(T), sizeof(T));
            src_row[i] = static_cast<float>(v);
        }
        float* out = tmp.data() + tmp_row * (y - row_lo);
        for (std::uint32_t x = 0; x < out_w; ++x) {
            const float* w = cx.weights.data() + x * cx.stride;
            const float* s = src_row.data() + static_cast<std::size_t>(cx.first[x]) * C;
            float acc[C] = {};
            for (std::uint32_t k = 0; k < cx.count[x]; ++k) {
                for (std::size_t c = 0; c < C; ++c) acc[c] += w[k] * s[k * C + c];
            }
            for (std::size_t c = 0; c < C; ++c) out[x * C + c] = acc[c];
        }
    }

    // Vertical pass.
    Image result;
    result.width = out_w;
    result.height = out_h;
    result.layout = image.layout;
    result.depth = image.depth;
    result.samples.resize(result.row_bytes() * out_h);
    std::vector<float> acc(tmp_row);
    for (std::uint32_t y = 0; y < out_h; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = cy.weights.data() + y * cy.stride;
        for (std::uint32_t k = 0; k < cy.count[y]; ++k) {
            const float* t = tmp.data() + tmp_row * (cy.first[y] + k - row_lo);
            const float wk = w[k];
            for (std::size_t i = 0; i < tmp_row; ++i) acc[i] += wk * t[i];
        }
        std::uint8_t* out = result.row(y);
        for (std::size_t i = 0; i < tmp_row; ++i) {
            const T v = clamp_sample<T>(acc[i]);
            std::memcpy(out + i * sizeof(T), &v, sizeof(T));
        }
    }
    return result;
}

template <typename T>
Image resample_channels(const Image& image, std::uint32_t w, std::uint32_t h, const Contributions& cx,
                        const Contributions& cy) {
    switch (image.channels()) {
        case 1: return resample<T, 1>(image, w, h, cx, cy);
        case 2: return resample<T, 2>(image, w, h, cx, cy);
        case 3: return resample<T, 3>(image, w, h, cx, cy);
        case 4: return resample<T, 4>(image, w, h, cx, cy);
        default: impossible("resample: unexpected channel count");
    }
}

Image resample_any(const Image& image, std::uint32_t w, std::uint32_t h, const Contributions& cx,
                   const Contributions& cy) {
    if (image.depth == SampleDepth::Eight) return resample_channels<std::uint8_t>(image, w, h, cx, cy);
    return resample_channels<std::uint16_t>(image, w, h, cx, cy);
}

void check_target(const Image& image, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0) {
        impossible("resample: empty image or target");
    }
}

}  // namespace

Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
    check_target(image, width, height);
    return resample_any(image, width, height, lanczos_contributions(image.width, width),
                        lanczos_contributions(image.height, height));
}

Image resize_area_average(const Image& image, std::uint32_t width, std::uint32_t height) {
    check_target(image, width, height);
    if (width > image.width || height > image.height) impossible("resize_area_average: enlarging");
    return resample_any(image, width, height, area_contributions(image.width, width),
                        area_contributions(image.height, height));
}

}  // namespace vantro_core::image_utils
