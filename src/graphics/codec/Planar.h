#pragma once

// RDP 6.0 bitmap decoding ("planar", the RDP6_BITMAP_STREAM of MS-RDPEGDI
// 2.2.2.5.1 and 3.1.9) into 32-bit pixels: raw or run-length coded planes
// with delta-coded scanlines, as RGB or as AYCoCg with colour loss and chroma
// subsampling.

#include <cstddef>
#include <cstdint>
#include <vector>

// FormatHeader bits (MS-RDPEGDI 2.2.2.5.1).
constexpr uint8_t PLANAR_FORMAT_HEADER_CLL_MASK = 0x07; // colour loss level; 0: RGB planes
constexpr uint8_t PLANAR_FORMAT_HEADER_CS = 0x08;       // chroma planes subsampled 2 x 2
constexpr uint8_t PLANAR_FORMAT_HEADER_RLE = 0x10;      // planes run-length coded
constexpr uint8_t PLANAR_FORMAT_HEADER_NA = 0x20;       // no alpha plane

// The planar decoder with the scratch planes it reuses from bitmap to bitmap
// (steady decoding of tiles allocates nothing).
struct BITMAP_PLANAR_CONTEXT {
    // Scratch planes larger than this (those of a 512 x 512 bitmap) are given
    // back after the bitmap, so one desktop-sized bitmap does not hold its
    // planes for the connection's life.
    static constexpr size_t kKeptPlaneBytes = 3 * 512 * 512;

    // Decodes `length` bytes (format header, planes) into `dst`, width x
    // height 32-bit pixels with the top row first; the planes' first
    // scanline is the bottom row. Every pixel gets alpha 0xFF. True when the
    // planes decode and use exactly `length` bytes (raw planes are followed
    // by one pad byte). When the planes cannot be decoded from the data, dst
    // is cleared to 0 and the answer is false; when they decode but bytes
    // are left over, dst holds the picture and the answer is false. False
    // without writing for a size outside kMaxBitmapDimension.
    bool planar_decompress(const uint8_t* data, size_t length, uint32_t* dst, int width, int height);

    // Bytes the scratch planes hold between bitmaps.
    size_t scratchBytes() const { return m_planes.capacity(); }

private:
    bool decode(const uint8_t* data, size_t length, uint32_t* dst, int width, int height);

    std::vector<uint8_t> m_planes;
};

// Decodes one run-length coded plane (RDP6_RLE_SEGMENTS, MS-RDPEGDI
// 2.2.2.5.1.1) of width x height values from at most `length` bytes into
// `plane`, width x height bytes with the scanlines in stream order; every
// scanline after the first is delta-decoded against the one before it.
// Answers the bytes used, or -1 when a segment lies past `length` or runs
// past its scanline's width.
int64_t decode_planar_rle_plane(const uint8_t* src, size_t length, uint32_t width, uint32_t height, uint8_t* plane);
