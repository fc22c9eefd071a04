#pragma once

// The codecs' kernel table: the RemoteFX dequantiser and inverse transform,
// the NSCodec colour rows and the 15- and 16-bit colour rows. Filled like
// the image primitives: the plain version of every slot, then the vector
// twins the processor level allows; the twins live in files of their own,
// compiled with just their instruction set.

#include "graphics/primitives/CpuLevel.h"

#include <cstdint>

// Decoding routines a RemoteFX context runs per component.
typedef void (*rfx_quantization_decode_t)(int16_t* plane, const uint32_t* quant);
typedef void (*rfx_dwt_2d_decode_t)(int16_t* plane, int16_t* scratch);
// One NSCodec row: width pixels from the luma, orange and green chroma
// rows (chroma at half width when subsampled), chroma shifted left by shift.
typedef void (*nsc_row_t)(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, uint32_t width,
                          int shift);
// One row of 15- or 16-bit colours widened to 32-bit pixels.
typedef void (*rgb16_row_t)(const uint8_t* in, uint32_t* out, uint32_t width);

struct codec_kernels_t {
    rfx_quantization_decode_t rfx_dequantise;
    rfx_dwt_2d_decode_t rfx_inverse_dwt;
    nsc_row_t nsc_row;             // full-resolution chroma
    nsc_row_t nsc_row_subsampled;  // chroma at half width
    rgb16_row_t rgb555_row;
    rgb16_row_t rgb565_row;
};

// Fills every slot with its plain version, then with the twins the level
// (limited to what this processor has) allows.
void codec_kernels_fill(codec_kernels_t* table, PrimitivesCpu cpu);
// The process-wide table for this processor, filled on first use.
const codec_kernels_t* codec_kernels_get();

namespace codec_detail {

// Plain versions.
void general_nsc_row(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, uint32_t width,
                     int shift);
void general_nsc_row_subsampled(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out,
                                uint32_t width, int shift);
void general_rgb555_row(const uint8_t* in, uint32_t* out, uint32_t width);
void general_rgb565_row(const uint8_t* in, uint32_t* out, uint32_t width);

// SSE2 twins (x86 only; declared everywhere, defined where built); each
// leaves the pixels past its last whole vector to the plain version.
void sse2_nsc_row(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, uint32_t width, int shift);
void sse2_nsc_row_subsampled(const uint8_t* y, const uint8_t* co, const uint8_t* cg, uint8_t* out, uint32_t width,
                             int shift);
void sse2_rgb555_row(const uint8_t* in, uint32_t* out, uint32_t width);
void sse2_rgb565_row(const uint8_t* in, uint32_t* out, uint32_t width);

} // namespace codec_detail
