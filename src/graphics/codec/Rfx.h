#pragma once

// RemoteFX decoding (MS-RDPRFX): the message walk over the encode-header
// and encode-data blocks, tile sets with their quantisation values, RLGR1
// and RLGR3 entropy decoding, LL3 differential decoding, dequantisation,
// the three-level inverse 5/3 wavelet transform and the YCbCr colour
// conversion, painting 64 x 64 tiles onto the drawing surface.
//
// This header holds the constants and the decoding routines; the context
// that walks a message and paints its tiles is RfxContext.h (one serves a
// connection, on that connection's thread only).

#include "graphics/codec/CodecKernels.h"
#include "graphics/primitives/Primitives.h"

#include <cstddef>
#include <cstdint>

// The entropy coder a context announces (MS-RDPRFX 2.2.2.2.4).
enum RLGR_MODE { RLGR1 = 0, RLGR3 = 1 };

// Tiles are 64 x 64; each component plane holds 4096 coefficients in the
// band order HL1, LH1, HH1, HL2, LH2, HH2, HL3, LH3, HH3, LL3.
constexpr int kRfxTileSize = 64;
constexpr int kRfxTileValues = kRfxTileSize * kRfxTileSize;
// A plane's stride in the work buffers: 4096 values and room to spare.
constexpr int kRfxPlaneValues = 4112;
// Ten quantisation values per set, five bytes on the wire.
constexpr int kRfxQuantValuesPerSet = 10;
// MS-RDPRFX 2.2.2.1.5: each quantisation value lies within 6 to 15.
constexpr uint32_t kRfxQuantMin = 6;
constexpr uint32_t kRfxQuantMax = 15;
// Every block starts with blockType (16 bits) and blockLen (32 bits),
// MS-RDPRFX 2.2.2.1.1.
constexpr uint32_t kRfxBlockHeaderLength = 6;
// TS_RFX_TILE before its data: block header, three quantisation indexes,
// xIdx, yIdx and three data lengths (MS-RDPRFX 2.2.2.3.4.1).
constexpr uint32_t kRfxTileHeaderLength = 19;

// Decoding routines a context runs per component; the dequantiser and the
// transform come from the codecs' kernel table (CodecKernels.h).
typedef int (*rfx_rlgr_decode_t)(RLGR_MODE mode, const uint8_t* data, uint32_t dataLength, int16_t* output,
                                 uint32_t outputCount);

// RLGR1 / RLGR3 decoding of dataLength bytes into at most outputCount
// values (MS-RDPRFX 3.1.8.1.7). Values the data does not reach keep what
// output held. Answers the number of values written; bitsUsed, when given,
// gets the number of bits read.
int rfx_rlgr_decode(RLGR_MODE mode, const uint8_t* data, uint32_t dataLength, int16_t* output, uint32_t outputCount);
int rfx_rlgr_decode_bits(RLGR_MODE mode, const uint8_t* data, uint32_t dataLength, int16_t* output,
                         uint32_t outputCount, size_t* bitsUsed);
// From the second value on, each value adds the one before it.
void rfx_differential_decode(int16_t* values, int count);
// Every band shifted left by (its quantisation value - 1) through the
// process-wide table's lShiftC_16s (MS-RDPRFX 3.1.8.1.5).
void rfx_quantization_decode(int16_t* plane, const uint32_t* quant);
void rfx_quantization_decode_block(const primitives_t* prims, int16_t* values, int count, uint32_t shift);
// Three levels of the inverse 5/3 lifting transform (MS-RDPRFX 3.1.8.2.4),
// in place; scratch holds 4096 values.
void rfx_dwt_2d_decode(int16_t* plane, int16_t* scratch);
// One level over four n x n bands HL, LH, HH, LL, written back as one
// 2n x 2n band.
void inverse_wavelet_level_decode(int16_t* bands, int16_t* scratch, int n);
// SSE2 twins; the transform gives the plain version's values for every
// input, the dequantiser for quantisation values of 6 to 15.
void dequantise_tile_sse2(int16_t* plane, const uint32_t* quant);
void inverse_wavelet_decode_sse2(int16_t* plane, int16_t* scratch);
