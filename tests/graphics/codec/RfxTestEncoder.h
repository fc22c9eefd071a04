#pragma once

// A RemoteFX encoder for tests and benchmarks only (MS-RDPRFX 3.1.8.1):
// colour conversion, forward 5/3 wavelet transform, quantisation, LL3
// differential coding and RLGR1/RLGR3, plus a writer for the message
// blocks. The product has no encoder; this one exists so decoding can be
// checked by round trips and fed screen-sized input.

#include "graphics/codec/RfxContext.h"

#include <cstdint>
#include <vector>

namespace rfx_test {

// Quantisation values in set order LL3, LH3, HL3, HH3, LH2, HL2, HH2, LH1,
// HL1, HH1 (the example's 66 66 77 88 98).
struct QuantSet {
    uint32_t v[10] = {6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
};

std::vector<uint8_t> rlgrEncode(RLGR_MODE mode, const int16_t* values, size_t count);
// In place on a 64 x 64 plane of 11.5 fixed-point values: three levels,
// bands laid out as the decoder expects.
void forwardDwt(int16_t* plane);
// Divides each band by 2^(q - 1), rounding to nearest.
void quantize(int16_t* plane, const QuantSet& quant);
// One component plane (11.5 fixed point, Y offset by -4096) to its bytes.
std::vector<uint8_t> encodeComponent(const int16_t* plane, const QuantSet& quant, RLGR_MODE mode);

struct Tile {
    uint8_t quantIdx[3] = {0, 0, 0};
    uint16_t xIdx = 0;
    uint16_t yIdx = 0;
    std::vector<uint8_t> y, cb, cr;
};

// A 64 x 64 area of 0xAARRGGBB pixels (rows stridePixels apart; pixels
// beyond width or height repeat the last column or row) to a tile.
Tile encodeTile(const uint32_t* pixels, int stridePixels, int width, int height, const QuantSet& quant,
                RLGR_MODE mode);

// Message blocks, little-endian, each with its true length.
class MessageWriter {
public:
    MessageWriter& sync();
    MessageWriter& codecVersions();
    MessageWriter& channels(uint16_t width, uint16_t height);
    MessageWriter& noChannels();
    MessageWriter& context(RLGR_MODE mode);
    MessageWriter& frameBegin(uint32_t frameIdx);
    MessageWriter& region(const std::vector<RFX_RECT>& rects);
    MessageWriter& tileset(const std::vector<QuantSet>& quants, const std::vector<Tile>& tiles);
    MessageWriter& frameEnd();
    // Any block: type, then the body; length set to 6 + body unless given.
    MessageWriter& block(uint16_t type, const std::vector<uint8_t>& body, int64_t lengthOverride = -1);

    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Quantisation set bytes, low nibble first.
std::vector<uint8_t> quantBytes(const QuantSet& quant);
// One TS_RFX_TILE block.
std::vector<uint8_t> tileBlock(const Tile& tile);

// The header blocks and one frame covering width x height from (0, 0):
// sync, context, codec versions, channels, frame begin, one region, one
// tile set with every tile, frame end.
std::vector<uint8_t> encodeFrame(const uint32_t* pixels, int width, int height, int stridePixels,
                                 RLGR_MODE mode, const QuantSet& quant = QuantSet());

// Peak signal-to-noise ratio over the colour channels of two pixel areas.
double psnr(const uint32_t* a, int strideA, const uint32_t* b, int strideB, int width, int height);

} // namespace rfx_test
