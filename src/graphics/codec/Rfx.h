#pragma once

// RemoteFX decoding (MS-RDPRFX): the message walk over the encode-header
// and encode-data blocks, tile sets with their quantisation values, RLGR1
// and RLGR3 entropy decoding, LL3 differential decoding, dequantisation,
// the three-level inverse 5/3 wavelet transform and the YCbCr colour
// conversion, painting 64 x 64 tiles onto the drawing surface.
//
// One RFX_CONTEXT serves a connection; it is used on that connection's
// thread only.

#include "graphics/GdiContract.h"
#include "graphics/codec/CodecKernels.h"
#include "graphics/primitives/Primitives.h"
#include "runtime/Stream.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct rdpCodecs;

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

struct RFX_RECT {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

// The region and tile count of the message being decoded.
struct RFX_MESSAGE {
    RFX_MESSAGE() { rects.reserve(1); }

    uint16_t numRects = 0;
    std::vector<RFX_RECT> rects;
    uint16_t numTiles = 0;

    // TS_RFX_REGION behind its block header: replaces the rectangles. A
    // count of 0, or rectangles that do not fit the block, leave none.
    bool rfx_process_message_region(wStreamView* s);
};

// The header of the tile being decoded, with its data runs in place.
struct RFX_TILE {
    uint16_t x = 0;  // xIdx * 64
    uint16_t y = 0;
    uint8_t quantIdxY = 0;
    uint8_t quantIdxCb = 0;
    uint8_t quantIdxCr = 0;
    uint16_t YLen = 0;
    uint16_t CbLen = 0;
    uint16_t CrLen = 0;
    const uint8_t* YData = nullptr;
    const uint8_t* CbData = nullptr;
    const uint8_t* CrData = nullptr;
    uint16_t xIdx = 0;
    uint16_t yIdx = 0;

    // The fields behind blockType and blockLen, from a view holding exactly
    // the tile's block body. False when the header or the three data runs do
    // not fit it.
    bool read(wStreamView* s);
};

// Decoding routines a context runs per component; the dequantiser and the
// transform come from the codecs' kernel table (CodecKernels.h).
typedef int (*rfx_rlgr_decode_t)(RLGR_MODE mode, const uint8_t* data, uint32_t dataLength, int16_t* output,
                                 uint32_t outputCount);

struct RFX_CONTEXT {
    // A tile set's region rectangles times its tiles: each tile is tested
    // against every rectangle, so this bounds one message's work (a 4K
    // screen's 2040 tiles under 2048 rectangles). A larger tile set is
    // skipped with a warning.
    static constexpr uint64_t kMaxRegionTileTests = uint64_t(1) << 22;

    // codecs is the owning codec record (may be null where there is none);
    // surface is locked for each message and each tile set.
    RFX_CONTEXT(rdpCodecs* codecs, std::weak_ptr<IRdpGdi> surface);
    ~RFX_CONTEXT();
    RFX_CONTEXT(const RFX_CONTEXT&) = delete;
    RFX_CONTEXT& operator=(const RFX_CONTEXT&) = delete;

    // Decodes one RemoteFX message whose tiles and rectangles are placed
    // relative to rect's top-left; the whole of rect is announced to and
    // reported by the drawing surface. False when the surface is gone or a
    // codec channel block lacks its channel header; true otherwise, also
    // when blocks were refused (they are logged).
    bool rfx_process_message(const uint8_t* data, uint32_t length, const QRect& rect);

    // Block readers, each given exactly the block's bytes behind its header
    // (and behind codecId and channelId for the codec channel blocks).
    bool rfx_process_message_sync(wStreamView* s, IRdpGdi& surface);
    bool rfx_process_message_codec_versions(wStreamView* s);
    bool rfx_process_message_channels(wStreamView* s);
    bool rfx_process_message_context(wStreamView* s);
    bool rfx_process_message_frame_begin(wStreamView* s);
    bool rfx_process_message_frame_end(wStreamView* s);
    bool rfx_process_message_tileset(wStreamView* s, QImage* target, const QRect& rect);

    // Decodes the current tile's three components and writes its 64 x 64
    // pixels at dst (rows stride bytes apart), opaque.
    void rfx_decode_rgb(uint8_t* dst, int32_t stride);
    // The same into an image at topLeft; the caller has checked that the
    // tile lies within it.
    void rfx_decode_rgb(QImage& target, QPoint topLeft);
    // Entropy, differential, dequantisation and inverse wavelet transform of
    // one component into plane (4096 values).
    void rfx_decode_component(const uint32_t* quant, const uint8_t* data, uint32_t length, int16_t* plane);

    // The work planes exist (a sync block was seen).
    bool hasPlanes() const { return m_coefficients != nullptr; }
    int16_t* plane(int component) const { return m_coefficients + 8 + component * kRfxPlaneValues; }

    rdpCodecs* codecs;
    std::weak_ptr<IRdpGdi> surface;
    // Starts null (0, 0, -1, -1); the channels block sets the first
    // channel's (0, 0, width - 1, height - 1).
    QRect channelRect;
    RLGR_MODE mode = RLGR1;
    // Ten values per set; setValid says which sets hold only values of 6-15.
    std::vector<uint32_t> quantTable;
    std::vector<bool> quantValid;
    uint8_t numQuant = 0;
    RFX_MESSAGE message;
    RFX_TILE tile;
    // The 64 x 64 image of tiles that need clipping, over tilePixels.
    QImage tileImage;

    // The table the colour conversion goes through, and the decoding
    // routines; tests swap them for the plain versions.
    const primitives_t* primitives;
    rfx_rlgr_decode_t rlgr_decode;
    rfx_quantization_decode_t quantization_decode;
    rfx_dwt_2d_decode_t dwt_2d_decode;

private:
    struct AlignedFree {
        void operator()(void* p) const;
    };
    // Grow-only, zero-filled, 16-byte aligned.
    std::unique_ptr<int16_t, AlignedFree> m_coefficientStore;
    std::unique_ptr<int16_t, AlignedFree> m_scratchStore;
    std::unique_ptr<uint8_t, AlignedFree> m_tileStore;
    int16_t* m_coefficients = nullptr;
    int16_t* m_scratch = nullptr;
    uint8_t* m_tilePixels = nullptr;
    bool m_workWarned = false;
};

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
