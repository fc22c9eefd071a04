// SSE2 versions: fills, shifts, alpha composition and the RemoteFX colour
// conversions. Compiled with -msse2 alone; each falls back to its plain
// twin when its alignment or size conditions are not met.
#include "graphics/primitives/PrimitivesInternal.h"
#include "graphics/primitives/VectorState.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <algorithm>
#include <type_traits>

namespace prims_detail {

namespace {
// Works on 128-bit registers and leaves elements that do not fill one to plain code. The entry
// points call clearUpperVectorState first, then test lengths and addresses, because the register
// stores used here need 16-byte aligned destinations. Fills, shifts and blending walk up to such a
// boundary, run whole registers and finish the rest singly. The colour conversions have no such
// lead-in or tail, so they take only areas whose rows are all aligned and divide evenly into
// registers.
inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }
// Steps of 4 bytes reach a 16-byte boundary only from a multiple of 4, so this tells whether a
// lead-in can work at all.
inline bool aligned4(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3u) == 0; }
inline bool even(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 1u) == 0; }

// Steps count bytes, so the pointer moves as a byte pointer and is cast back, keeping const if T
// has it. The step is widened to pointer size before it is multiplied by y.
template <typename T>
inline T* rowAt(T* base, int32_t step, int32_t y)
{
    using Byte = typename std::conditional<std::is_const<T>::value, const uint8_t, uint8_t>::type;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<intptr_t>(step) * y);
}
} // namespace

// ---------------------------------------------------------------- fills

pstatus_t sse2_set_8u(uint8_t val, uint8_t* pDst, int32_t len)
{
    clearUpperVectorState();
    if (len < 16)
        return general_set_8u(val, pDst, len);
    // Starting 5 bytes past a boundary, a fill of 300 takes 11 single bytes, one block of 256, two
    // registers and 1 last byte.
    while (!aligned16(pDst) && len > 0) {
        *pDst++ = val;
        --len;
    }
    const __m128i v = _mm_set1_epi8(static_cast<char>(val));
    while (len >= 256) {
        __m128i* d = reinterpret_cast<__m128i*>(pDst);
        for (int i = 0; i < 16; ++i)
            _mm_store_si128(d + i, v);
        pDst += 256;
        len -= 256;
    }
    while (len >= 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(pDst), v);
        pDst += 16;
        len -= 16;
    }
    while (len-- > 0)
        *pDst++ = val;
    return 0;
}

pstatus_t sse2_set_32u(uint32_t val, uint32_t* pDst, int32_t len)
{
    clearUpperVectorState();
    // Zero and negative lengths also end here, writing nothing.
    if (len < 32) {
        for (int32_t i = 0; i < len; ++i)
            pDst[i] = val;
        return 0;
    }
    if (!aligned4(pDst))
        return general_set_32u(val, pDst, len);
    while (!aligned16(pDst) && len > 0) {
        *pDst++ = val;
        --len;
    }
    const __m128i v = _mm_set1_epi32(static_cast<int>(val));
    while (len >= 64) {
        __m128i* d = reinterpret_cast<__m128i*>(pDst);
        for (int i = 0; i < 16; ++i)
            _mm_store_si128(d + i, v);
        pDst += 64;
        len -= 64;
    }
    while (len >= 4) {
        _mm_store_si128(reinterpret_cast<__m128i*>(pDst), v);
        pDst += 4;
        len -= 4;
    }
    while (len-- > 0)
        *pDst++ = val;
    return 0;
}

// Only the bit pattern matters to a fill, so -1 is stored as 0xFFFFFFFF.
pstatus_t sse2_set_32s(int32_t val, int32_t* pDst, int32_t len)
{
    clearUpperVectorState();
    return sse2_set_32u(static_cast<uint32_t>(val), reinterpret_cast<uint32_t*>(pDst), len);
}

// ---------------------------------------------------------------- shifts

namespace {
// One shift kind: the vector step and the plain single-element step.
struct LeftS {
    using T = int16_t;
    // A left shift by 16 or more empties a 16-bit lane, so capping larger counts at 16 keeps their
    // result.
    static constexpr uint32_t kMaxCount = 16;
    static __m128i vec(__m128i v, __m128i c) { return _mm_sll_epi16(v, c); }
    static pstatus_t one(const T* s, int32_t val, T* d) { return general_lShiftC_16s(s, val, d, 1); }
};
struct LeftU {
    using T = uint16_t;
    static constexpr uint32_t kMaxCount = 16;
    static __m128i vec(__m128i v, __m128i c) { return _mm_sll_epi16(v, c); }
    static pstatus_t one(const T* s, int32_t val, T* d) { return general_lShiftC_16u(s, val, d, 1); }
};
struct RightS {
    using T = int16_t;
    // An arithmetic shift by 15 already leaves only the sign, 0 or -1, so larger counts add
    // nothing: -5 becomes -1.
    static constexpr uint32_t kMaxCount = 15;
    static __m128i vec(__m128i v, __m128i c) { return _mm_sra_epi16(v, c); }
    static pstatus_t one(const T* s, int32_t val, T* d) { return general_rShiftC_16s(s, val, d, 1); }
};
struct RightU {
    using T = uint16_t;
    // The cap must be 16 here, as 15 would leave the top bit behind: 0x8000 shifted by 15 is 1.
    static constexpr uint32_t kMaxCount = 16;
    static __m128i vec(__m128i v, __m128i c) { return _mm_srl_epi16(v, c); }
    static pstatus_t one(const T* s, int32_t val, T* d) { return general_rShiftC_16u(s, val, d, 1); }
};

// Elements before dst's 16-byte boundary and after the last whole vector
// are shifted singly by the plain rule; the vectors use a count of
// min(shift, kMaxCount), so shifts of 32 and more empty (or sign-fill)
// them instead of wrapping.
template <typename Op, typename Plain>
pstatus_t shiftVector(const typename Op::T* pSrc, int32_t val, typename Op::T* pDst, int32_t len, Plain plain)
{
    if (len < 16 || !even(pDst))
        return plain(pSrc, val, pDst, len);
    // A zero shift is a plain copy, skipped when both pointers are the same. general_copy_8u
    // counts bytes, hence len * 2, and allows overlap.
    if (val == 0) {
        if (pSrc != pDst)
            general_copy_8u(reinterpret_cast<const uint8_t*>(pSrc), reinterpret_cast<uint8_t*>(pDst), len * 2);
        return 0;
    }
    // The lead-in takes at most 7 elements, and len is at least 16 here, so it cannot use them all
    // up.
    while (!aligned16(pDst) && len > 0) {
        Op::one(pSrc++, val, pDst++);
        --len;
    }
    // One count serves all lanes. The comparison is unsigned, so a negative val counts as huge and
    // becomes kMaxCount.
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(std::min(static_cast<uint32_t>(val), Op::kMaxCount)));
    while (len >= 64) {
        for (int i = 0; i < 8; ++i) {
            // Only pDst was brought to a boundary, so pSrc is read unaligned. Each register is
            // loaded before its result is stored, which lets the shift run in place.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc) + i);
            _mm_store_si128(reinterpret_cast<__m128i*>(pDst) + i, Op::vec(v, count));
        }
        pSrc += 64;
        pDst += 64;
        len -= 64;
    }
    while (len >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc));
        _mm_store_si128(reinterpret_cast<__m128i*>(pDst), Op::vec(v, count));
        pSrc += 8;
        pDst += 8;
        len -= 8;
    }
    // With an aligned destination, 85 elements run as one block of 64, two registers of 8 and 5
    // here.
    while (len-- > 0)
        Op::one(pSrc++, val, pDst++);
    return 0;
}
} // namespace

pstatus_t sse2_lShiftC_16s(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len)
{
    clearUpperVectorState();
    return shiftVector<LeftS>(pSrc, val, pDst, len, general_lShiftC_16s);
}

pstatus_t sse2_lShiftC_16u(const uint16_t* pSrc, int32_t val, uint16_t* pDst, int32_t len)
{
    clearUpperVectorState();
    return shiftVector<LeftU>(pSrc, val, pDst, len, general_lShiftC_16u);
}

pstatus_t sse2_rShiftC_16s(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len)
{
    clearUpperVectorState();
    return shiftVector<RightS>(pSrc, val, pDst, len, general_rShiftC_16s);
}

pstatus_t sse2_rShiftC_16u(const uint16_t* pSrc, int32_t val, uint16_t* pDst, int32_t len)
{
    clearUpperVectorState();
    return shiftVector<RightU>(pSrc, val, pDst, len, general_rShiftC_16u);
}

// ---------------------------------------------------------------- alpha composition

namespace {
// Four pixels, every channel blended by itself:
// d + floor((s - d) * (a + 1) / 256), modulo 256. The low 16 bits of the
// product hold that quotient's low byte in bits 8 to 15.
inline __m128i blendFour(__m128i s, __m128i d)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const __m128i low = _mm_set1_epi16(0x00FF);
    auto half = [&](__m128i s16, __m128i d16) {
        // Each half holds two pixels in 16-bit lanes, with alpha in lanes 3 and 7. The shuffles
        // spread it over its pixel's four lanes. Adding 1 gives a factor of 1 to 256, so alpha 255
        // yields the source exactly.
        __m128i f = _mm_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3));
        f = _mm_shufflehi_epi16(f, _MM_SHUFFLE(3, 3, 3, 3));
        f = _mm_add_epi16(f, one);
        // With s 200, d 100 and alpha 127, 100 * 128 = 12800, whose high byte 50 gives 150. With s
        // 0 the product -12800 is held as 52736, whose high byte is 206, and 100 + 206 = 306 is
        // masked to 50.
        const __m128i prod = _mm_mullo_epi16(_mm_sub_epi16(s16, d16), f);
        // The mask must come before the final pack, which would saturate 306 to 255.
        return _mm_and_si128(_mm_add_epi16(d16, _mm_srli_epi16(prod, 8)), low);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    return _mm_packus_epi16(lo, hi);
}

inline intptr_t rowPitch(int32_t step, int32_t width)
{
    // The plain version's row advance: the step beyond the row rounded down
    // to whole pixels.
    const int64_t extra = int64_t(step) - int64_t(width) * 4;
    // For width 10, a step of 46 has 6 bytes beyond the row, rounded to 4, so rows advance by 44.
    // A step of -46 gives -86, which the shift rounds down to -88, for an advance of -48.
    return static_cast<intptr_t>(int64_t(width) * 4 + ((extra >> 2) << 2));
}
} // namespace

pstatus_t sse2_alphaComp_argb(const uint8_t* pSrc1, int32_t src1Step, const uint8_t* pSrc2, int32_t src2Step,
                              uint8_t* pDst, int32_t dstStep, int32_t width, int32_t height)
{
    clearUpperVectorState();
    if (width <= 0 || height <= 0)
        return 0;
    if (width < 4)
        return general_alphaComp_argb(pSrc1, src1Step, pSrc2, src2Step, pDst, dstStep, width, height);
    // These pitches are multiples of 4, so the destination rows share one alignment to 4 bytes,
    // but their distance to a 16-byte boundary can differ and is worked out for each row.
    const intptr_t p1 = rowPitch(src1Step, width), p2 = rowPitch(src2Step, width), pd = rowPitch(dstStep, width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = pSrc1 + p1 * y;
        const uint8_t* b = pSrc2 + p2 * y;
        uint8_t* d = pDst + pd * y;
        if (!aligned4(d)) {
            general_alphaComp_argb(s, 0, b, 0, d, 0, width, 1);
            continue;
        }
        int32_t left = width;
        // Pixels up to the boundary: 4 bytes past one, 12 / 4 = 3. On a boundary the outer mask
        // turns 16 into 0.
        const int32_t lead = std::min<int32_t>(left, int32_t(((16u - (reinterpret_cast<uintptr_t>(d) & 15u)) & 15u) / 4));
        if (lead) {
            general_alphaComp_argb(s, 0, b, 0, d, 0, lead, 1);
            s += 4 * lead;
            b += 4 * lead;
            d += 4 * lead;
            left -= lead;
        }
        while (left >= 4) {
            const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
            _mm_store_si128(reinterpret_cast<__m128i*>(d), blendFour(vs, vb));
            s += 16;
            b += 16;
            d += 16;
            left -= 4;
        }
        // One to three pixels remain, and a full register would read and write past the row.
        if (left)
            general_alphaComp_argb(s, 0, b, 0, d, 0, left, 1);
    }
    return 0;
}

// ---------------------------------------------------------------- colours

namespace {
// The callers use aligned loads and stores, which fault on other addresses. Aligned planes and
// steps in multiples of 128 keep each row's start aligned, and a width in multiples of 8 leaves no
// tail. A width of 64 gives 8 registers a row, while 60 is refused.
bool planesFit(const int16_t* const a[3], const int16_t* const b[3], int32_t width, int32_t aStep, int32_t bStep)
{
    for (int i = 0; i < 3; ++i)
        if (!aligned16(a[i]) || !aligned16(b[i]))
            return false;
    return (width & 7) == 0 && (aStep & 127) == 0 && (bStep & 127) == 0;
}
} // namespace

// 16-bit lanes: y = (Y + 4096) >> 2 and products' high halves; can differ
// from the plain version's 32-bit result by one.
pstatus_t sse2_yCbCrToRGB_16s16s_P3P3(const int16_t* const pSrc[3], int32_t srcStep, int16_t* const pDst[3],
                                      int32_t dstStep, const prim_size_t* roi)
{
    clearUpperVectorState();
    if (!planesFit(pSrc, pDst, roi->width, srcStep, dstStep))
        return general_yCbCrToRGB_16s16s_P3P3(pSrc, srcStep, pDst, dstStep, roi);
    const __m128i offset = _mm_set1_epi16(4096);
    // The factors are scaled by 2^14: 22986 / 16384 is about 1.403. Taking the high half drops 16
    // bits, so each term comes out at a quarter of its size, matching luma after its shift by 2.
    // Scaled by 2^15, the largest factor would not fit a signed lane.
    const __m128i crR = _mm_set1_epi16(22986), cbG = _mm_set1_epi16(-5636), crG = _mm_set1_epi16(-11698);
    const __m128i cbB = _mm_set1_epi16(28999);
    const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(255);
    for (int32_t y = 0; y < roi->height; ++y) {
        const __m128i* yr = reinterpret_cast<const __m128i*>(rowAt(pSrc[0], srcStep, y));
        const __m128i* cbr = reinterpret_cast<const __m128i*>(rowAt(pSrc[1], srcStep, y));
        const __m128i* crr = reinterpret_cast<const __m128i*>(rowAt(pSrc[2], srcStep, y));
        __m128i* rr = reinterpret_cast<__m128i*>(rowAt(pDst[0], dstStep, y));
        __m128i* gr = reinterpret_cast<__m128i*>(rowAt(pDst[1], dstStep, y));
        __m128i* br = reinterpret_cast<__m128i*>(rowAt(pDst[2], dstStep, y));
        for (int32_t x = 0; x < roi->width / 8; ++x) {
            // With Y and Cb 0 and Cr 1024, luma is 1024, the red term 359 and the green term -183,
            // so the pixel becomes 172, 105, 128.
            const __m128i luma = _mm_srai_epi16(_mm_add_epi16(_mm_load_si128(yr + x), offset), 2);
            const __m128i cb = _mm_load_si128(cbr + x);
            const __m128i cr = _mm_load_si128(crr + x);
            __m128i r = _mm_add_epi16(luma, _mm_mulhi_epi16(cr, crR));
            __m128i g = _mm_add_epi16(_mm_add_epi16(luma, _mm_mulhi_epi16(cb, cbG)), _mm_mulhi_epi16(cr, crG));
            __m128i b = _mm_add_epi16(luma, _mm_mulhi_epi16(cb, cbB));
            // This shift completes the division by 32 that luma's shift by 2 began. The clamp
            // follows because the sums can lie below 0 or above 255.
            r = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(r, 3), zero), max);
            g = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(g, 3), zero), max);
            b = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(b, 3), zero), max);
            _mm_store_si128(rr + x, r);
            _mm_store_si128(gr + x, g);
            _mm_store_si128(br + x, b);
        }
    }
    return 0;
}

// Inputs shifted left by 6, the high halves of the products summed, Y
// offset by -4096, all three clamped to -4096..4064.
pstatus_t sse2_RGBToYCbCr_16s16s_P3P3(const int16_t* const pSrc[3], int32_t srcStep, int16_t* const pDst[3],
                                      int32_t dstStep, const prim_size_t* roi)
{
    clearUpperVectorState();
    if (!planesFit(pSrc, pDst, roi->width, srcStep, dstStep))
        return general_RGBToYCbCr_16s16s_P3P3(pSrc, srcStep, pDst, dstStep, roi);
    // These factors are scaled by 2^15: 9798 / 32768 is about 0.299. With the input shift of 6 and
    // the 16 bits dropped by the high half, results are 32 times the colour value, the scale
    // sse2_yCbCrToRGB_16s16s_P3P3 divides out.
    const __m128i yR = _mm_set1_epi16(9798), yG = _mm_set1_epi16(19235), yB = _mm_set1_epi16(3735);
    const __m128i cbR = _mm_set1_epi16(-5535), cbG = _mm_set1_epi16(-10868), cbB = _mm_set1_epi16(16403);
    const __m128i crR = _mm_set1_epi16(16377), crG = _mm_set1_epi16(-13714), crB = _mm_set1_epi16(-2663);
    // The upper limit is 255 * 32 - 4096 = 4064.
    const __m128i offset = _mm_set1_epi16(4096), lo = _mm_set1_epi16(-4096), hi = _mm_set1_epi16(4064);
    for (int32_t y = 0; y < roi->height; ++y) {
        const __m128i* rr = reinterpret_cast<const __m128i*>(rowAt(pSrc[0], srcStep, y));
        const __m128i* gr = reinterpret_cast<const __m128i*>(rowAt(pSrc[1], srcStep, y));
        const __m128i* br = reinterpret_cast<const __m128i*>(rowAt(pSrc[2], srcStep, y));
        __m128i* yo = reinterpret_cast<__m128i*>(rowAt(pDst[0], dstStep, y));
        __m128i* cbo = reinterpret_cast<__m128i*>(rowAt(pDst[1], dstStep, y));
        __m128i* cro = reinterpret_cast<__m128i*>(rowAt(pDst[2], dstStep, y));
        for (int32_t x = 0; x < roi->width / 8; ++x) {
            // The shifted value fits a signed lane for inputs from -512 to 511; 255 becomes 16320.
            const __m128i r = _mm_slli_epi16(_mm_load_si128(rr + x), 6);
            const __m128i g = _mm_slli_epi16(_mm_load_si128(gr + x), 6);
            const __m128i b = _mm_slli_epi16(_mm_load_si128(br + x), 6);
            __m128i luma = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(r, yR), _mm_mulhi_epi16(g, yG)),
                                         _mm_mulhi_epi16(b, yB));
            __m128i cb = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(r, cbR), _mm_mulhi_epi16(g, cbG)),
                                       _mm_mulhi_epi16(b, cbB));
            __m128i cr = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(r, crR), _mm_mulhi_epi16(g, crG)),
                                       _mm_mulhi_epi16(b, crB));
            // For 255 in all three planes the terms are 2439 + 4789 + 930 = 8158, leaving 4062;
            // for zeros the result is -4096.
            luma = _mm_sub_epi16(luma, offset);
            _mm_store_si128(yo + x, _mm_min_epi16(_mm_max_epi16(luma, lo), hi));
            _mm_store_si128(cbo + x, _mm_min_epi16(_mm_max_epi16(cb, lo), hi));
            _mm_store_si128(cro + x, _mm_min_epi16(_mm_max_epi16(cr, lo), hi));
        }
    }
    return 0;
}

// Values saturate to 0..255 instead of keeping their low byte.
pstatus_t sse2_RGBToRGB_16s8u_P3AC4R(const int16_t* const pSrc[3], int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                     const prim_size_t* roi)
{
    clearUpperVectorState();
    // Each pass reads two registers per plane and writes four, so the width must be a multiple of
    // 16. Steps in multiples of 16 are enough to keep rows aligned.
    if (!aligned16(pSrc[0]) || !aligned16(pSrc[1]) || !aligned16(pSrc[2]) || !aligned16(pDst) ||
        (roi->width & 15) != 0 || (srcStep & 15) != 0 || (dstStep & 15) != 0)
        return general_RGBToRGB_16s8u_P3AC4R(pSrc, srcStep, pDst, dstStep, roi);
    const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
    for (int32_t y = 0; y < roi->height; ++y) {
        const __m128i* rr = reinterpret_cast<const __m128i*>(rowAt(pSrc[0], srcStep, y));
        const __m128i* gr = reinterpret_cast<const __m128i*>(rowAt(pSrc[1], srcStep, y));
        const __m128i* br = reinterpret_cast<const __m128i*>(rowAt(pSrc[2], srcStep, y));
        __m128i* d = reinterpret_cast<__m128i*>(rowAt(pDst, dstStep, y));
        for (int32_t x = 0; x < roi->width / 16; ++x) {
            // The pack narrows sixteen words to bytes, turning 300 into 255 and -5 into 0.
            const __m128i r = _mm_packus_epi16(_mm_load_si128(rr + 2 * x), _mm_load_si128(rr + 2 * x + 1));
            const __m128i g = _mm_packus_epi16(_mm_load_si128(gr + 2 * x), _mm_load_si128(gr + 2 * x + 1));
            const __m128i b = _mm_packus_epi16(_mm_load_si128(br + 2 * x), _mm_load_si128(br + 2 * x + 1));
            // Bytes are paired first, b0 g0 b1 g1 and r0 FF r1 FF, then those pairs are
            // interleaved as words, so each pixel lies in memory as blue, green, red, 0xFF. The
            // four stores hold pixels 0-3, 4-7, 8-11 and 12-15.
            const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
            const __m128i raLo = _mm_unpacklo_epi8(r, alpha), raHi = _mm_unpackhi_epi8(r, alpha);
            _mm_store_si128(d + 4 * x, _mm_unpacklo_epi16(bgLo, raLo));
            _mm_store_si128(d + 4 * x + 1, _mm_unpackhi_epi16(bgLo, raLo));
            _mm_store_si128(d + 4 * x + 2, _mm_unpacklo_epi16(bgHi, raHi));
            _mm_store_si128(d + 4 * x + 3, _mm_unpackhi_epi16(bgHi, raHi));
        }
    }
    return 0;
}

} // namespace prims_detail

#endif
