// SSSE3 versions: sign, YCoCg and 4:2:0 YUV to packed pixels. Compiled
// with -mssse3.
#include "graphics/primitives/PrimitivesInternal.h"
#include "graphics/primitives/VectorState.h"

#if defined(__SSSE3__)
#include <tmmintrin.h>

#include <algorithm>

namespace prims_detail {

namespace {
inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

template <typename T>
inline T* rowAt(T* base, int32_t step, int32_t y)
{
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(base) + static_cast<intptr_t>(step) * y);
}
} // namespace

pstatus_t ssse3_sign_16s(const int16_t* pSrc, int16_t* pDst, int32_t len)
{
    clearUpperVectorState();
    if (len < 16 || (reinterpret_cast<uintptr_t>(pDst) & 1u))
        return general_sign_16s(pSrc, pDst, len);
    while (!aligned16(pDst) && len > 0) {
        general_sign_16s(pSrc++, pDst++, 1);
        --len;
    }
    const __m128i one = _mm_set1_epi16(1);
    while (len >= 32) {
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc) + i);
            _mm_store_si128(reinterpret_cast<__m128i*>(pDst) + i, _mm_sign_epi16(one, v));
        }
        pSrc += 32;
        pDst += 32;
        len -= 32;
    }
    while (len >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc));
        _mm_store_si128(reinterpret_cast<__m128i*>(pDst), _mm_sign_epi16(one, v));
        pSrc += 8;
        pDst += 8;
        len -= 8;
    }
    return general_sign_16s(pSrc, pDst, len);
}

namespace {
// Eight YCoCg pixels (Cg, Co, Y, A bytes) to packed pixels.
inline void ycocgEight(const uint8_t* src, uint8_t* dst, __m128i shift, bool withAlpha, bool invert)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i byPlane = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), byPlane);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), byPlane);
    const __m128i cgco = _mm_unpacklo_epi32(a, b);  // Cg 0-7, Co 0-7
    const __m128i ya = _mm_unpackhi_epi32(a, b);    // Y 0-7, A 0-7
    // The low byte of (value << shift) read as a signed byte.
    auto chroma = [&](__m128i bytes) {
        const __m128i v = _mm_sll_epi16(bytes, shift);
        return _mm_srai_epi16(_mm_slli_epi16(v, 8), 8);
    };
    const __m128i cg = chroma(_mm_unpacklo_epi8(cgco, zero));
    const __m128i co = chroma(_mm_unpackhi_epi8(cgco, zero));
    const __m128i luma = _mm_unpacklo_epi8(ya, zero);
    const __m128i t = _mm_sub_epi16(luma, cg);
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(t, co), zero);
    const __m128i g = _mm_packus_epi16(_mm_add_epi16(luma, cg), zero);
    const __m128i bl = _mm_packus_epi16(_mm_sub_epi16(t, co), zero);
    const __m128i alpha = withAlpha ? _mm_unpackhi_epi64(ya, zero) : _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i first = invert ? r : bl, third = invert ? bl : r;
    const __m128i fg = _mm_unpacklo_epi8(first, g);
    const __m128i ta = _mm_unpacklo_epi8(third, alpha);
    _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(fg, ta));
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(fg, ta));
}
} // namespace

pstatus_t ssse3_YCoCgRToRGB_8u_AC4R(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                    uint32_t width, uint32_t height, uint8_t shift, bool withAlpha, bool invert)
{
    clearUpperVectorState();
    if (width < 8 || (reinterpret_cast<uintptr_t>(pDst) & 3u))
        return general_YCoCgToRGB_8u_AC4R(pSrc, srcStep, pDst, dstStep, width, height, shift, withAlpha, invert);
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return 0;
    const unsigned s = shift > 0 ? shift - 1u : 0u;
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(std::min(s, 16u)));
    const int32_t w = static_cast<int32_t>(width);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = rowAt(pSrc, srcStep, int32_t(y));
        uint8_t* dst = rowAt(pDst, dstStep, int32_t(y));
        if (reinterpret_cast<uintptr_t>(dst) & 3u) {
            ycocg_row(src, dst, 0, w, shift, withAlpha, invert);
            continue;
        }
        const int32_t lead = std::min<int32_t>(w, int32_t(((16u - (reinterpret_cast<uintptr_t>(dst) & 15u)) & 15u) / 4));
        ycocg_row(src, dst, 0, lead, shift, withAlpha, invert);
        int32_t x = lead;
        for (; x + 8 <= w; x += 8)
            ycocgEight(src + 4 * x, dst + 4 * x, count, withAlpha, invert);
        ycocg_row(src, dst, x, w, shift, withAlpha, invert);
    }
    return 0;
}

namespace {
// The chroma part of each channel for eight chroma samples, one 16-bit lane
// each. The products are split so that each fits a 16-bit lane:
// 475u = 256u + 219u, 403v = 256v + 147v, and 256Y drops out of the shift,
// so (256Y + 475u) >> 8 is Y + u + ((219u) >> 8) exactly, and likewise for
// the other two.
struct ChromaTerms {
    __m128i b, g, r;
};

inline ChromaTerms chromaTerms(const uint8_t* uRow, const uint8_t* vRow)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(uRow)), zero), bias);
    const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vRow)), zero), bias);
    ChromaTerms t;
    t.b = _mm_add_epi16(u, _mm_srai_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(219)), 8));
    t.g = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(-48)), _mm_mullo_epi16(v, _mm_set1_epi16(-120))), 8);
    t.r = _mm_add_epi16(v, _mm_srai_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(147)), 8));
    return t;
}

// Sixteen pixels of one row from their luma and the chroma terms of their
// eight chroma samples, each sample's terms duplicated to its two columns.
inline void yuvSixteen(const uint8_t* yRow, const ChromaTerms& lo, const ChromaTerms& hi, uint8_t* dst)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yRow));
    const __m128i y0 = _mm_unpacklo_epi8(luma, zero), y1 = _mm_unpackhi_epi8(luma, zero);
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(y0, lo.b), _mm_add_epi16(y1, hi.b));
    const __m128i g = _mm_packus_epi16(_mm_add_epi16(y0, lo.g), _mm_add_epi16(y1, hi.g));
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(y0, lo.r), _mm_add_epi16(y1, hi.r));
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i raLo = _mm_unpacklo_epi8(r, alpha), raHi = _mm_unpackhi_epi8(r, alpha);
    __m128i* d = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(d, _mm_unpacklo_epi16(bgLo, raLo));
    _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(bgLo, raLo));
    _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(bgHi, raHi));
    _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(bgHi, raHi));
}

// Sixteen columns of one or two rows that share their chroma row: the
// chroma terms are worked out once for both.
inline void yuvSixteenRows(const uint8_t* yRow0, const uint8_t* yRow1, const uint8_t* uRow, const uint8_t* vRow,
                           uint8_t* dst0, uint8_t* dst1)
{
    const ChromaTerms t = chromaTerms(uRow, vRow);
    const ChromaTerms lo = {_mm_unpacklo_epi16(t.b, t.b), _mm_unpacklo_epi16(t.g, t.g), _mm_unpacklo_epi16(t.r, t.r)};
    const ChromaTerms hi = {_mm_unpackhi_epi16(t.b, t.b), _mm_unpackhi_epi16(t.g, t.g), _mm_unpackhi_epi16(t.r, t.r)};
    yuvSixteen(yRow0, lo, hi, dst0);
    if (yRow1)
        yuvSixteen(yRow1, lo, hi, dst1);
}
} // namespace

// Needs no work area of its own, so it never fails; the bytes beyond the
// width are never written. Rows go in pairs, the two rows of one chroma row.
pstatus_t ssse3_YUV420ToRGB_8u_P3AC4R(const uint8_t* const pSrc[3], const int32_t srcStep[3], uint8_t* pDst,
                                      int32_t dstStep, const prim_size_t* roi)
{
    clearUpperVectorState();
    if (roi->height < 1 || roi->height > 2147483646 || roi->width <= 0)
        return 0;
    for (int32_t y = 0; y < roi->height; y += 2) {
        const bool pair = y + 1 < roi->height;
        const uint8_t* yRow0 = rowAt(pSrc[0], srcStep[0], y);
        const uint8_t* yRow1 = pair ? rowAt(pSrc[0], srcStep[0], y + 1) : nullptr;
        const uint8_t* uRow = rowAt(pSrc[1], srcStep[1], y >> 1);
        const uint8_t* vRow = rowAt(pSrc[2], srcStep[2], y >> 1);
        uint8_t* d0 = rowAt(pDst, dstStep, y);
        uint8_t* d1 = pair ? rowAt(pDst, dstStep, y + 1) : nullptr;
        int32_t x = 0;
        for (; x + 16 <= roi->width; x += 16)
            yuvSixteenRows(yRow0 + x, pair ? yRow1 + x : nullptr, uRow + x / 2, vRow + x / 2, d0 + 4 * x,
                           pair ? d1 + 4 * x : nullptr);
        yuv420_row(yRow0, uRow, vRow, d0, x, roi->width);
        if (pair)
            yuv420_row(yRow1, uRow, vRow, d1, x, roi->width);
    }
    return 0;
}

} // namespace prims_detail

#endif
