// SSE3 versions: saturated addition and the constant AND / OR. Compiled
// with -msse3 (unaligned sources are read with lddqu).
#include "graphics/primitives/PrimitivesInternal.h"
#include "graphics/primitives/VectorState.h"

#if defined(__SSE3__)
#include <pmmintrin.h>

namespace prims_detail {

namespace {
// Adds 16-bit arrays and applies a constant mask to 32-bit arrays, one 128-bit register at a time.
// Short or oddly aligned work goes to the plain versions. Otherwise elements are done singly until
// the destination is on a 16-byte boundary, then in blocks of four registers, single registers and
// a remainder. Only the destination is aligned; sources may start anywhere and are read through
// loadAny.
inline bool aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }
inline __m128i loadAny(const void* p) { return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)); }
} // namespace

pstatus_t sse3_add_16s(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len)
{
    clearUpperVectorState();
    // The lead-in moves 2 bytes at a time, so from an odd address it would never reach a boundary.
    if (len < 16 || (reinterpret_cast<uintptr_t>(pDst) & 1u))
        return general_add_16s(pSrc1, pSrc2, pDst, len);
    while (!aligned16(pDst) && len > 0) {
        general_add_16s(pSrc1++, pSrc2++, pDst++, 1);
        --len;
    }
    while (len >= 32) {
        // Sums stop at the 16-bit limits: 30000 + 10000 gives 32767 instead of wrapping to a
        // negative value.
        for (int i = 0; i < 4; ++i)
            _mm_store_si128(reinterpret_cast<__m128i*>(pDst) + i,
                            _mm_adds_epi16(loadAny(pSrc1 + 8 * i), loadAny(pSrc2 + 8 * i)));
        pSrc1 += 32;
        pSrc2 += 32;
        pDst += 32;
        len -= 32;
    }
    while (len >= 8) {
        _mm_store_si128(reinterpret_cast<__m128i*>(pDst), _mm_adds_epi16(loadAny(pSrc1), loadAny(pSrc2)));
        pSrc1 += 8;
        pSrc2 += 8;
        pDst += 8;
        len -= 8;
    }
    // At most 7 elements remain, possibly none.
    return general_add_16s(pSrc1, pSrc2, pDst, len);
}

namespace {
// Unlike the plain versions, a constant of 0 is applied too: AND gives
// zeros, OR copies.
template <bool kAnd>
pstatus_t logicC(const uint32_t* pSrc, uint32_t val, uint32_t* pDst, int32_t len)
{
    if (len < 16 || (reinterpret_cast<uintptr_t>(pDst) & 3u))
        return kAnd ? general_andC_32u(pSrc, val, pDst, len) : general_orC_32u(pSrc, val, pDst, len);
    // With 0x12345678 and a constant of 0x0000FFFF, AND gives 0x00005678 and OR gives 0x1234FFFF.
    auto one = [val](uint32_t v) { return kAnd ? (v & val) : (v | val); };
    // For 23 elements starting 8 bytes past a boundary, 2 are done here, then a block of 16, one
    // register of 4 and 1 at the end.
    while (!aligned16(pDst) && len > 0) {
        *pDst++ = one(*pSrc++);
        --len;
    }
    const __m128i c = _mm_set1_epi32(static_cast<int>(val));
    while (len >= 16) {
        for (int i = 0; i < 4; ++i) {
            const __m128i v = loadAny(pSrc + 4 * i);
            _mm_store_si128(reinterpret_cast<__m128i*>(pDst) + i, kAnd ? _mm_and_si128(v, c) : _mm_or_si128(v, c));
        }
        pSrc += 16;
        pDst += 16;
        len -= 16;
    }
    while (len >= 4) {
        const __m128i v = loadAny(pSrc);
        _mm_store_si128(reinterpret_cast<__m128i*>(pDst), kAnd ? _mm_and_si128(v, c) : _mm_or_si128(v, c));
        pSrc += 4;
        pDst += 4;
        len -= 4;
    }
    while (len-- > 0)
        *pDst++ = one(*pSrc++);
    return 0;
}
} // namespace

pstatus_t sse3_andC_32u(const uint32_t* pSrc, uint32_t val, uint32_t* pDst, int32_t len)
{
    clearUpperVectorState();
    return logicC<true>(pSrc, val, pDst, len);
}

pstatus_t sse3_orC_32u(const uint32_t* pSrc, uint32_t val, uint32_t* pDst, int32_t len)
{
    clearUpperVectorState();
    return logicC<false>(pSrc, val, pDst, len);
}

} // namespace prims_detail

#endif
