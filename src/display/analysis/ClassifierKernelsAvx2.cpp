// AVX2 twins of the classifier kernels: grey values, their range and
// coarse bins in one pass, the pixels per coarse bin, and the grey
// conversion eight pixels at a time with a native 32-bit multiply.
// Compiled with -mavx2.
#include "display/analysis/ClassifierKernelsInternal.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <algorithm>

namespace {

using classifier_detail::GreyFactors;
using classifier_detail::greyFactors;

// Eight pixels to eight 32-bit sums w_b * b + w_g * g + w_r * r + 2^15
// (at most 2^16 * 255 + 2^15, so no lane overflows or turns negative).
// Blue and red are the words (b, r) of the pixel masked, green the low word
// of the (g, x) a 16-bit shift leaves; the other words' factors are 0. The
// green factor comes in two halves that each fit a signed 16-bit factor:
// equal halves (an even factor) take one multiply-add, added twice. No
// byte shuffle: the shuffle unit is left to the packs.
template <bool EqualGreenHalves>
inline __m256i greySums(__m256i pixels, __m256i blueRed, __m256i greenHigh, __m256i greenLow, __m256i lowBytes)
{
    const __m256i half = _mm256_set1_epi32(32768);
    const __m256i br = _mm256_madd_epi16(_mm256_and_si256(pixels, lowBytes), blueRed);
    const __m256i g = _mm256_srli_epi16(pixels, 8);
    const __m256i low = _mm256_madd_epi16(g, greenLow);
    const __m256i high = EqualGreenHalves ? low : _mm256_madd_epi16(g, greenHigh);
    return _mm256_add_epi32(_mm256_add_epi32(br, low), _mm256_add_epi32(high, half));
}

// One pass over the rows: 32 pixels at a time, their grey values stored as
// one vector and folded into the smallest and largest value at once; the
// rest of a row one pixel at a time with the same integers. A row equal to
// the one above repeats its grey values (and changes neither extreme).
template <bool EqualGreenHalves>
void greyAndRangeAvx2(const GreyFactors& f, const unsigned int* pixels,
                                                       int rowStep, int width, int height, unsigned char* grey,
                                                       unsigned char* coarse, int& lowest, int& highest)
{
    const __m256i twenty = _mm256_set1_epi16(20), fiftyOne = _mm256_set1_epi16(51);
    const __m256i divisor = _mm256_set1_epi16(short(41121));
    const auto binsOf = [&](__m256i values) {
        return _mm256_srli_epi16(
            _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(values, twenty), fiftyOne), divisor), 6);
    };
    // Per 32-bit pixel b g r x: the words (b, r) and (g, x).
    const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i blueRed = _mm256_set1_epi32(int(uint16_t(f.blue)) | (int(uint16_t(f.red)) << 16));
    const __m256i greenHigh = _mm256_set1_epi32(int(uint16_t(f.greenHigh)));
    const __m256i greenLow = _mm256_set1_epi32(int(uint16_t(f.greenLow)));
    // The packs below interleave the two 128-bit halves: this puts the
    // groups of four values back in pixel order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int32_t wBlue = f.blue, wGreen = int32_t(f.greenHigh) + f.greenLow, wRed = f.red;

    __m256i vlow = _mm256_set1_epi8(char(0xFF)), vhigh = _mm256_setzero_si256();
    unsigned char low = 255, high = 0;
    const size_t rowBytes = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        const unsigned int* in = rowAt(pixels, rowStep, y);
        unsigned char* out = grey + size_t(y) * size_t(width);
        unsigned char* bins = coarse + size_t(y) * size_t(width);
        if (y > 0) {
            const unsigned int* above = rowAt(pixels, rowStep, y - 1);
            if (in[0] == above[0] && std::memcmp(in, above, rowBytes) == 0) {
                std::memcpy(out, out - width, size_t(width));
                std::memcpy(bins, bins - width, size_t(width));
                continue;
            }
        }
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i* at = reinterpret_cast<const __m256i*>(in + x);
            const __m256i s0 = _mm256_srli_epi32(
                greySums<EqualGreenHalves>(_mm256_loadu_si256(at), blueRed, greenHigh, greenLow, lowBytes), 16);
            const __m256i s1 = _mm256_srli_epi32(
                greySums<EqualGreenHalves>(_mm256_loadu_si256(at + 1), blueRed, greenHigh, greenLow, lowBytes), 16);
            const __m256i s2 = _mm256_srli_epi32(
                greySums<EqualGreenHalves>(_mm256_loadu_si256(at + 2), blueRed, greenHigh, greenLow, lowBytes), 16);
            const __m256i s3 = _mm256_srli_epi32(
                greySums<EqualGreenHalves>(_mm256_loadu_si256(at + 3), blueRed, greenHigh, greenLow, lowBytes), 16);
            // The packs interleave the 128-bit halves; the bins are made
            // of the 16-bit grey values and packed the same way, so one
            // reordering puts each in pixel order.
            const __m256i grey01 = _mm256_packus_epi32(s0, s1), grey23 = _mm256_packus_epi32(s2, s3);
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(grey01, grey23), order);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), bytes);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins + x),
                                _mm256_permutevar8x32_epi32(
                                    _mm256_packus_epi16(binsOf(grey01), binsOf(grey23)), order));
            vlow = _mm256_min_epu8(vlow, bytes);
            vhigh = _mm256_max_epu8(vhigh, bytes);
        }
        for (; x < width; ++x) {
            const unsigned int pixel = in[x];
            const int32_t sum = wBlue * int32_t(pixel & 0xFF) + wGreen * int32_t((pixel >> 8) & 0xFF) +
                                wRed * int32_t((pixel >> 16) & 0xFF);
            const unsigned char value = (unsigned char)((sum + 32768) >> 16);
            out[x] = value;
            bins[x] = kCoarseGreyBin[value];
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    alignas(32) unsigned char lows[32], highs[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), vlow);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), vhigh);
    for (int k = 0; k < 32; ++k) {
        low = std::min(low, lows[k]);
        high = std::max(high, highs[k]);
    }
    lowest = low;
    highest = high;
}

// Pixels per coarse bin by comparing all bin values with one bin at a time,
// 128 values per step in four byte counters (at most 4096 / 128 = 32 counts
// per counter lane, far from overflow).
bool coarseCountsAvx2(const unsigned char* bins, int count, int first, int last, int start, int limit,
                      double share, int* counts, bool& settled)
{
    settled = false;
    CoarseTally tally(count, limit, share);
    const __m256i zero = _mm256_setzero_si256();
    const int blocks = (count + 127) / 128;
    for (int n = 0; n <= last - first; ++n) {
        const int c = countedBin(n, first, start);
        const __m256i want = _mm256_set1_epi8(char(c));
        __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
        for (int b = 0; b < blocks; ++b) {
            const __m256i* at = reinterpret_cast<const __m256i*>(bins + 128 * size_t(b));
            a0 = _mm256_sub_epi8(a0, _mm256_cmpeq_epi8(_mm256_loadu_si256(at), want));
            a1 = _mm256_sub_epi8(a1, _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 1), want));
            a2 = _mm256_sub_epi8(a2, _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 2), want));
            a3 = _mm256_sub_epi8(a3, _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 3), want));
        }
        const __m256i sums = _mm256_add_epi64(_mm256_add_epi64(_mm256_sad_epu8(a0, zero), _mm256_sad_epu8(a1, zero)),
                                              _mm256_add_epi64(_mm256_sad_epu8(a2, zero), _mm256_sad_epu8(a3, zero)));
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        const int total = int(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
        counts[c] = total;
        if (total > limit)
            return false;
        tally.add(total);
        if (n < last - first && tally.settles()) {
            settled = true;
            return true;
        }
    }
    return true;
}

} // namespace

namespace classifier_detail {

bool avx2_grey_and_range(const unsigned int* pixels, int rowStep, int width, int height, unsigned char* grey,
                         unsigned char* coarse, int& lowest, int& highest)
{
    const GreyFactors& f = greyFactors();
    if (f.greenHigh == f.greenLow)
        greyAndRangeAvx2<true>(f, pixels, rowStep, width, height, grey, coarse, lowest, highest);
    else
        greyAndRangeAvx2<false>(f, pixels, rowStep, width, height, grey, coarse, lowest, highest);
    return true;
}

bool avx2_coarse_counts(const unsigned char* bins, int count, int first, int last, int start, int limit,
                        double share, int* counts, bool& settled)
{
    return coarseCountsAvx2(bins, count, first, last, start, limit, share, counts, settled);
}

void avx2_grey_unit_weights(const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize size,
                            const int32_t w[3])
{
    convertUnitRegion(src, srcStep, dst, dstStep, size, w);
}

} // namespace classifier_detail

#endif
