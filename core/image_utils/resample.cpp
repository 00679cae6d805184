#include "core/image_utils/resample.hpp"

#include "core/base/fatal.hpp"
#include "core/image_utils/sample_pool.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Fixed-point arithmetic: weights scaled by 2^P, sums in 32-bit integers.
// The positive weights of one target pixel add up to about 1.3 at most for
// Lanczos (the negative lobes take the rest back); P leaves room for four:
// 255 * 4 * 2^20 and 65535 * 4 * 2^12 both stay below 2^31. No single
// weight exceeds 2^21 in size, which the 8-bit vector kernel relies on.
template <typename T>
constexpr int kPrecision = sizeof(T) == 1 ? 20 : 12;

struct FixedWeights {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<std::int32_t> weights;
    std::size_t stride = 0;
};

template <typename T>
FixedWeights to_fixed(const Contributions& c) {
    FixedWeights f;
    f.first = c.first;
    f.count = c.count;
    f.stride = c.stride;
    f.weights.resize(c.weights.size());
    constexpr double scale = static_cast<double>(std::int64_t{1} << kPrecision<T>);
    for (std::size_t i = 0; i < c.weights.size(); ++i) {
        f.weights[i] = static_cast<std::int32_t>(std::lround(c.weights[i] * scale));
        if (sizeof(T) == 1 && (f.weights[i] >= (1 << 21) || f.weights[i] <= -(1 << 21))) {
            impossible("resample: a weight beyond 21 bits");
        }
    }
    return f;
}

enum class Filter { Lanczos, Area };

// The weights tables last made on this thread: photos of one camera share
// their sizes, and working out a Lanczos table (two sines a tap) costs
// about a tenth of resampling with it.
constexpr std::size_t kCachedWeights = 8;
// A table larger than this (a large image reduced many times over) is not kept.
constexpr std::size_t kCachedWeightsBytes = std::size_t{512} << 10;

// The fixed-point weights of `filter` from in_size to out_size positions,
// shared with the cache (a later call may drop them from it).
template <typename T>
std::shared_ptr<const FixedWeights> fixed_weights(Filter filter, std::uint32_t in_size, std::uint32_t out_size) {
    struct Entry {
        Filter filter;
        std::uint32_t in_size;
        std::uint32_t out_size;
        std::shared_ptr<const FixedWeights> weights;
    };
    thread_local std::vector<Entry> cache;  // the latest used last
    const auto found = std::ranges::find_if(cache, [&](const Entry& e) {
        return e.filter == filter && e.in_size == in_size && e.out_size == out_size;
    });
    if (found != cache.end()) {
        std::rotate(found, found + 1, cache.end());
        return cache.back().weights;
    }
    const Contributions c =
        filter == Filter::Lanczos ? lanczos_contributions(in_size, out_size) : area_contributions(in_size, out_size);
    auto weights = std::make_shared<const FixedWeights>(to_fixed<T>(c));
    if (weights->weights.size() * sizeof(std::int32_t) > kCachedWeightsBytes) return weights;
    if (cache.size() >= kCachedWeights) cache.erase(cache.begin());
    cache.push_back({filter, in_size, out_size, weights});
    return weights;
}

template <typename T>
T clamp_sample(std::int32_t sum) {
    const std::int32_t v = sum >> kPrecision<T>;
    constexpr std::int32_t top = std::numeric_limits<T>::max();
    return static_cast<T>(v < 0 ? 0 : (v > top ? top : v));
}

// One output pixel of C channels: the weighted sum of `count` input pixels
// that lie `step` samples apart.
template <typename T, std::size_t C>
void weighted_pixel(const T* in, std::size_t step, const std::int32_t* w, std::uint32_t count, T* out) {
    constexpr std::int32_t half = std::int32_t{1} << (kPrecision<T> - 1);
    std::int32_t a0 = half, a1 = half, a2 = half, a3 = half;
    for (std::uint32_t k = 0; k < count; ++k, in += step) {
        const std::int32_t wk = w[k];
        a0 += static_cast<std::int32_t>(in[0]) * wk;
        if constexpr (C > 1) a1 += static_cast<std::int32_t>(in[1]) * wk;
        if constexpr (C > 2) a2 += static_cast<std::int32_t>(in[2]) * wk;
        if constexpr (C > 3) a3 += static_cast<std::int32_t>(in[3]) * wk;
    }
    out[0] = clamp_sample<T>(a0);
    if constexpr (C > 1) out[1] = clamp_sample<T>(a1);
    if constexpr (C > 2) out[2] = clamp_sample<T>(a2);
    if constexpr (C > 3) out[3] = clamp_sample<T>(a3);
}

// The multiply-accumulate under both passes: sums[i] += in[i] * w over n
// samples. Integer sums, so the grouping of the additions changes no pixel:
// where the processor has AVX2, eight samples are widened, multiplied and
// added at a time.
template <typename T>
void accumulate_plain(std::int32_t* sums, const T* in, std::size_t n, std::int32_t w) {
    for (std::size_t i = 0; i < n; ++i) sums[i] += static_cast<std::int32_t>(in[i]) * w;
}

// n sums, each started at one half (for rounding) plus `count` weighted
// samples that lie `span` samples apart.
template <typename T>
void weigh_spans_plain(std::int32_t* sums, std::size_t n, const T* in, std::size_t span, const std::int32_t* w,
                       std::uint32_t count) {
    std::fill(sums, sums + n, std::int32_t{1} << (kPrecision<T> - 1));
    for (std::uint32_t k = 0; k < count; ++k) accumulate_plain(sums, in + span * k, n, w[k]);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTRO_RESAMPLE_AVX2 1
template <typename T>
__attribute__((target("avx2"))) void weigh_spans_avx2(std::int32_t* sums, std::size_t n, const T* in,
                                                      std::size_t span, const std::int32_t* w, std::uint32_t count) {
    std::fill(sums, sums + n, std::int32_t{1} << (kPrecision<T> - 1));
    for (std::uint32_t k = 0; k < count; ++k) {
        const T* samples = in + span * k;
        const __m256i weight = _mm256_set1_epi32(w[k]);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            __m256i wide;
            if constexpr (sizeof(T) == 1) {
                wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + i)));
            } else {
                wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)));
            }
            auto* at = reinterpret_cast<__m256i*>(sums + i);
            _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), _mm256_mullo_epi32(wide, weight)));
        }
        for (; i < n; ++i) sums[i] += static_cast<std::int32_t>(samples[i]) * w[k];
    }
}
#endif

#ifdef VANTRO_RESAMPLE_AVX2
// The most taps the 8-bit vector kernel takes, in pairs: a filter 128
// samples wide (a reduction beyond about 20 to 1); wider ones take the
// plain sums.
constexpr std::uint32_t kMaxVectorPairs = 64;

// A weight w is split into its high part w >> kWeightSplit and its low
// bits, both 16-bit, for the 16-bit multiply-adds of the vector kernels.
constexpr int kWeightSplit = 10;

// The taps' weights as pairs of 16-bit halves (the first tap's in the low
// half), high and low parts apart, made once for all blocks of samples; an
// odd count's last pair weighs a zero row.
struct WeightPairs {
    std::array<std::int32_t, kMaxVectorPairs> high;
    std::array<std::int32_t, kMaxVectorPairs> low;
    std::uint32_t count = 0;
};

WeightPairs weight_pairs(const std::int32_t* w, std::uint32_t count) {
    const auto pair_of = [](std::int32_t first, std::int32_t second) {
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(first) & 0xFFFFu) |
                                         (static_cast<std::uint32_t>(second) << 16));
    };
    const auto high = [](std::int32_t weight) { return weight >> kWeightSplit; };
    const auto low = [](std::int32_t weight) { return weight & ((1 << kWeightSplit) - 1); };
    WeightPairs pairs;
    pairs.count = (count + 1) / 2;
    for (std::uint32_t j = 0; j < pairs.count; ++j) {
        const std::int32_t next = 2 * j + 1 < count ? w[2 * j + 1] : 0;
        pairs.high[j] = pair_of(high(w[2 * j]), high(next));
        pairs.low[j] = pair_of(low(w[2 * j]), low(next));
    }
    return pairs;
}

// The 8-bit samples of n weighted sums, each of `count` samples that lie
// `span` apart, in one go: sixteen sums stay in registers over all taps, and
// two taps are multiplied and added at once (16-bit samples and weights
// interleaved, _mm256_madd_epi16). A weight w is split into its high part
// w >> 10 and its low 10 bits, both 16-bit, and the two sums are joined as
// (high << 10) + low: exactly the integers of the plain sums.
__attribute__((target("avx2"))) void weigh_eight_bit_avx2(std::uint8_t* out, std::size_t n, const std::uint8_t* in,
                                                          std::size_t span, const std::int32_t* w,
                                                          std::uint32_t count) {
    constexpr int p = kPrecision<std::uint8_t>;
    constexpr int split = kWeightSplit;
    const WeightPairs pairs = weight_pairs(w, count);
    const std::uint32_t pair_count = pairs.count;
    const auto& pairs_high = pairs.high;
    const auto& pairs_low = pairs.low;
    const __m256i half = _mm256_set1_epi32(std::int32_t{1} << (p - 1));
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // Sums of samples i..i+7 and i+8..i+15, high and low parts.
        __m256i first_high = _mm256_setzero_si256();
        __m256i first_low = _mm256_setzero_si256();
        __m256i second_high = _mm256_setzero_si256();
        __m256i second_low = _mm256_setzero_si256();
        const std::uint8_t* samples = in + i;
        for (std::uint32_t j = 0; j < pair_count; ++j, samples += 2 * span) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
            const __m128i b =
                2 * j + 1 < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + span)) : zero;
            const __m256i first = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b));
            const __m256i second = _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, b));
            const __m256i weights_high = _mm256_set1_epi32(pairs_high[j]);
            const __m256i weights_low = _mm256_set1_epi32(pairs_low[j]);
            first_high = _mm256_add_epi32(first_high, _mm256_madd_epi16(first, weights_high));
            first_low = _mm256_add_epi32(first_low, _mm256_madd_epi16(first, weights_low));
            second_high = _mm256_add_epi32(second_high, _mm256_madd_epi16(second, weights_high));
            second_low = _mm256_add_epi32(second_low, _mm256_madd_epi16(second, weights_low));
        }
        const __m256i first_sum =
            _mm256_add_epi32(_mm256_add_epi32(half, _mm256_slli_epi32(first_high, split)), first_low);
        const __m256i second_sum =
            _mm256_add_epi32(_mm256_add_epi32(half, _mm256_slli_epi32(second_high, split)), second_low);
        // Unsigned saturation is the clamp; the packs work within 128-bit
        // lanes, so the words are put back in order between them.
        const __m256i words = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(_mm256_srai_epi32(first_sum, p), _mm256_srai_epi32(second_sum, p)), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
    }
    for (; i < n; ++i) {
        std::int32_t sum = std::int32_t{1} << (p - 1);
        for (std::uint32_t k = 0; k < count; ++k) sum += static_cast<std::int32_t>(in[i + span * k]) * w[k];
        out[i] = clamp_sample<std::uint8_t>(sum);
    }
}
#endif

#ifdef VANTRO_RESAMPLE_AVX2
// weigh_eight_bit_avx2 with AVX-512 (BW and VL): thirty-two sums at a time,
// and the last block of fewer taken with masked loads and stores, which
// touch nothing past the n samples. The same integers.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void weigh_eight_bit_avx512(
    std::uint8_t* out, std::size_t n, const std::uint8_t* in, std::size_t span, const std::int32_t* w,
    std::uint32_t count) {
    constexpr int p = kPrecision<std::uint8_t>;
    const WeightPairs pairs = weight_pairs(w, count);
    const __m512i half = _mm512_set1_epi32(std::int32_t{1} << (p - 1));
    for (std::size_t i = 0; i < n; i += 32) {
        const std::size_t left = std::min<std::size_t>(32, n - i);
        const __mmask32 mask = left == 32 ? ~__mmask32{0} : (__mmask32{1} << left) - 1;
        // Sums of the samples i + 8k + (0..3) and i + 8k + (4..7) of each
        // 128-bit lane k, high and low parts: the pairs' unpacking works
        // within lanes, and the packing below puts them back in order.
        __m512i first_high = _mm512_setzero_si512();
        __m512i first_low = _mm512_setzero_si512();
        __m512i second_high = _mm512_setzero_si512();
        __m512i second_low = _mm512_setzero_si512();
        const std::uint8_t* samples = in + i;
        for (std::uint32_t j = 0; j < pairs.count; ++j, samples += 2 * span) {
            const __m512i a = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(mask, samples));
            const __m512i b = 2 * j + 1 < count ? _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(mask, samples + span))
                                                : _mm512_setzero_si512();
            const __m512i first = _mm512_unpacklo_epi16(a, b);
            const __m512i second = _mm512_unpackhi_epi16(a, b);
            const __m512i weights_high = _mm512_set1_epi32(pairs.high[j]);
            const __m512i weights_low = _mm512_set1_epi32(pairs.low[j]);
            first_high = _mm512_add_epi32(first_high, _mm512_madd_epi16(first, weights_high));
            first_low = _mm512_add_epi32(first_low, _mm512_madd_epi16(first, weights_low));
            second_high = _mm512_add_epi32(second_high, _mm512_madd_epi16(second, weights_high));
            second_low = _mm512_add_epi32(second_low, _mm512_madd_epi16(second, weights_low));
        }
        // The zero-masked forms with every lane kept: GCC 12 takes the
        // plain forms' undefined source for an uninitialised value.
        constexpr __mmask16 dwords = 0xFFFF;
        const __m512i first_sum = _mm512_add_epi32(
            _mm512_add_epi32(half, _mm512_maskz_slli_epi32(dwords, first_high, kWeightSplit)), first_low);
        const __m512i second_sum = _mm512_add_epi32(
            _mm512_add_epi32(half, _mm512_maskz_slli_epi32(dwords, second_high, kWeightSplit)), second_low);
        // Unsigned saturation is the clamp, to 16 bits and then to 8.
        const __m512i words = _mm512_packus_epi32(_mm512_maskz_srai_epi32(dwords, first_sum, p),
                                                  _mm512_maskz_srai_epi32(dwords, second_sum, p));
        _mm256_mask_storeu_epi8(out + i, mask, _mm512_maskz_cvtusepi16_epi8(~__mmask32{0}, words));
    }
}
#endif

// The samples of n sums: shifted down and clamped to the sample's range.
template <typename T>
void finish_plain(const std::int32_t* sums, T* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = clamp_sample<T>(sums[i]);
}

#ifdef VANTRO_RESAMPLE_AVX2
template <typename T>
__attribute__((target("avx2"))) void finish_avx2(const std::int32_t* sums, T* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i shifted =
            _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i)), kPrecision<T>);
        // Unsigned saturation is the clamp: below 0 gives 0, above the top the top.
        const __m128i words =
            _mm_packus_epi32(_mm256_castsi256_si128(shifted), _mm256_extracti128_si256(shifted, 1));
        if constexpr (sizeof(T) == 1) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), words);
        }
    }
    for (; i < n; ++i) out[i] = clamp_sample<T>(sums[i]);
}
#endif

// The kernels this processor runs: the plain arithmetic, AVX2, or AVX-512
// for the 8-bit sums (AVX2 for the others).
ResampleKernel best_kernel() {
#ifdef VANTRO_RESAMPLE_AVX2
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl")) {
        return ResampleKernel::Avx512;
    }
    if (__builtin_cpu_supports("avx2")) return ResampleKernel::Avx2;
#endif
    return ResampleKernel::Plain;
}

thread_local std::optional<ResampleKernel> kernel_override;

ResampleKernel kernel_in_use() {
    static const ResampleKernel best = best_kernel();
    return kernel_override.value_or(best);
}

template <typename T>
void finish(const std::int32_t* sums, T* out, std::size_t n, ResampleKernel kernel) {
#ifdef VANTRO_RESAMPLE_AVX2
    if (kernel != ResampleKernel::Plain) return finish_avx2(sums, out, n);
#endif
    finish_plain(sums, out, n);
}

template <typename T>
void weigh_spans(std::int32_t* sums, std::size_t n, const T* in, std::size_t span, const std::int32_t* w,
                 std::uint32_t count, ResampleKernel kernel) {
#ifdef VANTRO_RESAMPLE_AVX2
    if (kernel != ResampleKernel::Plain) return weigh_spans_avx2(sums, n, in, span, w, count);
#endif
    weigh_spans_plain(sums, n, in, span, w, count);
}

// The n samples of weighted sums (weigh_spans, then finish); `sums` holds n.
template <typename T>
void weigh(T* out, std::int32_t* sums, std::size_t n, const T* in, std::size_t span, const std::int32_t* w,
           std::uint32_t count) {
    const ResampleKernel kernel = kernel_in_use();
#ifdef VANTRO_RESAMPLE_AVX2
    if constexpr (sizeof(T) == 1) {
        if (count <= 2 * kMaxVectorPairs) {
            if (kernel == ResampleKernel::Avx512) return weigh_eight_bit_avx512(out, n, in, span, w, count);
            if (kernel == ResampleKernel::Avx2) return weigh_eight_bit_avx2(out, n, in, span, w, count);
        }
    }
#endif
    weigh_spans<T>(sums, n, in, span, w, count, kernel);
    finish<T>(sums, out, n, kernel);
}

// Rows of the source turned into columns a strip at a time for the first
// pass, so that both passes sum whole runs of neighbouring samples.
constexpr std::uint32_t kStripRows = 64;

// The source columns of a strip turned at a time: 64 of them take 12 KB of
// 3-byte pixels, written while the 12 KB of the rows they come from are read.
constexpr std::uint32_t kTurnColumns = 64;

// The first pass's buffers for strips of in_w pixels of C samples: the
// turned columns (each with one spare pixel, so that 3-byte pixels can be
// moved as 4 bytes), the sums and the finished samples of one target column.
template <typename T, std::size_t C>
struct RowScratch {
    explicit RowScratch(std::uint32_t in_w)
        // Every sample of a column that the sums read is written first.
        : columns(std::make_unique_for_overwrite<T[]>(static_cast<std::size_t>(in_w) * (kStripRows + 1) * C)),
          sums(std::size_t{kStripRows} * C),
          finished(std::size_t{kStripRows} * C + 1) {}  // one spare sample for a 4-byte move

    std::unique_ptr<T[]> columns;
    std::vector<std::int32_t> sums;
    std::vector<T> finished;
};

// Filters along rows: `rows` source rows of in_w pixels (`row_bytes` apart)
// become rows of out_w pixels at `out`, `out_stride` samples apart. A strip
// of rows at a time is turned so that each source column's samples lie
// together (row by row), and each target column is the weighted sum of
// whole source columns.
template <typename T, std::size_t C>
void filter_along_rows(const std::uint8_t* in_rows, std::size_t row_bytes, std::uint32_t in_w, std::uint32_t rows_in,
                       const FixedWeights& cx, std::uint32_t out_w, T* out, std::size_t out_stride,
                       RowScratch<T, C>& scratch) {
    constexpr std::size_t pixel = C * sizeof(T);
    T* const columns = scratch.columns.get();
    std::vector<std::int32_t>& sums = scratch.sums;
    std::vector<T>& finished = scratch.finished;
    for (std::uint32_t y0 = 0; y0 < rows_in; y0 += kStripRows) {
        const std::uint32_t rows = std::min(kStripRows, rows_in - y0);
        const std::size_t column = std::size_t{rows} * C;
        const std::size_t column_span = column + C;
        // A block of columns at a time, so that the columns being written
        // stay in the first-level cache until they are whole: a strip's
        // columns in full take hundreds of kilobytes, and writing across
        // all of them for each pair of rows read them back again and again.
        for (std::uint32_t x0 = 0; x0 < in_w; x0 += kTurnColumns) {
            const std::uint32_t x1 = std::min(in_w, x0 + kTurnColumns);
            // The pixels before the row's last, which may be read as 4 bytes.
            const std::uint32_t wide_end = std::min(x1, in_w - 1);
            const std::size_t column_at = column_span * x0 * sizeof(T);
            std::uint32_t r = 0;
            if constexpr (pixel == 3) {
                // Two rows at a time: a pixel of each, 6 bytes, go as one
                // 8-byte move whose last two bytes land in the next row's
                // place (written after) or the spare pixel; the rows' last
                // pixels move alone.
                for (; r + 1 < rows; r += 2) {
                    const std::uint8_t* first = in_rows + row_bytes * (y0 + r) + std::size_t{x0} * 3;
                    const std::uint8_t* second = first + row_bytes;
                    auto* to = reinterpret_cast<std::uint8_t*>(columns + std::size_t{r} * C) + column_at;
                    std::uint32_t j = x0;
                    for (; j < wide_end; ++j, first += 3, second += 3, to += column_span) {
                        std::uint32_t a = 0;
                        std::uint32_t b = 0;
                        std::memcpy(&a, first, 4);
                        std::memcpy(&b, second, 4);
                        const std::uint64_t both = (std::uint64_t{a} & 0xFFFFFFu) | (std::uint64_t{b} << 24);
                        std::memcpy(to, &both, 8);
                    }
                    if (j < x1) {
                        std::memcpy(to, first, 3);
                        std::memcpy(to + 3, second, 3);
                    }
                }
            }
            for (; r < rows; ++r) {
                const std::uint8_t* in = in_rows + row_bytes * (y0 + r) + std::size_t{x0} * pixel;
                auto* to = reinterpret_cast<std::uint8_t*>(columns + std::size_t{r} * C) + column_at;
                std::uint32_t j = x0;
                if constexpr (pixel == 3) {
                    // The fourth byte lands in the next row's place (written
                    // after) or the spare pixel; the row's last pixel is
                    // moved alone, so nothing past the row is read.
                    for (; j < wide_end; ++j, in += 3, to += column_span) std::memcpy(to, in, 4);
                }
                for (; j < x1; ++j, in += pixel, to += column_span * sizeof(T)) std::memcpy(to, in, pixel);
            }
        }
        T* strip_out = out + out_stride * y0;
        for (std::uint32_t x = 0; x < out_w; ++x) {
            weigh<T>(finished.data(), sums.data(), column, columns + column_span * cx.first[x], column_span,
                     cx.weights.data() + x * cx.stride, cx.count[x]);
            const T* from = finished.data();
            T* to = strip_out + std::size_t{x} * C;
            // 3-byte pixels move as 4 bytes: the fourth lands on the next
            // pixel of the row, written after; a row's last pixel moves alone.
            if (pixel == 3 && x + 1 < out_w) {
                for (std::uint32_t k = 0; k < rows; ++k, from += C, to += out_stride) std::memcpy(to, from, 4);
            } else {
                for (std::uint32_t k = 0; k < rows; ++k, from += C, to += out_stride) std::memcpy(to, from, pixel);
            }
        }
    }
}

// The samples between rows of the intermediate raster that holds rows of
// `row` samples: an odd number of cache lines, so that the first pass's
// writes down a column of target pixels, one to each of 64 rows, fall in
// different cache sets (rows of 1024 RGB pixels, 48 lines, put all 64 in
// four sets and missed the cache at every write).
template <typename T>
std::size_t intermediate_stride(std::size_t row) {
    constexpr std::size_t line = 64;
    std::size_t lines = (row * sizeof(T) + line - 1) / line;
    if (lines % 2 == 0) ++lines;
    return lines * line / sizeof(T);
}

// The intermediate raster of the two passes. Every sample is written before
// it is read: 8-bit ones come from the pool unfilled.
template <typename T>
class Intermediate {
public:
    explicit Intermediate(std::size_t size) {
        if constexpr (sizeof(T) == 1) {
            pooled_ = sample_pool::take(size);
        } else {
            owned_.resize(size);
        }
    }
    ~Intermediate() { sample_pool::give_back(std::move(pooled_)); }
    Intermediate(const Intermediate&) = delete;
    Intermediate& operator=(const Intermediate&) = delete;

    T* data() {
        if constexpr (sizeof(T) == 1) {
            return pooled_.data();
        } else {
            return owned_.data();
        }
    }

private:
    std::vector<std::uint8_t> pooled_;
    std::vector<T> owned_;
};

// Separable resampling: rows first (only the rows the second pass reads),
// then columns. The intermediate keeps the sample type, clamped.
template <typename T, std::size_t C>
Image resample(const Image& image, std::uint32_t out_w, std::uint32_t out_h, Filter filter) {
    const auto cx_shared = fixed_weights<T>(filter, image.width, out_w);
    const auto cy_shared = fixed_weights<T>(filter, image.height, out_h);
    const FixedWeights& cx = *cx_shared;
    const FixedWeights& cy = *cy_shared;
    const std::uint32_t in_w = image.width;
    const std::uint32_t in_h = image.height;

    Image result;
    result.width = out_w;
    result.height = out_h;
    result.layout = image.layout;
    result.depth = image.depth;
    result.samples = sample_pool::take(result.row_bytes() * out_h);
    T* out = reinterpret_cast<T*>(result.samples.data());

    std::uint32_t row_lo = in_h;
    std::uint32_t row_hi = 0;
    for (std::uint32_t y = 0; y < out_h; ++y) {
        if (cy.count[y] == 0) continue;
        row_lo = std::min(row_lo, cy.first[y]);
        row_hi = std::max(row_hi, cy.first[y] + cy.count[y]);
    }
    if (row_lo > row_hi) row_lo = row_hi;
    // The first pass's rows are made a strip at a time, just before the
    // second pass first needs them, into a window that holds the rows a
    // target row sums and one strip more: the intermediate rows stay in the
    // cache between the passes (a whole intermediate raster is megabytes,
    // written out and read back). The rows a target row sums only move on.
    std::uint32_t most_taps = 0;
    for (std::uint32_t y = 0; y < out_h; ++y) most_taps = std::max(most_taps, cy.count[y]);
    const std::uint32_t window = std::min(row_hi - row_lo, most_taps + kStripRows);
    const std::size_t tmp_row = static_cast<std::size_t>(out_w) * C;
    const std::size_t tmp_stride = intermediate_stride<T>(tmp_row);
    Intermediate<T> tmp(tmp_stride * window);
    RowScratch<T, C> scratch(in_w);
    std::vector<std::int32_t> sums(tmp_row);
    std::uint32_t base = row_lo;  // the source row whose first-pass row is the window's first
    std::uint32_t made = row_lo;  // the rows from base to made are in the window
    for (std::uint32_t y = 0; y < out_h; ++y) {
        const std::uint32_t first = cy.first[y];
        const std::uint32_t count = cy.count[y];
        // Target rows sum source rows that only move on.
        if (count > 0 && first < base) impossible("resample: a target row before the rows kept");
        while (count > 0 && made < first + count) {
            const std::uint32_t rows = std::min(kStripRows, row_hi - made);
            if (made + rows - base > window) {
                // The rows from this target row's first on are kept, fewer
                // than most_taps.
                const std::uint32_t kept = std::min(first, made);
                std::memmove(tmp.data(), tmp.data() + tmp_stride * (kept - base),
                             tmp_stride * (made - kept) * sizeof(T));
                base = kept;
            }
            filter_along_rows<T, C>(image.row(made), image.row_bytes(), in_w, rows, cx, out_w,
                                    tmp.data() + tmp_stride * (made - base), tmp_stride, scratch);
            made += rows;
        }
        const T* rows_in = count > 0 ? tmp.data() + tmp_stride * (first - base) : tmp.data();
        weigh<T>(out + tmp_row * y, sums.data(), tmp_row, rows_in, tmp_stride, cy.weights.data() + y * cy.stride, count);
    }
    return result;
}

template <typename T>
Image resample_channels(const Image& image, std::uint32_t w, std::uint32_t h, Filter filter) {
    switch (image.channels()) {
        case 1: return resample<T, 1>(image, w, h, filter);
        case 2: return resample<T, 2>(image, w, h, filter);
        case 3: return resample<T, 3>(image, w, h, filter);
        case 4: return resample<T, 4>(image, w, h, filter);
        default: impossible("resample: unexpected channel count");
    }
}

Image resample_any(const Image& image, std::uint32_t w, std::uint32_t h, Filter filter) {
    if (image.depth == SampleDepth::Eight) return resample_channels<std::uint8_t>(image, w, h, filter);
    return resample_channels<std::uint16_t>(image, w, h, filter);
}

void check_target(const Image& image, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0) {
        impossible("resample: empty image or target");
    }
}

// The streaming form of resample<std::uint8_t, C> for area weights: each
// source row is reduced across at once (as the batch's first pass does) and
// added into the output rows it covers; an output row is written once its
// last source row has been added. Integer sums, so the order of additions
// does not change a pixel.
template <std::size_t C>
std::optional<Image> area_average_rows(std::uint32_t in_w, std::uint32_t in_h, PixelLayout layout, std::uint32_t out_w,
                                       std::uint32_t out_h, const std::function<bool(std::uint8_t*)>& next_row) {
    using T = std::uint8_t;
    const FixedWeights cx = to_fixed<T>(area_contributions(in_w, out_w));
    const FixedWeights cy = to_fixed<T>(area_contributions(in_h, out_h));
    Image result;
    result.width = out_w;
    result.height = out_h;
    result.layout = layout;
    result.depth = SampleDepth::Eight;
    result.samples.resize(result.row_bytes() * out_h);

    const std::size_t out_row = static_cast<std::size_t>(out_w) * C;
    constexpr std::int32_t half = std::int32_t{1} << (kPrecision<T> - 1);
    std::vector<T> in(static_cast<std::size_t>(in_w) * C);
    std::vector<T> across(out_row);
    // The output rows begun and not yet written, in order, with their sums.
    struct Open {
        std::uint32_t y;
        std::vector<std::int32_t> sums;
    };
    std::vector<Open> open;
    std::vector<std::vector<std::int32_t>> spare;
    std::uint32_t next_y = 0;
    const auto finish = [&](Open& row) {
        T* out = result.row(row.y);
        for (std::size_t i = 0; i < out_row; ++i) out[i] = clamp_sample<T>(row.sums[i]);
        spare.push_back(std::move(row.sums));
    };

    for (std::uint32_t j = 0; j < in_h; ++j) {
        if (!next_row(in.data())) return std::nullopt;
        while (next_y < out_h && cy.first[next_y] <= j) {
            std::vector<std::int32_t> sums;
            if (!spare.empty()) {
                sums = std::move(spare.back());
                spare.pop_back();
            }
            sums.assign(out_row, half);
            open.push_back({next_y++, std::move(sums)});
        }
        if (open.empty()) continue;
        for (std::uint32_t x = 0; x < out_w; ++x) {
            weighted_pixel<T, C>(in.data() + static_cast<std::size_t>(cx.first[x]) * C, C,
                                 cx.weights.data() + x * cx.stride, cx.count[x], across.data() + x * C);
        }
        for (Open& row : open) {
            const std::uint32_t k = j - cy.first[row.y];
            if (k >= cy.count[row.y]) continue;
            const std::int32_t wk = cy.weights[row.y * cy.stride + k];
            std::int32_t* sum = row.sums.data();
            std::size_t i = 0;
            for (; i + 4 <= out_row; i += 4) {
                sum[i] += static_cast<std::int32_t>(across[i]) * wk;
                sum[i + 1] += static_cast<std::int32_t>(across[i + 1]) * wk;
                sum[i + 2] += static_cast<std::int32_t>(across[i + 2]) * wk;
                sum[i + 3] += static_cast<std::int32_t>(across[i + 3]) * wk;
            }
            for (; i < out_row; ++i) sum[i] += static_cast<std::int32_t>(across[i]) * wk;
        }
        // Rows end in order: the last source row of each is no earlier than the one before's.
        std::size_t done = 0;
        while (done < open.size() && cy.first[open[done].y] + cy.count[open[done].y] <= j + 1) finish(open[done++]);
        open.erase(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(done));
    }
    for (Open& row : open) finish(row);
    return result;
}

}  // namespace

std::vector<ResampleKernel> available_resample_kernels() {
    std::vector<ResampleKernel> kernels{ResampleKernel::Plain};
    const ResampleKernel best = best_kernel();
    if (best != ResampleKernel::Plain) kernels.push_back(ResampleKernel::Avx2);
    if (best == ResampleKernel::Avx512) kernels.push_back(ResampleKernel::Avx512);
    return kernels;
}

ScopedResampleKernel::ScopedResampleKernel(ResampleKernel kernel) : previous_(kernel_override) {
    const auto kernels = available_resample_kernels();
    if (std::ranges::find(kernels, kernel) == kernels.end()) {
        impossible("resample: a kernel this processor cannot run");
    }
    kernel_override = kernel;
}

ScopedResampleKernel::~ScopedResampleKernel() { kernel_override = previous_; }

Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
    check_target(image, width, height);
    return resample_any(image, width, height, Filter::Lanczos);
}

Image resize_reduced_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
    check_target(image, width, height);
    const std::uint32_t k = std::min(image.width / width, image.height / height) / 2;
    if (k < 2) return resize_lanczos3(image, width, height);
    const Image reduced = resize_area_average(image, image.width / k, image.height / k);
    return resize_lanczos3(reduced, width, height);
}

Image resize_area_average(const Image& image, std::uint32_t width, std::uint32_t height) {
    check_target(image, width, height);
    if (width > image.width || height > image.height) impossible("resize_area_average: enlarging");
    return resample_any(image, width, height, Filter::Area);
}

}  // namespace vantro_core::image_utils

namespace vantro_core::image_utils {

std::optional<Image> resize_area_average_rows(std::uint32_t in_width, std::uint32_t in_height, PixelLayout layout,
                                              std::uint32_t width, std::uint32_t height,
                                              const std::function<bool(std::uint8_t* row)>& next_row) {
    if (width == 0 || height == 0 || in_width == 0 || in_height == 0) impossible("resample: empty image or target");
    if (width > in_width || height > in_height) impossible("resize_area_average: enlarging");
    switch (channel_count(layout)) {
        case 1: return area_average_rows<1>(in_width, in_height, layout, width, height, next_row);
        case 2: return area_average_rows<2>(in_width, in_height, layout, width, height, next_row);
        case 3: return area_average_rows<3>(in_width, in_height, layout, width, height, next_row);
        case 4: return area_average_rows<4>(in_width, in_height, layout, width, height, next_row);
        default: impossible("resample: unexpected channel count");
    }
}

}  // namespace vantro_core::image_utils
