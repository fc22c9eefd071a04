// AVX2 version of the 4:2:0 YUV to packed pixels conversion, 32 columns at
// a time. Compiled with -mavx2; the table stores it only where the
// processor reports AVX2, so the SSSE3 version stays for processors without.
#include "graphics/primitives/PrimitivesInternal.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace prims_detail {

namespace {
// Regions of at least this many pixels (4 MB of output, more than a core's
// caches keep) are written past the caches: the old image then need not be
// read into them first, which for a whole 1920 x 1080 picture took about a
// third of the conversion's time.
constexpr int64_t kStreamPixels = 1 << 20;

template <typename T>
inline T* rowAt(T* base, int32_t step, int32_t y)
{
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(base) + static_cast<intptr_t>(step) * y);
}

// The chroma part of each channel, one 16-bit lane per column: the same
// split products as the SSSE3 version (475u = 256u + 219u, 403v = 256v +
// 147v; 256Y drops out of the shift), so the sum with the luma is the plain
// formula exactly.
struct ChromaTerms {
    __m256i b, g, r;
};

// The terms of sixteen chroma samples, each duplicated to its two columns:
// `lo` for columns 0-15, `hi` for columns 16-31.
inline void chromaTerms(const uint8_t* uRow, const uint8_t* vRow, ChromaTerms& lo, ChromaTerms& hi)
{
    const __m256i bias = _mm256_set1_epi16(128);
    auto widen = [](const uint8_t* row) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    };
    const __m256i u = _mm256_sub_epi16(widen(uRow), bias);
    const __m256i v = _mm256_sub_epi16(widen(vRow), bias);
    const __m256i b = _mm256_add_epi16(u, _mm256_srai_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(219)), 8));
    const __m256i g = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(-48)), _mm256_mullo_epi16(v, _mm256_set1_epi16(-120))),
        8);
    const __m256i r = _mm256_add_epi16(v, _mm256_srai_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(147)), 8));
    // Samples 0-3 and 8-11 in the low lane, 4-7 and 12-15 in the high one,
    // so that the in-lane unpacks give columns in order.
    auto spread = [](__m256i t, __m256i& first, __m256i& second) {
        const __m256i q = _mm256_permute4x64_epi64(t, 0xD8);
        first = _mm256_unpacklo_epi16(q, q);
        second = _mm256_unpackhi_epi16(q, q);
    };
    spread(b, lo.b, hi.b);
    spread(g, lo.g, hi.g);
    spread(r, lo.r, hi.r);
}

// Thirty-two pixels of one row; with Stream, written past the caches
// (dst 16-byte aligned).
template <bool Stream>
inline void yuvThirtyTwo(const uint8_t* yRow, const ChromaTerms& lo, const ChromaTerms& hi, uint8_t* dst)
{
    const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yRow));
    const __m256i y0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(luma));
    const __m256i y1 = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(luma, 1));
    // Each lane holds columns 0-7 and 16-23 (low lane) or 8-15 and 24-31
    // (high lane) after the in-lane packs.
    const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(y0, lo.b), _mm256_add_epi16(y1, hi.b));
    const __m256i g = _mm256_packus_epi16(_mm256_add_epi16(y0, lo.g), _mm256_add_epi16(y1, hi.g));
    const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(y0, lo.r), _mm256_add_epi16(y1, hi.r));
    const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
    const __m256i raLo = _mm256_unpacklo_epi8(r, alpha), raHi = _mm256_unpackhi_epi8(r, alpha);
    const __m256i p0 = _mm256_unpacklo_epi16(bgLo, raLo); // columns 0-3 | 8-11
    const __m256i p1 = _mm256_unpackhi_epi16(bgLo, raLo); // 4-7 | 12-15
    const __m256i p2 = _mm256_unpacklo_epi16(bgHi, raHi); // 16-19 | 24-27
    const __m256i p3 = _mm256_unpackhi_epi16(bgHi, raHi); // 20-23 | 28-31
    if (Stream) {
        __m128i* d = reinterpret_cast<__m128i*>(dst);
        _mm_stream_si128(d, _mm256_castsi256_si128(p0));
        _mm_stream_si128(d + 1, _mm256_castsi256_si128(p1));
        _mm_stream_si128(d + 2, _mm256_extracti128_si256(p0, 1));
        _mm_stream_si128(d + 3, _mm256_extracti128_si256(p1, 1));
        _mm_stream_si128(d + 4, _mm256_castsi256_si128(p2));
        _mm_stream_si128(d + 5, _mm256_castsi256_si128(p3));
        _mm_stream_si128(d + 6, _mm256_extracti128_si256(p2, 1));
        _mm_stream_si128(d + 7, _mm256_extracti128_si256(p3, 1));
        return;
    }
    __m256i* d = reinterpret_cast<__m256i*>(dst);
    _mm256_storeu_si256(d, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(d + 1, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(d + 2, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(d + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

// The whole 32-column runs of a row pair (`yRow1` none: one row alone);
// returns the first column not converted.
template <bool Stream>
inline int32_t yuvRowPair(const uint8_t* yRow0, const uint8_t* yRow1, const uint8_t* uRow, const uint8_t* vRow,
                          uint8_t* d0, uint8_t* d1, int32_t width)
{
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
        ChromaTerms lo, hi;
        chromaTerms(uRow + x / 2, vRow + x / 2, lo, hi);
        yuvThirtyTwo<Stream>(yRow0 + x, lo, hi, d0 + 4 * x);
        if (yRow1)
            yuvThirtyTwo<Stream>(yRow1 + x, lo, hi, d1 + 4 * x);
    }
    return x;
}
} // namespace

// Rows go in pairs, the two rows of one chroma row, whose chroma terms are
// worked out once; the columns past the last whole 32 take the plain row
// code. Needs no work area, never fails, never writes past the width.
pstatus_t avx2_YUV420ToRGB_8u_P3AC4R(const uint8_t* const pSrc[3], const int32_t srcStep[3], uint8_t* pDst,
                                     int32_t dstStep, const prim_size_t* roi)
{
    if (roi->height < 1 || roi->height > 2147483646 || roi->width <= 0)
        return 0;
    const bool large = int64_t(roi->width) * roi->height >= kStreamPixels;
    bool streamed = false;
    for (int32_t y = 0; y < roi->height; y += 2) {
        const bool pair = y + 1 < roi->height;
        const uint8_t* yRow0 = rowAt(pSrc[0], srcStep[0], y);
        const uint8_t* yRow1 = pair ? rowAt(pSrc[0], srcStep[0], y + 1) : nullptr;
        const uint8_t* uRow = rowAt(pSrc[1], srcStep[1], y >> 1);
        const uint8_t* vRow = rowAt(pSrc[2], srcStep[2], y >> 1);
        uint8_t* d0 = rowAt(pDst, dstStep, y);
        uint8_t* d1 = pair ? rowAt(pDst, dstStep, y + 1) : nullptr;
        const bool stream = large && !(reinterpret_cast<uintptr_t>(d0) & 15) &&
                            (!pair || !(reinterpret_cast<uintptr_t>(d1) & 15));
        streamed |= stream;
        const int32_t x = stream ? yuvRowPair<true>(yRow0, yRow1, uRow, vRow, d0, d1, roi->width)
                                 : yuvRowPair<false>(yRow0, yRow1, uRow, vRow, d0, d1, roi->width);
        yuv420_row(yRow0, uRow, vRow, d0, x, roi->width);
        if (pair)
            yuv420_row(yRow1, uRow, vRow, d1, x, roi->width);
    }
    if (streamed)
        _mm_sfence();
    _mm256_zeroupper();
    return 0;
}

} // namespace prims_detail

#endif
