#pragma once

// The stream half of NSCodec decoding (NSCodec.h): the NSCODEC_BITMAP_STREAM
// header of one bitmap and its run-length decoded planes.

#include <cstddef>
#include <cstdint>
#include <vector>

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
