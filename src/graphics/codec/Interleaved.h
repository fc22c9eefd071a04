#pragma once

// Interleaved run-length decoding of RDP bitmaps (the RLE_BITMAP_STREAM of
// MS-RDPBCGR 2.2.9.1.1.3.1.2.4, decoded as its RleDecompress procedure of
// 3.1.9) at 8, 15, 16 and 24 bits per pixel into 32-bit pixels.

#include <cstddef>
#include <cstdint>
#include <vector>

// The order code of one RLE order: the header byte itself for the MEGA_MEGA,
// special, white and black orders, else its top three bits (below 0xA0) or
// top four bits.
enum RLE_CODE_IDENTIFIER : uint32_t {
    REGULAR_BG_RUN = 0x0,
    REGULAR_FG_RUN = 0x1,
    REGULAR_FGBG_IMAGE = 0x2,
    REGULAR_COLOR_RUN = 0x3,
    REGULAR_COLOR_IMAGE = 0x4,
    LITE_SET_FG_FG_RUN = 0xC,
    LITE_SET_FG_FGBG_IMAGE = 0xD,
    LITE_DITHERED_RUN = 0xE,
    MEGA_MEGA_BG_RUN = 0xF0,
    MEGA_MEGA_FG_RUN = 0xF1,
    MEGA_MEGA_FGBG_IMAGE = 0xF2,
    MEGA_MEGA_COLOR_RUN = 0xF3,
    MEGA_MEGA_COLOR_IMAGE = 0xF4,
    MEGA_MEGA_SET_FG_RUN = 0xF6,
    MEGA_MEGA_SET_FGBG_IMAGE = 0xF7,
    MEGA_MEGA_DITHERED_RUN = 0xF8,
    SPECIAL_FGBG_1 = 0xF9,
    SPECIAL_FGBG_2 = 0xFA,
    SPECIAL_WHITE = 0xFD,
    SPECIAL_BLACK = 0xFE,
};

// How the pixels of a stream are read and turned into 32-bit pixels.
enum class RlePixelFormat {
    Palette8, // 1 byte, a palette index
    Rgb555,   // 2 bytes little-endian, 5-5-5
    Rgb565,   // 2 bytes little-endian, 5-6-5
    Bgr24,    // 3 bytes blue, green, red
};

// The interleaved decoder. Between bitmaps it keeps only its scratch rows,
// which grow to the widest bitmap seen.
struct BITMAP_INTERLEAVED_CONTEXT {
    // Decodes `length` bytes of RLE orders into `dst`, width x height 32-bit
    // pixels with the top row first (the stream's first row is the bottom
    // one). `palette` (256 entries) serves Palette8 and may be null for the
    // other formats. True when exactly width x height pixels were written.
    // The decoder never reads past `length` bytes nor writes outside `dst`:
    // an order whose bytes are not all there ends decoding, and a run that
    // would pass the last pixel is written up to it and ends decoding. On
    // false every pixel the stream did not give is 0. False without writing
    // for a size outside kMaxBitmapDimension.
    bool rle_decompress(const uint8_t* data, size_t length, uint32_t* dst, int width, int height,
                        RlePixelFormat format, const uint32_t* palette);

private:
    std::vector<uint32_t> m_rows;
};

// The order code of a header byte.
RLE_CODE_IDENTIFIER rle_code_identifier(uint8_t header);
