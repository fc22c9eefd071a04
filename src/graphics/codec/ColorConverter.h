#pragma once

// The colour converter of one RDP connection: the palette, the session's
// colour depth, the conversion of uncompressed bitmaps and the interleaved
// and planar decoders. Every decoder writes 32-bit pixels 0xAARRGGBB (bytes
// blue, green, red, alpha in memory), rows top-down, from RDP bitmap data
// whose first row is the bottom one.

#include "graphics/codec/Interleaved.h"
#include "graphics/codec/Planar.h"

#include <cstddef>
#include <cstdint>

class CLRCONV {
public:
    // `sessionColorDepth` is the session's colour depth in bits per pixel
    // (the first field of its display state), read at each use so that a
    // change takes effect with the next bitmap; it must outlive the
    // converter. Null stands for 32.
    explicit CLRCONV(const int32_t* sessionColorDepth);
    CLRCONV(const CLRCONV&) = delete;
    CLRCONV& operator=(const CLRCONV&) = delete;

    // The session colour depth now.
    int colorDepth() const { return m_colorDepth ? *m_colorDepth : 32; }

    // The depth to decode a cache bitmap order with: the session depth for
    // bpp 0, 15 for bpp 16 in a 15-bit session, else bpp.
    int fix_color_depth(unsigned bpp) const;

    // An uncompressed bitmap (MS-RDPBCGR 2.2.9.1.1.3.1.2.2: bottom-up rows,
    // each padded to a multiple of 4 bytes) of `length` bytes at `bpp` 8,
    // 15, 16 (always 5-6-5), 24 or 32 (4 bytes blue, green, red, unused)
    // into width x height pixels. True when every row was there; rows the
    // data does not hold in full are cleared to 0 and the answer is false.
    // Any other depth clears every pixel and answers false. False without
    // writing for a size outside kMaxBitmapDimension.
    bool bitmap_convert(const uint8_t* data, size_t length, uint32_t* dst, int width, int height, int bpp) const;

    // A compressed bitmap of `length` bytes: interleaved RLE at bpp 8, 15,
    // 16 (5-5-5 in a 15-bit session, else 5-6-5) and 24, planar at 32; any
    // other depth clears every pixel and answers false. True when the data
    // decoded exactly; on false the pixels it did not give are 0.
    bool bitmap_decompress(const uint8_t* data, size_t length, uint32_t* dst, int width, int height, int bpp);

    // 256 entries 0xFFRRGGBB, all 0 until a palette update or a cache colour
    // table order replaces them at once.
    uint32_t palette[256] = {};

private:
    const int32_t* m_colorDepth;
    BITMAP_INTERLEAVED_CONTEXT m_interleaved;
    BITMAP_PLANAR_CONTEXT m_planar;
};

// The depths a bitmap may name: 8, 15, 16, 24 and 32 bits a pixel
// (MS-RDPBCGR 2.2.9.1.1.3.1.2.2).
bool bitmap_depth_valid(int bpp);

// The converter of a new RDP context, and its release (which also clears
// the caller's pointer; nothing happens for null).
CLRCONV* rdpc_clrconv_new(const int32_t* sessionColorDepth);
void rdpc_clrconv_free(CLRCONV*& clrconv);
