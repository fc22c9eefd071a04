// Plain arithmetic, logic, shift, sign and alpha-composition operations.
#include "graphics/primitives/PrimitivesInternal.h"

namespace prims_detail {

// Works through arrays element by element, and blends two images of 32-bit pixels row by row. Sums
// are widened to 32 bits and clamped, so 30000 + 10000 gives 32767. The two-way shifts turn the
// sign of their count into a direction and hand the work to the table's one-way shifts. A length
// of zero or less writes nothing.
pstatus_t general_add_16s(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len)
{
    for (int32_t i = 0; i < len; ++i)
        pDst[i] = clamp16(int32_t(pSrc1[i]) + pSrc2[i], -32768, 32767);
    return 0;
}

pstatus_t general_andC_32u(const uint32_t* pSrc, uint32_t val, uint32_t* pDst, int32_t len)
{
    if (val == 0)
        return 0;
    for (int32_t i = 0; i < len; ++i)
        pDst[i] = pSrc[i] & val;
    return 0;
}

pstatus_t general_orC_32u(const uint32_t* pSrc, uint32_t val, uint32_t* pDst, int32_t len)
{
    if (val == 0)
        return 0;
    for (int32_t i = 0; i < len; ++i)
        pDst[i] = pSrc[i] | val;
    return 0;
}

// The shift count is taken modulo 32, as the processor's 32-bit shifts do.
pstatus_t general_lShiftC_16s(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len)
{
    if (val == 0)
        return 0;
    const unsigned s = static_cast<uint32_t>(val) & 31u;
    // Widened without sign and cut back to 16 bits: 0x8001 shifted by 1 gives 0x0002, and counts
    // of 16 to 31 give 0.
    for (int32_t i = 0; i < len; ++i)
        pDst[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint16_t>(pSrc[i])) << s));
    return 0;
}

pstatus_t general_lShiftC_16u(const uint16_t* pSrc, int32_t val, uint16_t* pDst, int32_t len)
{
    if (val == 0)
        return 0;
    const unsigned s = static_cast<uint32_t>(val) & 31u;
    for (int32_t i = 0; i < len; ++i)
        pDst[i] = static_cast<uint16_t>(static_cast<uint32_t>(pSrc[i]) << s);
    return 0;
}

pstatus_t general_rShiftC_16s(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len)
{
    if (val == 0)
        return 0;
    const unsigned s = static_cast<uint32_t>(val) & 31u;
    // The sign is carried down, so -5 shifted by 1 gives -3, and counts of 16 to 31 leave 0 or -1.
    for (int32_t i = 0; i < len; ++i)
        pDst[i] = static_cast<int16_t>(static_cast<int32_t>(pSrc[i]) >> s);
    return 0;
}

pstatus_t general_rShiftC_16u(const uint16_t* pSrc, int32_t val, uint16_t* pDst, int32_t len)
{
    if (val == 0)
        return 0;
    const unsigned s = static_cast<uint32_t>(val) & 31u;
    for (int32_t i = 0; i < len; ++i)
        pDst[i] = static_cast<uint16_t>(static_cast<uint32_t>(pSrc[i]) >> s);
    return 0;
}

// Both directions go through the process-wide table, so they take its
// vector shifts where it has them.
pstatus_t general_shiftC_16s(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len)
{
    if (val == 0)
        return 0;
    // Negated as unsigned, because negating INT32_MIN as a signed value would overflow. A count of
    // -3 becomes a right shift by 3.
    if (val < 0)
        return primitives_get()->rShiftC_16s(pSrc, wrap32(0u - static_cast<uint32_t>(val)), pDst, len);
    return primitives_get()->lShiftC_16s(pSrc, val, pDst, len);
}

pstatus_t general_shiftC_16u(const uint16_t* pSrc, int32_t val, uint16_t* pDst, int32_t len)
{
    if (val == 0)
        return 0;
    if (val < 0)
        return primitives_get()->rShiftC_16u(pSrc, wrap32(0u - static_cast<uint32_t>(val)), pDst, len);
    return primitives_get()->lShiftC_16u(pSrc, val, pDst, len);
}

pstatus_t general_sign_16s(const int16_t* pSrc, int16_t* pDst, int32_t len)
{
    for (int32_t i = 0; i < len; ++i)
        pDst[i] = static_cast<int16_t>(pSrc[i] > 0 ? 1 : pSrc[i] < 0 ? -1 : 0);
    return 0;
}

namespace {
// Row advance in whole pixels: the step beyond the row, rounded down to a
// multiple of 4 bytes.
inline intptr_t rowSkip(int32_t step, int32_t width)
{
    // The pixel loop has already moved the pointer past the row, so only the padding is left: step
    // 48 at width 10 gives 8 bytes, 2 pixels. A negative step gives a negative skip.
    const int64_t extra = int64_t(step) - int64_t(width) * 4;
    return static_cast<intptr_t>(extra >> 2);
}
} // namespace

pstatus_t general_alphaComp_argb(const uint8_t* pSrc1, int32_t src1Step, const uint8_t* pSrc2, int32_t src2Step,
                                 uint8_t* pDst, int32_t dstStep, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const uint32_t* s = reinterpret_cast<const uint32_t*>(pSrc1);
    const uint32_t* b = reinterpret_cast<const uint32_t*>(pSrc2);
    uint32_t* d = reinterpret_cast<uint32_t*>(pDst);
    for (int32_t y = 0; y < height; ++y) {
        // The foreground is the first source, and its top byte alone sets the blend.
        for (int32_t x = 0; x < width; ++x)
            *d++ = alpha_blend_pixel(*s++, *b++);
        s += rowSkip(src1Step, width);
        b += rowSkip(src2Step, width);
        d += rowSkip(dstStep, width);
    }
    return 0;
}

// Foreground s over background d, two channels per 32-bit word: the borrow
// of a lower channel reaches the upper one, and that is the defined result.
uint32_t alpha_blend_pixel(uint32_t s, uint32_t d)
{
    const uint32_t a = s >> 24;
    if (a == 255)
        return s;
    // Needed for an exact result: with f = 1 a background channel of 100 under a foreground of 0
    // would come out as 99.
    if (a == 0)
        return d;
    // The factor a + 1 lets a shift by 8 stand for the division. With a = 127, a low channel going
    // from 100 to 200 becomes 100 + (100 * 128 >> 8) = 150. Alpha is blended like a colour.
    const uint32_t f = a + 1;
    const uint32_t drb = d & 0x00FF00FFu;
    const uint32_t dag = (d >> 8) & 0x00FF00FFu;
    const uint32_t rb = drb + ((((s & 0x00FF00FFu) - drb) * f) >> 8);
    const uint32_t ag = dag + (((((s >> 8) & 0x00FF00FFu) - dag) * f) >> 8);
    // The masks drop the fraction bits that the upper channel's product leaves above the lower
    // channel.
    return ((ag << 8) & 0xFF00FF00u) | (rb & 0x00FF00FFu);
}

} // namespace prims_detail
