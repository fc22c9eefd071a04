#pragma once

// The codecs' kernel table: the RemoteFX dequantiser and inverse transform,
// the YCoCg colour rows (NSCodec, and planar bitmaps with colour loss), the
// 15- and 16-bit colour rows and interleaved RLE's held colours. Filled like
// the image primitives: the plain version of every slot, then the vector
// twins the processor level allows; the twins live in files of their own,
// compiled with just their instruction set.

#include "graphics/codec/PixelConversion.h"
#include "graphics/primitives/CpuLevel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Decoding routines a RemoteFX context runs per component.
typedef void (*rfx_quantization_decode_t)(int16_t* plane, const uint32_t* quant);
typedef void (*rfx_dwt_2d_decode_t)(int16_t* plane, int16_t* scratch);
// The rows of one NSCodec region: height rows of width pixels, luma rows
// lumaStep bytes apart, chroma rows chromaStep bytes apart (at half width,
// one chroma row for two luma rows, when subsampled), output rows outStep
// bytes apart (negative: upwards); chroma shifted left by shift.
typedef void (*nsc_rows_t)(const uint8_t* y, const uint8_t* co, const uint8_t* cg, size_t lumaStep,
                           size_t chromaStep, uint8_t* out, ptrdiff_t outStep, uint32_t width, uint32_t height,
                           int shift);
// Rows of 15- or 16-bit colours widened to 32-bit pixels: input rows inStep
// bytes apart, output rows outStep pixels apart (negative: upwards).
typedef void (*rgb16_rows_t)(const uint8_t* in, size_t inStep, uint32_t* out, ptrdiff_t outStep, uint32_t width,
                             uint32_t rows);

// Interleaved RLE's held 15- or 16-bit colours (one in the low 16 bits of
// each word, the bits above ignored) widened to 32-bit pixels.
typedef void (*rgb16_held_t)(const uint32_t* in, uint32_t* out, size_t count);

struct codec_kernels_t {
    rfx_quantization_decode_t rfx_dequantise;
    rfx_dwt_2d_decode_t rfx_inverse_dwt;
    nsc_rows_t nsc_rows;             // full-resolution chroma
    nsc_rows_t nsc_rows_subsampled;  // chroma at half width and height
    rgb16_rows_t rgb555_rows;
    rgb16_rows_t rgb565_rows;
    rgb16_held_t rgb555_held;
    rgb16_held_t rgb565_held;
};

// Fills every slot with its plain version, then with the twins the level
// (limited to what this processor has) allows.
void codec_kernels_fill(codec_kernels_t* table, PrimitivesCpu cpu);
// The process-wide table for this processor, filled on first use.
const codec_kernels_t* codec_kernels_get();

namespace codec_detail {

// One pixel of the YCoCg transform (MS-RDPNSC 3.1.9.1): the chroma bytes
// shifted left by `shift` and read as signed.
inline uint32_t nscPixel(int luma, uint8_t orangeByte, uint8_t greenByte, int shift) {
    const auto clampByte = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    const int orange = int8_t(uint8_t(orangeByte << shift));
    const int green = int8_t(uint8_t(greenByte << shift));
    const int t = luma - green;
    return 0xFF000000u | uint32_t(clampByte(t + orange)) << 16 | uint32_t(clampByte(luma + green)) << 8 |
           clampByte(t - orange);
}

// Pixels [x, width) of one NSCodec row, one at a time.
template <bool Subsampled>
inline void nscRowFrom(uint32_t x, const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out,
                       uint32_t width, int shift) {
    for (; x < width; ++x) {
        const uint32_t c = Subsampled ? x >> 1 : x;
        const uint32_t v = nscPixel(y[x], co[c], cg[c], shift);
        std::memcpy(out + 4 * x, &v, 4);
    }
}

// The rows of a region through one row's conversion (see nsc_rows_t).
template <bool Subsampled, typename Row>
inline void nscRows(const uint8_t* y, const uint8_t* co, const uint8_t* cg, size_t lumaStep, size_t chromaStep,
                    uint8_t* out, ptrdiff_t outStep, uint32_t width, uint32_t height, int shift, Row row) {
    for (uint32_t r = 0; r < height; ++r) {
        const size_t chroma = (Subsampled ? r >> 1 : r) * chromaStep;
        row(y + r * lumaStep, co + chroma, cg + chroma, out + ptrdiff_t(r) * outStep, width, shift);
    }
}

// Pixels [x, width) of one row of 15- or 16-bit colours, one at a time.
template <bool Green6>
inline void rgb16RowFrom(uint32_t x, const uint8_t* in, uint32_t* out, uint32_t width) {
    for (; x < width; ++x) {
        uint16_t v;
        std::memcpy(&v, in + 2 * x, 2);
        out[x] = Green6 ? rgb565_to_argb(v) : rgb555_to_argb(v);
    }
}

// The rows through one row's conversion (see rgb16_rows_t).
template <typename Row>
inline void rgb16Rows(const uint8_t* in, size_t inStep, uint32_t* out, ptrdiff_t outStep, uint32_t width,
                      uint32_t rows, Row row) {
    for (uint32_t r = 0; r < rows; ++r)
        row(in + r * inStep, out + ptrdiff_t(r) * outStep, width);
}

// Held colours [i, count), one at a time.
template <bool Green6>
inline void rgb16HeldFrom(size_t i, const uint32_t* in, uint32_t* out, size_t count) {
    for (; i < count; ++i)
        out[i] = Green6 ? rgb565_to_argb(in[i]) : rgb555_to_argb(in[i]);
}

// Plain versions.
void general_nsc_rows(const uint8_t* y, const uint8_t* co, const uint8_t* cg, size_t lumaStep, size_t chromaStep,
                      uint8_t* out, ptrdiff_t outStep, uint32_t width, uint32_t height, int shift);
void general_nsc_rows_subsampled(const uint8_t* y, const uint8_t* co, const uint8_t* cg, size_t lumaStep,
                                 size_t chromaStep, uint8_t* out, ptrdiff_t outStep, uint32_t width,
                                 uint32_t height, int shift);
void general_rgb555_rows(const uint8_t* in, size_t inStep, uint32_t* out, ptrdiff_t outStep, uint32_t width,
                         uint32_t rows);
void general_rgb565_rows(const uint8_t* in, size_t inStep, uint32_t* out, ptrdiff_t outStep, uint32_t width,
                         uint32_t rows);
void general_rgb555_held(const uint32_t* in, uint32_t* out, size_t count);
void general_rgb565_held(const uint32_t* in, uint32_t* out, size_t count);

// SSE2 twins (x86 only; declared everywhere, defined where built); each
// row's pixels past its last whole vector go one at a time.
void sse2_nsc_rows(const uint8_t* y, const uint8_t* co, const uint8_t* cg, size_t lumaStep, size_t chromaStep,
                   uint8_t* out, ptrdiff_t outStep, uint32_t width, uint32_t height, int shift);
void sse2_nsc_rows_subsampled(const uint8_t* y, const uint8_t* co, const uint8_t* cg, size_t lumaStep,
                              size_t chromaStep, uint8_t* out, ptrdiff_t outStep, uint32_t width, uint32_t height,
                              int shift);
void sse2_rgb555_rows(const uint8_t* in, size_t inStep, uint32_t* out, ptrdiff_t outStep, uint32_t width,
                      uint32_t rows);
void sse2_rgb565_rows(const uint8_t* in, size_t inStep, uint32_t* out, ptrdiff_t outStep, uint32_t width,
                      uint32_t rows);
void sse2_rgb555_held(const uint32_t* in, uint32_t* out, size_t count);
void sse2_rgb565_held(const uint32_t* in, uint32_t* out, size_t count);

} // namespace codec_detail
