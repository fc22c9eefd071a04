#pragma once

// NSCodec decoding (the NSCODEC_BITMAP_STREAM of MS-RDPNSC 2.2) into 32-bit
// pixels: run-length coded luma and chroma planes, chroma subsampling, colour
// loss and the YCoCg to RGB transform. Used by surface bits and bitmap updates
// of codec id 1 and by ClearCodec's NSCodec subcodec.

#include "graphics/GdiContract.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QImage;
class QRect;

// The header and decoded planes of the bitmap being decoded.
struct NSC_STREAM {
    // Reads the 20-byte header (MS-RDPNSC 2.2.2) of `length` bytes at `data`
    // for a bitmap of the rectangle's size and sizes the plane buffers. False
    // when the header or the planes it announces lie past `length`, the colour
    // loss level is outside 1 to 7, or the size is empty or beyond
    // kMaxBitmapDimension.
    bool nsc_stream_initialize(const uint8_t* data, size_t length, const QRect& rect);
    // Decodes the luma, orange chroma and green chroma planes (MS-RDPNSC
    // 3.1.8.3: raw, all 0xFF, or run-length coded with four end bytes). False
    // when a plane's runs pass its decoded size or its bytes.
    bool nsc_rle_decompress_data();

    uint32_t ColorLossLevel = 3;
    bool ChromaSubsamplingLevel = true;
    // Luma (Y), orange chroma (Co), green chroma (Cg); they only grow.
    std::vector<uint8_t> planes[3];
    // The header's byte counts: luma, orange chroma, green chroma, alpha.
    uint32_t PlaneByteCount[4] = {};
    // The decoded size of each plane.
    uint32_t OrgByteCount[4] = {};
    // Start of the next plane's data.
    const uint8_t* dataPosition = nullptr;
    // Bytes each plane buffer holds: W8 x H2, the width rounded up to a
    // multiple of 8 and the height to a multiple of 2.
    size_t bufferLength = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct NSC_CONTEXT {
    explicit NSC_CONTEXT(std::weak_ptr<IRdpGdi> surface);
    NSC_CONTEXT(const NSC_CONTEXT&) = delete;
    NSC_CONTEXT& operator=(const NSC_CONTEXT&) = delete;

    // Decodes one bitmap of `length` bytes into `target` over `rect` (the
    // bitmap's size), its first row at the rectangle's top row, or at the
    // bottom row when bottomUp. The first bitmap decoded tells the drawing
    // surface that NSCodec is in use. False, with the target untouched, when
    // the data is malformed, the rectangle does not lie inside the target or
    // the target is not 32 bits a pixel.
    bool nsc_process_message(bool bottomUp, const uint8_t* data, size_t length, QImage& target, const QRect& rect);
    // The same onto the session image, between the drawing surface's
    // before_paint_codec and after_paint_codec; false at once when the
    // surface is gone.
    bool nsc_process_message(bool bottomUp, const uint8_t* data, size_t length, const QRect& rect);
    // The colour conversion of the decoded planes into the target.
    void nsc_decode(bool bottomUp, QImage& target, const QRect& rect);

    std::weak_ptr<IRdpGdi> surface;
    NSC_STREAM stream;
    bool useReported = false;
};
