// Plain colour-space conversions: the RemoteFX YCbCr forms, planar to packed
// pixels, YCoCg and 4:2:0 YUV.
#include "graphics/primitives/PrimitivesInternal.h"

namespace prims_detail {

namespace {
// Converts images between colour forms, finding each row by its step from the plane's base and
// working out every pixel on its own. Steps count bytes, also for the 16-bit planes, and may be
// negative. The two YCbCr to packed entries share one loop and differ only in which of red and
// blue comes first. The YCoCg and 4:2:0 row functions take a column range, so a vector version can
// convert the leading columns and leave the rest to them. The fourth packed byte is 0xFF unless
// the YCoCg source's alpha is asked for.
template <typename T>
inline const T* rowAt(const T* base, int32_t step, int32_t y)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(base) + static_cast<intptr_t>(step) * y);
}
template <typename T>
inline T* rowAt(T* base, int32_t step, int32_t y)
{
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(base) + static_cast<intptr_t>(step) * y);
}

// Truncated toward zero, the low 16 bits as a signed value, 5 fraction bits
// dropped, clamped to a byte.
inline uint8_t floatChannel(float v)
{
    // Sums built from three 16-bit samples stay well inside int32_t, so this conversion cannot
    // overflow.
    const int32_t i = static_cast<int32_t>(v);
    // A value from 32768 to 65535 reads as negative here and ends as 0: 40000 becomes -25536. The
    // 4112 of an all-zero pixel gives 4112 >> 5 = 128.
    return clampByte(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(i))) >> 5);
}

pstatus_t yCbCrToPacked(const int16_t* const pSrc[3], int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                        const prim_size_t* roi, bool bgrOrder)
{
    for (int32_t y = 0; y < roi->height; ++y) {
        const int16_t* yr = rowAt(pSrc[0], srcStep, y);
        const int16_t* cbr = rowAt(pSrc[1], srcStep, y);
        const int16_t* crr = rowAt(pSrc[2], srcStep, y);
        uint8_t* d = rowAt(pDst, dstStep, y);
        for (int32_t x = 0; x < roi->width; ++x) {
            // Undoes the -4096 offset of Y. The 16 added to each channel below is half of the 32
            // that the final shift divides by, so the result is rounded and not cut.
            const float luma = float(yr[x]) + 4096.0f;
            const float cb = float(cbr[x]);
            const float cr = float(crr[x]);
            const uint8_t r = floatChannel(luma + 1.402525f * cr + 16.0f);
            const uint8_t g = floatChannel(luma - 0.34373f * cb - 0.714401f * cr + 16.0f);
            const uint8_t b = floatChannel(luma + 1.769905f * cb + 16.0f);
            // In memory the RGB entry writes B, G, R, 0xFF and the BGR entry R, G, B, 0xFF.
            d[0] = bgrOrder ? r : b;
            d[1] = g;
            d[2] = bgrOrder ? b : r;
            d[3] = 0xFF;
            d += 4;
        }
    }
    return 0;
}
} // namespace

pstatus_t general_yCbCrToRGB_16s8u_P3AC4R(const int16_t* const pSrc[3], int32_t srcStep, uint8_t* pDst,
                                          int32_t dstStep, const prim_size_t* roi)
{
    return yCbCrToPacked(pSrc, srcStep, pDst, dstStep, roi, false);
}

pstatus_t general_yCbCrToBGR_16s8u_P3AC4R(const int16_t* const pSrc[3], int32_t srcStep, uint8_t* pDst,
                                          int32_t dstStep, const prim_size_t* roi)
{
    return yCbCrToPacked(pSrc, srcStep, pDst, dstStep, roi, true);
}

// The RemoteFX fixed-point form (5 fraction bits, Y offset by -4096) to
// 8-bit values in 16-bit planes; source and destination may be the same
// planes. 32-bit arithmetic that wraps as the processor's does.
pstatus_t general_yCbCrToRGB_16s16s_P3P3(const int16_t* const pSrc[3], int32_t srcStep, int16_t* const pDst[3],
                                         int32_t dstStep, const prim_size_t* roi)
{
    for (int32_t y = 0; y < roi->height; ++y) {
        const int16_t* yr = rowAt(pSrc[0], srcStep, y);
        const int16_t* cbr = rowAt(pSrc[1], srcStep, y);
        const int16_t* crr = rowAt(pSrc[2], srcStep, y);
        int16_t* rr = rowAt(pDst[0], dstStep, y);
        int16_t* gr = rowAt(pDst[1], dstStep, y);
        int16_t* br = rowAt(pDst[2], dstStep, y);
        for (int32_t x = 0; x < roi->width; ++x) {
            // Luma gets 16 more fraction bits to match factors scaled by 65536 (91947 is about
            // 1.403), and the shift by 21 drops these and the 5 of the format. With Y = 0, Cb = 0
            // and Cr = 320, red is (268435456 + 29423040) >> 21 = 142. Nothing is added for
            // rounding, unlike in the float form.
            const uint32_t luma = static_cast<uint32_t>(int32_t(yr[x]) + 4096) << 16;
            const uint32_t cb = static_cast<uint32_t>(int32_t(cbr[x]));
            const uint32_t cr = static_cast<uint32_t>(int32_t(crr[x]));
            const int32_t r = wrap32(luma + 91947u * cr) >> 21;
            const int32_t g = wrap32(luma - 22544u * cb - 46792u * cr) >> 21;
            const int32_t b = wrap32(luma + 115998u * cb) >> 21;
            // Stored only after all three samples of the column have been read, which is what lets
            // the planes be converted in place.
            rr[x] = clamp16(r, 0, 255);
            gr[x] = clamp16(g, 0, 255);
            br[x] = clamp16(b, 0, 255);
        }
    }
    return 0;
}

pstatus_t general_RGBToYCbCr_16s16s_P3P3(const int16_t* const pSrc[3], int32_t srcStep, int16_t* const pDst[3],
                                         int32_t dstStep, const prim_size_t* roi)
{
    for (int32_t y = 0; y < roi->height; ++y) {
        const int16_t* rr = rowAt(pSrc[0], srcStep, y);
        const int16_t* gr = rowAt(pSrc[1], srcStep, y);
        const int16_t* br = rowAt(pSrc[2], srcStep, y);
        int16_t* yr = rowAt(pDst[0], dstStep, y);
        int16_t* cbr = rowAt(pDst[1], dstStep, y);
        int16_t* crr = rowAt(pDst[2], dstStep, y);
        for (int32_t x = 0; x < roi->width; ++x) {
            const uint32_t r = static_cast<uint32_t>(int32_t(rr[x]));
            const uint32_t g = static_cast<uint32_t>(int32_t(gr[x]));
            const uint32_t b = static_cast<uint32_t>(int32_t(br[x]));
            // The factors are scaled by 32768, and shifting by 10 instead of 15 keeps the 5
            // fraction bits. The luma factors add up to 32768, so white (255, 255, 255) gives
            // 8160, stored as 4064. The factors of each chroma row add up to 0, so greys have no
            // chroma.
            const int32_t luma = wrap32(9798u * r + 19235u * g + 3735u * b) >> 10;
            const int32_t cb = wrap32(0u - 5535u * r - 10868u * g + 16403u * b) >> 10;
            const int32_t cr = wrap32(16377u * r - 13714u * g - 2663u * b) >> 10;
            // The limits are tested before the offset is taken off: 0 to 8191 maps to -4096 to
            // 4095.
            yr[x] = static_cast<int16_t>(luma < 0 ? -4096 : luma > 8191 ? 4095 : luma - 4096);
            cbr[x] = clamp16(cb, -4096, 4095);
            crr[x] = clamp16(cr, -4096, 4095);
        }
    }
    return 0;
}

// The low byte of each plane value, no clamping.
pstatus_t general_RGBToRGB_16s8u_P3AC4R(const int16_t* const pSrc[3], int32_t srcStep, uint8_t* pDst,
                                        int32_t dstStep, const prim_size_t* roi)
{
    for (int32_t y = 0; y < roi->height; ++y) {
        const int16_t* rr = rowAt(pSrc[0], srcStep, y);
        const int16_t* gr = rowAt(pSrc[1], srcStep, y);
        const int16_t* br = rowAt(pSrc[2], srcStep, y);
        uint8_t* d = rowAt(pDst, dstStep, y);
        for (int32_t x = 0; x < roi->width; ++x) {
            // A plane value of 256 would come out as 0 and -1 as 255, so the planes must already
            // hold 0 to 255, as general_yCbCrToRGB_16s16s_P3P3 leaves them.
            d[0] = static_cast<uint8_t>(br[x]);
            d[1] = static_cast<uint8_t>(gr[x]);
            d[2] = static_cast<uint8_t>(rr[x]);
            d[3] = 0xFF;
            d += 4;
        }
    }
    return 0;
}

// Converts columns x0 up to but not including x1, both counted from the start of the row. Source
// bytes are Cg, Co, luma and alpha.
void ycocg_row(const uint8_t* src, uint8_t* dst, int32_t x0, int32_t x1, uint8_t shift, bool withAlpha, bool invert)
{
    // The chroma planes were shifted right by shift - 1 bits when encoded
    // (MS-RDPNSC 3.1.8.2.3); a shift of 0 counts as 1 (no shift), and eight
    // or more shifts every bit out.
    const unsigned s = shift > 0 ? shift - 1u : 0u;
    for (int32_t x = x0; x < x1; ++x) {
        const uint8_t* p = src + 4 * x;
        // The shifted byte is read as signed: with shift 3, s is 2 and 0xF0 becomes 0xC0, which is
        // -64. The test on s also keeps the shift count below the 32 bits of the operand, past
        // which a shift is undefined.
        const int32_t cg = s >= 8 ? 0 : int8_t(uint8_t(uint32_t(p[0]) << s));
        const int32_t co = s >= 8 ? 0 : int8_t(uint8_t(uint32_t(p[1]) << s));
        const int32_t luma = p[2];
        // With luma 100, Cg 20 and Co 10, t is 80 and the pixel is red 90, green 120, blue 70.
        const int32_t t = luma - cg;
        const uint8_t r = clampByte(t + co);
        const uint8_t g = clampByte(luma + cg);
        const uint8_t b = clampByte(t - co);
        uint8_t* d = dst + 4 * x;
        d[0] = invert ? r : b;
        d[1] = g;
        d[2] = invert ? b : r;
        d[3] = withAlpha ? p[3] : 0xFF;
    }
}

pstatus_t general_YCoCgToRGB_8u_AC4R(const uint8_t* pSrc, int32_t srcStep, uint8_t* pDst, int32_t dstStep,
                                     uint32_t width, uint32_t height, uint8_t shift, bool withAlpha, bool invert)
{
    // Rows and columns are int32_t further down, where a larger size would turn negative.
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return 0;
    for (uint32_t y = 0; y < height; ++y)
        ycocg_row(rowAt(pSrc, srcStep, int32_t(y)), rowAt(pDst, dstStep, int32_t(y)), 0, int32_t(width), shift,
                  withAlpha, invert);
    return 0;
}

void yuv420_row(const uint8_t* yRow, const uint8_t* uRow, const uint8_t* vRow, uint8_t* dst, int32_t x0, int32_t x1)
{
    for (int32_t x = x0; x < x1; ++x) {
        // Fixed point with 8 fraction bits, rounded down by the shifts. Y = 100, U = 138 and V =
        // 128 give blue 30350 >> 8 = 118, green 25120 >> 8 = 98 and red 100.
        const int32_t luma = 256 * yRow[x];
        // One chroma sample serves two columns. The index comes from the column itself, so x0 may
        // be odd.
        const int32_t u = int32_t(uRow[x >> 1]) - 128;
        const int32_t v = int32_t(vRow[x >> 1]) - 128;
        uint8_t* d = dst + 4 * x;
        d[0] = clampByte((luma + 475 * u) >> 8);
        d[1] = clampByte((luma - 48 * u - 120 * v) >> 8);
        d[2] = clampByte((luma + 403 * v) >> 8);
        d[3] = 0xFF;
    }
}

pstatus_t general_YUV420ToRGB_8u_P3AC4R(const uint8_t* const pSrc[3], const int32_t srcStep[3], uint8_t* pDst,
                                        int32_t dstStep, const prim_size_t* roi)
{
    // Two rows share a chroma row. With an odd height or width the last row or column still reads
    // its own chroma, so those planes need the halved size rounded up.
    for (int32_t y = 0; y < roi->height; ++y)
        yuv420_row(rowAt(pSrc[0], srcStep[0], y), rowAt(pSrc[1], srcStep[1], y >> 1),
                   rowAt(pSrc[2], srcStep[2], y >> 1), rowAt(pDst, dstStep, y), 0, roi->width);
    return 0;
}

} // namespace prims_detail
