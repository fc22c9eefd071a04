#pragma once

// The records of the drawing orders (MS-RDPEGDI 2.2.2), as graphics
// decoding keeps them and hands them to the drawing surface. The order
// parsers keep one record per order type for the whole connection and
// fill it in place (a field an order does not carry keeps the value of the
// previous order of that type); the drawing surface and the caches read a
// record during the call only and keep no pointer to it.
//
// Conventions of every record:
// * numeric fields are widened to 32 bits; coordinates are int32_t holding
//   the wire's signed 16-bit values (the parser keeps them in that range);
// * colours are converted to 0xAARRGGBB (alpha 0xFF) by the order's colour
//   field reader at the session colour depth, except the multi opaque
//   rectangle's three raw bytes;
// * rectangles named nLeftRect, nTopRect, nWidth, nHeight cover
//   (nLeftRect, nTopRect) to (nLeftRect + nWidth - 1, nTopRect + nHeight - 1);
//   those named left, top, right, bottom are inclusive as they stand;
// * every order that carries a raster operation also carries its derived
//   4-bit RasterOp (below), which is what the drawing surface uses.

#include <QPoint>
#include <QVector>

#include <cstdint>

class RemoteImage;

// A binary raster operation as a 4-bit truth table: bit 2a + d is the
// result for first-operand bit a and destination bit d, that is the ROP2
// code of MS-RDPEGDI 2.2.2.2.1.1.2.1 minus one. Every value is defined.
enum RasterOp : uint8_t {
    RASTEROP_BLACK = 0,
    RASTEROP_NOTMERGEPEN = 1,
    RASTEROP_MASKNOTPEN = 2,
    RASTEROP_NOTCOPYPEN = 3,
    RASTEROP_MASKPENNOT = 4,
    RASTEROP_NOT = 5,
    RASTEROP_XORPEN = 6,
    RASTEROP_NOTMASKPEN = 7,
    RASTEROP_MASKPEN = 8,
    RASTEROP_NOTXORPEN = 9,
    RASTEROP_NOP = 10,
    RASTEROP_MERGENOTPEN = 11,
    RASTEROP_COPYPEN = 12,  // source, pattern or pen replaces the destination
    RASTEROP_MERGEPENNOT = 13,
    RASTEROP_MERGEPEN = 14,
    RASTEROP_WHITE = 15,
};

// The derivations (MS-RDPEGDI 2.2.2.2.1.1.2.7 ternary codes): the blits
// with a source (DstBlt, ScrBlt, MemBlt, Mem3Blt and their multi forms)
// take the half of the ternary code where the pattern bit is 0, the low
// four bits (SRCCOPY 0xCC gives 12, DSTINVERT 0x55 gives 5); the pattern
// blits take the four bits where the source bit is 0, bits 0-1 and 4-5
// (PATCOPY 0xF0 gives 12); orders with a binary code (lines, polylines,
// polygons, ellipses) take the code minus one (R2_COPYPEN 13 gives 12).
constexpr RasterOp rasterop_from_rop3_source(uint32_t rop3) {
    return RasterOp(rop3 & 0x0F);
}
constexpr RasterOp rasterop_from_rop3_pattern(uint32_t rop3) {
    return RasterOp((rop3 & 0x03) | ((rop3 & 0x30) >> 2));
}
constexpr RasterOp rasterop_from_rop2(uint32_t rop2) {
    return RasterOp((rop2 - 1) & 0x0F);
}

// Brush styles (MS-RDPEGDI 2.2.2.2.1.1.2.8); bit 0x80 marks a cached brush.
enum : uint32_t {
    BS_SOLID = 0x00,
    BS_NULL = 0x01,
    BS_HATCHED = 0x02,
    BS_PATTERN = 0x03,
    CACHED_BRUSH = 0x80,
};

// A brush of the pattern orders (MS-RDPEGDI 2.2.2.2.1.1.2.8).
struct rdpBrush {
    uint32_t x = 0;      // BrushOrgX
    uint32_t y = 0;      // BrushOrgY
    uint32_t bpp = 0;    // of a cached brush: 1, 8, 16, 24 or 32 from its style's low bits
    uint32_t style = 0;  // BrushStyle
    uint32_t hatch = 0;  // BrushHatch
    uint32_t index = 0;  // cache index of a cached brush (= its hatch byte)
    // The eight pattern bytes: data[0] is the hatch byte, data[7] down to
    // data[1] the seven BrushExtra bytes in reading order; points at
    // p8x8 once a pattern was read, else null.
    const uint8_t* data = nullptr;
    uint8_t p8x8[8] = {};

    void init() { *this = rdpBrush(); }
};

// One rectangle of a multi order's delta list (MS-RDPEGDI 2.2.2.2.1.1.1.5),
// absolute after decoding.
struct DELTA_RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// The delta-encoded point list of polylines and polygons
// (MS-RDPEGDI 2.2.2.2.1.1.1.4), with the absolute points decoded from it,
// start point first.
struct RdpDeltaList {
    int32_t xStart = 0;
    int32_t yStart = 0;
    uint32_t numDeltaEntries = 0;
    uint32_t cbData = 0;  // bytes of data used, at most 255
    uint8_t data[255] = {};
    QVector<QPoint> points;

    void init() {
        numDeltaEntries = 0;
        cbData = 0;
        points.clear();
    }
};

// At most 45 rectangles in a multi order (MS-RDPEGDI 2.2.2.2.1.1.2.2); entry
// 0 is the zero origin the first delta refers to.
constexpr int kMaxDeltaRectangles = 45;

// ---- primary drawing orders (MS-RDPEGDI 2.2.2.2.1.1.2) -------------------

struct DSTBLT_ORDER {  // 2.2.2.2.1.1.2.1
    int32_t nLeftRect = 0;
    int32_t nTopRect = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint32_t bRop = 0;
    RasterOp rasterOp = RASTEROP_BLACK;
};

struct PATBLT_ORDER {  // 2.2.2.2.1.1.2.3
    int32_t nLeftRect = 0;
    int32_t nTopRect = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint32_t bRop = 0;
    uint32_t backColor = 0;
    uint32_t foreColor = 0;
    rdpBrush brush;
    RasterOp rasterOp = RASTEROP_BLACK;
};

struct SCRBLT_ORDER {  // 2.2.2.2.1.1.2.7
    int32_t nLeftRect = 0;
    int32_t nTopRect = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint32_t bRop = 0;
    int32_t nXSrc = 0;
    int32_t nYSrc = 0;
    RasterOp rasterOp = RASTEROP_BLACK;
};

struct OPAQUE_RECT_ORDER {  // 2.2.2.2.1.1.2.5
    int32_t nLeftRect = 0;
    int32_t nTopRect = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    // The three colour bytes as kept (the first is a palette index at
    // 8 bits per pixel), and the colour converted from them after each read.
    uint32_t redOrPaletteIndex = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
    uint32_t color = 0;
};

struct DRAW_NINE_GRID_ORDER {  // 2.2.2.2.1.1.2.21
    int32_t srcLeft = 0;
    int32_t srcTop = 0;
    int32_t srcRight = 0;
    int32_t srcBottom = 0;
    uint32_t bitmapId = 0;
};

struct MULTI_DSTBLT_ORDER {  // 2.2.2.2.1.1.2.2
    int32_t nLeftRect = 0;
    int32_t nTopRect = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint32_t bRop = 0;
    uint32_t numRectangles = 0;
    uint32_t cbData = 0;
    DELTA_RECT rectangles[kMaxDeltaRectangles + 1];
    RasterOp rasterOp = RASTEROP_BLACK;
};

struct MULTI_PATBLT_ORDER {  // 2.2.2.2.1.1.2.4
    int32_t nLeftRect = 0;
    int32_t nTopRect = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint32_t bRop = 0;
    uint32_t backColor = 0;
    uint32_t foreColor = 0;
    rdpBrush brush;
    uint32_t numRectangles = 0;
    uint32_t cbData = 0;
    DELTA_RECT rectangles[kMaxDeltaRectangles + 1];
    RasterOp rasterOp = RASTEROP_BLACK;
};

struct MULTI_SCRBLT_ORDER {  // 2.2.2.2.1.1.2.8
    int32_t nLeftRect = 0;
    int32_t nTopRect = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint32_t bRop = 0;
    int32_t nXSrc = 0;
    int32_t nYSrc = 0;
    uint32_t numRectangles = 0;
    uint32_t cbData = 0;
    DELTA_RECT rectangles[kMaxDeltaRectangles + 1];
    RasterOp rasterOp = RASTEROP_BLACK;
};

struct MULTI_OPAQUE_RECT_ORDER {  // 2.2.2.2.1.1.2.6
    int32_t nLeftRect = 0;
    int32_t nTopRect = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    // Kept raw: the drawing surface only traces this order.
    uint32_t redOrPaletteIndex = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
    uint32_t numRectangles = 0;
    uint32_t cbData = 0;
    DELTA_RECT rectangles[kMaxDeltaRectangles + 1];
};

struct MULTI_DRAW_NINE_GRID_ORDER {  // 2.2.2.2.1.1.2.22
    int32_t srcLeft = 0;
    int32_t srcTop = 0;
    int32_t srcRight = 0;
    int32_t srcBottom = 0;
    uint32_t bitmapId = 0;
    uint32_t nDeltaEntries = 0;
    uint32_t cbData = 0;  // the delta data itself is skipped
};

struct LINE_TO_ORDER {  // 2.2.2.2.1.1.2.11
    uint32_t backMode = 0;
    int32_t nXStart = 0;
    int32_t nYStart = 0;
    int32_t nXEnd = 0;
    int32_t nYEnd = 0;
    uint32_t backColor = 0;
    uint32_t bRop2 = 0;
    uint32_t penStyle = 0;
    uint32_t penWidth = 0;
    uint32_t penColor = 0;
    RasterOp rasterOp = RASTEROP_COPYPEN;
};

struct SAVE_BITMAP_ORDER {  // 2.2.2.2.1.1.2.12
    uint32_t savedBitmapPosition = 0;
    int32_t nLeftRect = 0;
    int32_t nTopRect = 0;
    int32_t nRightRect = 0;
    int32_t nBottomRect = 0;
    uint32_t operation = 0;  // SV_SAVEBITS 0, SV_RESTOREBITS 1
};

struct MEMBLT_ORDER {  // 2.2.2.2.1.1.2.9
    uint32_t cacheId = 0;     // low byte of the 16-bit cacheId field
    uint32_t colorIndex = 0;  // its high byte; not used for drawing
    int32_t nLeftRect = 0;
    int32_t nTopRect = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint32_t bRop = 0;
    int32_t nXSrc = 0;
    int32_t nYSrc = 0;
    uint32_t cacheIndex = 0;
    RasterOp rasterOp = RASTEROP_BLACK;
    // The source bitmap, looked up by the memory blit before the drawing
    // surface is called (bitmap cache entry cacheId, cacheIndex, or the
    // offscreen cache entry cacheIndex when cacheId is 255). The parser
    // leaves it alone; the drawing surface may update the image's
    // bookkeeping (use count, sent flag, quality).
    RemoteImage* cachedImage = nullptr;
};

struct MEM3BLT_ORDER {  // 2.2.2.2.1.1.2.10
    uint32_t cacheId = 0;
    uint32_t colorIndex = 0;
    int32_t nLeftRect = 0;
    int32_t nTopRect = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint32_t bRop = 0;
    int32_t nXSrc = 0;
    int32_t nYSrc = 0;
    uint32_t backColor = 0;
    uint32_t foreColor = 0;
    rdpBrush brush;
    uint32_t cacheIndex = 0;
    RasterOp rasterOp = RASTEROP_BLACK;
};

// Glyph data of a FastGlyph order and of the cache glyph orders
// (MS-RDPEGDI 2.2.2.2.1.2.5.1): the bitmap is referred to in place in the
// order's or PDU's bytes.
struct GLYPH_DATA {
    uint32_t cacheIndex = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t cx = 0;
    uint32_t cy = 0;
    uint32_t cb = 0;  // ((cx + 7) / 8) * cy rounded up to a multiple of 4
    const uint8_t* aj = nullptr;
};

struct GLYPH_INDEX_ORDER {  // 2.2.2.2.1.1.2.13
    uint32_t cacheId = 0;
    uint32_t flAccel = 0;
    uint32_t ulCharInc = 0;
    uint32_t fOpRedundant = 0;
    uint32_t backColor = 0;
    uint32_t foreColor = 0;
    int32_t bkLeft = 0;
    int32_t bkTop = 0;
    int32_t bkRight = 0;
    int32_t bkBottom = 0;
    int32_t opLeft = 0;
    int32_t opTop = 0;
    int32_t opRight = 0;
    int32_t opBottom = 0;
    rdpBrush brush;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t cbData = 0;
    uint8_t data[256] = {};
};

struct FAST_INDEX_ORDER {  // 2.2.2.2.1.1.2.14
    uint32_t cacheId = 0;
    uint32_t flAccel = 0;
    uint32_t ulCharInc = 0;
    uint32_t backColor = 0;
    uint32_t foreColor = 0;
    int32_t bkLeft = 0;
    int32_t bkTop = 0;
    int32_t bkRight = 0;
    int32_t bkBottom = 0;
    int32_t opLeft = 0;
    int32_t opTop = 0;
    int32_t opRight = 0;
    int32_t opBottom = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t cbData = 0;
    uint8_t data[256] = {};
};

struct FAST_GLYPH_ORDER {  // 2.2.2.2.1.1.2.15
    uint32_t cacheId = 0;
    uint32_t flAccel = 0;
    uint32_t ulCharInc = 0;
    uint32_t backColor = 0;
    uint32_t foreColor = 0;
    int32_t bkLeft = 0;
    int32_t bkTop = 0;
    int32_t bkRight = 0;
    int32_t bkBottom = 0;
    int32_t opLeft = 0;
    int32_t opTop = 0;
    int32_t opRight = 0;
    int32_t opBottom = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t cbData = 0;
    uint8_t data[256] = {};
    // The glyph the data carries when cbData is above 1 (its bitmap points
    // into data).
    GLYPH_DATA glyphData;
};

struct POLYGON_SC_ORDER {  // 2.2.2.2.1.1.2.16
    RdpDeltaList points;  // xStart, yStart, the delta entries and the points
    uint32_t bRop2 = 0;
    uint32_t fillMode = 0;  // ALTERNATE 1, WINDING 2
    uint32_t brushColor = 0;
    RasterOp rasterOp = RASTEROP_COPYPEN;
};

struct POLYGON_CB_ORDER {  // 2.2.2.2.1.1.2.17
    RdpDeltaList points;
    uint32_t bRop2 = 0;
    uint32_t fillMode = 0;
    uint32_t backColor = 0;
    uint32_t foreColor = 0;
    rdpBrush brush;
    // TRANSPARENT 1 when bRop2 has 0x80, else OPAQUE 2.
    uint32_t backMode = 0;
    RasterOp rasterOp = RASTEROP_COPYPEN;
};

struct POLYLINE_ORDER {  // 2.2.2.2.1.1.2.18
    RdpDeltaList points;
    uint32_t bRop2 = 0;
    uint32_t brushCacheEntry = 0;
    uint32_t penColor = 0;
    RasterOp rasterOp = RASTEROP_COPYPEN;
};

struct ELLIPSE_SC_ORDER {  // 2.2.2.2.1.1.2.19
    int32_t leftRect = 0;
    int32_t topRect = 0;
    int32_t rightRect = 0;
    int32_t bottomRect = 0;
    uint32_t bRop2 = 0;
    uint32_t fillMode = 0;  // 0: outline only
    uint32_t color = 0;
    RasterOp rasterOp = RASTEROP_COPYPEN;
};

struct ELLIPSE_CB_ORDER {  // 2.2.2.2.1.1.2.20
    int32_t leftRect = 0;
    int32_t topRect = 0;
    int32_t rightRect = 0;
    int32_t bottomRect = 0;
    uint32_t bRop2 = 0;
    uint32_t fillMode = 0;
    uint32_t backColor = 0;
    uint32_t foreColor = 0;
    rdpBrush brush;
    RasterOp rasterOp = RASTEROP_COPYPEN;
};

// ---- secondary orders the caches take (MS-RDPEGDI 2.2.2.2.1.2) -----------

// Cache Bitmap, revision 1 (2.2.2.2.1.2.2): orderType 0 (uncompressed) or 2
// (compressed).
struct CACHE_BITMAP_ORDER {
    uint32_t cacheId = 0;
    uint32_t bitmapWidth = 0;
    uint32_t bitmapHeight = 0;
    uint32_t bitmapBpp = 0;
    uint32_t bitmapLength = 0;  // of the data below (the compressed body)
    uint32_t cacheIndex = 0;
    bool compressed = false;
    const uint8_t* bitmapDataStream = nullptr;  // in the received PDU
};

// Cache Bitmap, revision 2 (2.2.2.2.1.2.3): orderType 4 or 5.
struct CACHE_BITMAP_V2_ORDER {
    uint32_t cacheId = 0;
    uint32_t flags = 0;           // CBR2_* of extraFlags
    uint32_t bitsPerPixel = 0;    // from the CBR2 bpp code; 0 when the code names none
    uint32_t key1 = 0;            // persistent cache keys: parsed, not used
    uint32_t key2 = 0;
    uint32_t bitmapWidth = 0;
    uint32_t bitmapHeight = 0;
    uint32_t bitmapLength = 0;
    uint32_t cacheIndex = 0;      // 0x7FFF with CBR2_DO_NOT_CACHE
    bool compressed = false;
    const uint8_t* bitmapDataStream = nullptr;
};

// TS_BITMAP_DATA_EX of a revision 3 order (2.2.2.2.1.2.8.1).
struct BITMAP_DATA_EX {
    uint32_t bpp = 0;
    uint32_t flags = 0;
    uint32_t codecID = 0;  // RDP_CODEC_ID
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

// Cache Bitmap, revision 3 (2.2.2.2.1.2.8): orderType 7.
struct CACHE_BITMAP_V3_ORDER {
    uint32_t cacheId = 0;
    uint32_t bpp = 0;     // from the CBR23 bpp code of extraFlags
    uint32_t flags = 0;
    uint32_t cacheIndex = 0;
    uint32_t key1 = 0;    // parsed, not used
    uint32_t key2 = 0;
    BITMAP_DATA_EX bitmapData;
};

// Cache Brush (2.2.2.2.1.2.7), with its pattern decoded.
struct CACHE_BRUSH_ORDER {
    uint32_t index = 0;          // cacheEntry
    uint32_t iBitmapFormat = 0;  // BMF_*
    uint32_t bpp = 0;            // 1, 8, 16, 24, 32 by iBitmapFormat; 0 for other formats
    uint32_t cx = 0;
    uint32_t cy = 0;
    uint32_t style = 0;
    uint32_t length = 0;         // iBytes
    // 1 bit per pixel: the eight pattern bytes in the order of
    // rdpBrush::data (the first byte on the wire is data[7]).
    uint8_t data[8] = {};
    // Other depths: 8 x 8 pixels 0xAARRGGBB, colorPattern[8 * row + column],
    // rows in the order of data above (the first row on the wire is row 7).
    uint32_t colorPattern[64] = {};
};
