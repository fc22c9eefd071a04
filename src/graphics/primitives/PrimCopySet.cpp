// Plain copy, fill and zero operations.
#include "graphics/primitives/PrimitivesInternal.h"

#include <algorithm>
#include <cstring>

namespace prims_detail {

// Copies, fills and zeroes memory as byte runs, 32-bit runs or rectangles of 4-byte pixels, and
// returns 0 on each path. Lengths of zero or less write nothing. The byte copy uses memmove, so
// the rectangle copy calls it row by row when its two areas may overlap, and the long 32-bit fill
// uses it to spread values already written.
pstatus_t general_copy_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len)
{
    if (len > 0)
        std::memmove(pDst, pSrc, static_cast<size_t>(len));
    return 0;
}

namespace {
// The bytes a row-stepped area spans, as [lo, hi); steps may be negative.
void areaSpan(const uint8_t* base, int32_t step, int32_t rowBytes, int32_t height, uintptr_t& lo, uintptr_t& hi)
{
    // With a step of -64, 40-byte rows and height 3, last is -128, so the span runs from base -
    // 128 to base + 40.
    const intptr_t last = static_cast<intptr_t>(step) * (height - 1);
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    lo = last < 0 ? start + last : start;
    hi = (last < 0 ? start : start + last) + static_cast<uintptr_t>(rowBytes);
}
} // namespace

pstatus_t general_copy_8u_AC4r(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep, int32_t width,
                               int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const int32_t rowBytes = width * 4;
    uintptr_t sLo, sHi, dLo, dHi;
    areaSpan(pSrc, srcStep, rowBytes, height, sLo, sHi);
    areaSpan(pDst, dstStep, rowBytes, height, dLo, dHi);
    // Spans that only touch do not overlap, because hi is exclusive. Gaps between rows count as
    // part of a span, so interleaved areas take the memmove path too.
    const bool overlap = sLo < dHi && dLo < sHi;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = pSrc + static_cast<intptr_t>(srcStep) * y;
        uint8_t* d = pDst + static_cast<intptr_t>(dstStep) * y;
        if (overlap)
            general_copy_8u(s, d, rowBytes);
        else
            std::memcpy(d, s, static_cast<size_t>(rowBytes));
    }
    return 0;
}

pstatus_t general_set_8u(uint8_t val, uint8_t* pDst, int32_t len)
{
    if (len > 0)
        std::memset(pDst, val, static_cast<size_t>(len));
    return 0;
}

pstatus_t general_set_32u(uint32_t val, uint32_t* pDst, int32_t len)
{
    if (len <= 0)
        return 0;
    if (len < 256) {
        for (int32_t i = 0; i < len; ++i)
            pDst[i] = val;
        return 0;
    }
    // Write one value, then double the filled part with the copy slot.
    pDst[0] = val;
    // For 300 elements the filled part grows 1, 2, 4 and so on to 256, and the last copy takes the
    // remaining 44.
    int32_t filled = 1;
    while (filled < len) {
        const int32_t n = std::min(filled, len - filled);
        general_copy_8u(reinterpret_cast<const uint8_t*>(pDst), reinterpret_cast<uint8_t*>(pDst + filled), n * 4);
        filled += n;
    }
    return 0;
}

pstatus_t general_set_32s(int32_t val, int32_t* pDst, int32_t len)
{
    return general_set_32u(static_cast<uint32_t>(val), reinterpret_cast<uint32_t*>(pDst), len);
}

pstatus_t general_zero(void* pDst, size_t bytes)
{
    if (bytes)
        std::memset(pDst, 0, bytes);
    return 0;
}

} // namespace prims_detail
