#pragma once

// The secondary drawing orders of one connection (MS-RDPEGDI 2.2.2.2.1.2),
// which fill the caches: bitmaps of the three revisions into the bitmap
// cache, colour tables into the palette cache and the converter's palette,
// glyphs into the glyph cache, brushes (decoded to 32-bit pixels) through
// the drawing surface into the brush cache.
// Every order carries its length, so one is read only within it, and an
// order of another type is passed over by it.

#include "graphics/OrderRecords.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

class IRdpGdi;
class rdpConnectionGraphics;
class rdpContext;
struct wStreamView;

// Cache Color Table (2.2.2.2.1.2.4), colours as 0xFFRRGGBB.
struct CACHE_COLOR_TABLE_ORDER {
    uint32_t cacheIndex = 0;
    uint32_t numberColors = 0;
    std::array<uint32_t, 256> colorTable{};
};

// Cache Glyph, revisions 1 and 2 (2.2.2.2.1.2.5, 2.2.2.2.1.2.6): the glyph
// masks point into the received PDU.
struct CACHE_GLYPH_ORDER {
    uint32_t cacheId = 0;
    uint32_t flags = 0;  // revision 2's
    uint32_t cGlyphs = 0;
    GLYPH_DATA glyphData[256];
};

// Secondary order types (2.2.2.2.1.2.1.1: orderType).
enum : uint8_t {
    TS_CACHE_BITMAP_UNCOMPRESSED = 0x00,
    TS_CACHE_COLOR_TABLE = 0x01,
    TS_CACHE_BITMAP_COMPRESSED = 0x02,
    TS_CACHE_GLYPH = 0x03,
    TS_CACHE_BITMAP_UNCOMPRESSED_REV2 = 0x04,
    TS_CACHE_BITMAP_COMPRESSED_REV2 = 0x05,
    TS_CACHE_BRUSH = 0x07,
    TS_CACHE_BITMAP_COMPRESSED_REV3 = 0x08,
};

class rdpSecondaryUpdate {
public:
    explicit rdpSecondaryUpdate(rdpConnectionGraphics& connection);

    // One secondary order after its control flags byte: the header, the
    // order of its type within orderLength + 13 bytes counted from the
    // control flags byte, then the stream at the order's end. False when
    // the order is short or its reader refuses it.
    bool update_recv_secondary_order(wStreamView* s, uint8_t controlFlags);

    // Readers of one order's body (the bytes after its header).
    bool update_read_cache_bitmap_order(wStreamView* s, bool compressed, uint16_t extraFlags);
    bool update_read_cache_bitmap_v2_order(wStreamView* s, bool compressed, uint16_t extraFlags);
    bool update_read_cache_bitmap_v3_order(wStreamView* s, uint16_t extraFlags);
    bool update_read_cache_color_table_order(wStreamView* s, uint16_t extraFlags);
    bool update_read_cache_brush_order(wStreamView* s, uint16_t extraFlags);
    bool update_read_cache_glyph_order(wStreamView* s, uint16_t extraFlags);
    bool update_read_cache_glyph_v2_order(wStreamView* s, uint16_t extraFlags);

    // The cache operations, on the records just read.
    void CacheBitmap();
    void CacheBitmapV2();
    void CacheBitmapV3();
    void CacheColorTable();
    // Hands the brush to the drawing surface, which makes its brush object
    // and stores it in the connection's brush cache.
    void CacheBrush();
    // Puts every glyph of the order into the glyph cache of its id.
    void CacheGlyph();

    void update_set_glyph_v2_support(bool v2) { m_glyphV2 = v2; }
    bool glyphV2() const { return m_glyphV2; }

    const CACHE_BITMAP_ORDER& cacheBitmap() const { return m_cacheBitmap; }
    const CACHE_BITMAP_V2_ORDER& cacheBitmapV2() const { return m_cacheBitmapV2; }
    const CACHE_BITMAP_V3_ORDER& cacheBitmapV3() const { return m_cacheBitmapV3; }
    const CACHE_COLOR_TABLE_ORDER& cacheColorTable() const { return m_colorTable; }
    const CACHE_BRUSH_ORDER& cacheBrush() const { return m_cacheBrush; }
    const CACHE_GLYPH_ORDER& cacheGlyph() const { return m_cacheGlyph; }

private:
    rdpConnectionGraphics& m_connection;
    rdpContext& m_context;
    const std::weak_ptr<IRdpGdi> m_surface;
    bool m_glyphV2 = false;
    CACHE_BITMAP_ORDER m_cacheBitmap;
    CACHE_BITMAP_V2_ORDER m_cacheBitmapV2;
    CACHE_BITMAP_V3_ORDER m_cacheBitmapV3;
    CACHE_COLOR_TABLE_ORDER m_colorTable;
    CACHE_BRUSH_ORDER m_cacheBrush;
    CACHE_GLYPH_ORDER m_cacheGlyph;
};
