#pragma once

// The primary drawing orders of one connection (MS-RDPEGDI 2.2.2.2.1.1):
// each order carries only the fields that changed since the last order of
// its type, so one record per type is kept for the whole connection with
// the last order type, the bounds and the coordinate mode. After a
// successful read the order goes to the drawing surface (fills, blits,
// lines, shapes, glyph runs from the glyph cache), to the bitmap cache
// (memory blits) or nowhere (the multi blits and nine-grid orders, which
// draw nothing here).

#include "graphics/OrderRecords.h"

#include <cstdint>
#include <memory>

class PaintBudget;
class IRdpGdi;
class ReadFault;
class rdpConnectionGraphics;
class rdpContext;
struct wStreamView;

// A bounds rectangle, inclusive (MS-RDPEGDI 2.2.2.2.1.1.1.1).
struct RECT_LTRB {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Primary order types (MS-RDPEGDI 2.2.2.2.1.1.2: orderType).
enum : uint32_t {
    TS_ENC_DSTBLT_ORDER = 0x00,
    TS_ENC_PATBLT_ORDER = 0x01,
    TS_ENC_SCRBLT_ORDER = 0x02,
    TS_ENC_DRAWNINEGRID_ORDER = 0x07,
    TS_ENC_MULTI_DRAWNINEGRID_ORDER = 0x08,
    TS_ENC_LINETO_ORDER = 0x09,
    TS_ENC_OPAQUERECT_ORDER = 0x0A,
    TS_ENC_SAVEBITMAP_ORDER = 0x0B,
    TS_ENC_MEMBLT_ORDER = 0x0D,
    TS_ENC_MEM3BLT_ORDER = 0x0E,
    TS_ENC_MULTIDSTBLT_ORDER = 0x0F,
    TS_ENC_MULTIPATBLT_ORDER = 0x10,
    TS_ENC_MULTISCRBLT_ORDER = 0x11,
    TS_ENC_MULTIOPAQUERECT_ORDER = 0x12,
    TS_ENC_FAST_INDEX_ORDER = 0x13,
    TS_ENC_POLYGON_SC_ORDER = 0x14,
    TS_ENC_POLYGON_CB_ORDER = 0x15,
    TS_ENC_POLYLINE_ORDER = 0x16,
    TS_ENC_FAST_GLYPH_ORDER = 0x18,
    TS_ENC_ELLIPSE_SC_ORDER = 0x19,
    TS_ENC_ELLIPSE_CB_ORDER = 0x1A,
    TS_ENC_INDEX_ORDER = 0x1B,
};

class rdpPrimaryUpdate {
public:
    // Draws on surface, the session's drawing surface as graphics decoding
    // was handed it.
    explicit rdpPrimaryUpdate(rdpConnectionGraphics& connection);

    // One primary order after its control flags byte (MS-RDPEGDI
    // 2.2.2.2.1.1.2): the order type when it changes, the field flags, the
    // bounds, then the fields of the type. False for a short order and for
    // a type MS-RDPEGDI does not define (its length cannot be known); the
    // warning of an undefined type is detail at debug level, and its cause
    // is noted in `fault`, when the caller is handed one (ReadFault.h).
    bool update_recv_primary_order(wStreamView* s, uint8_t controlFlags, ReadFault* fault = nullptr);
    // Every record cleared, the last type a pattern blit.
    void update_reset_state();
    // The budget of the message being read, which every drawn order
    // spends (its pixels on the session image, and one step per order,
    // rectangle, point or glyph). An order past it is read, so that the
    // kept state stays as the host means it, but not drawn. Null: no
    // budget.
    void setBudget(PaintBudget* budget) { m_budget = budget; }

    // The kept state, as the last orders left it.
    uint32_t orderType() const { return m_orderType; }
    uint32_t fieldFlags() const { return m_fieldFlags; }
    const RECT_LTRB& bounds() const { return m_bounds; }
    const DSTBLT_ORDER& dstblt() const { return m_dstblt; }
    const PATBLT_ORDER& patblt() const { return m_patblt; }
    const SCRBLT_ORDER& scrblt() const { return m_scrblt; }
    const OPAQUE_RECT_ORDER& opaqueRect() const { return m_opaqueRect; }
    const DRAW_NINE_GRID_ORDER& drawNineGrid() const { return m_drawNineGrid; }
    const MULTI_DRAW_NINE_GRID_ORDER& multiDrawNineGrid() const { return m_multiDrawNineGrid; }
    const MULTI_DSTBLT_ORDER& multiDstblt() const { return m_multiDstblt; }
    const MULTI_PATBLT_ORDER& multiPatblt() const { return m_multiPatblt; }
    const MULTI_SCRBLT_ORDER& multiScrblt() const { return m_multiScrblt; }
    const MULTI_OPAQUE_RECT_ORDER& multiOpaqueRect() const { return m_multiOpaqueRect; }
    const LINE_TO_ORDER& lineTo() const { return m_lineTo; }
    const POLYLINE_ORDER& polyline() const { return m_polyline; }
    const MEMBLT_ORDER& memblt() const { return m_memblt; }
    const MEM3BLT_ORDER& mem3blt() const { return m_mem3blt; }
    const SAVE_BITMAP_ORDER& saveBitmap() const { return m_saveBitmap; }
    const GLYPH_INDEX_ORDER& glyphIndex() const { return m_glyphIndex; }
    const FAST_INDEX_ORDER& fastIndex() const { return m_fastIndex; }
    const FAST_GLYPH_ORDER& fastGlyph() const { return m_fastGlyph; }
    const POLYGON_SC_ORDER& polygonSC() const { return m_polygonSC; }
    const POLYGON_CB_ORDER& polygonCB() const { return m_polygonCB; }
    const ELLIPSE_SC_ORDER& ellipseSC() const { return m_ellipseSC; }
    const ELLIPSE_CB_ORDER& ellipseCB() const { return m_ellipseCB; }

    // Kept state set from outside, as earlier orders would have left it.
    DSTBLT_ORDER& dstbltRecord() { return m_dstblt; }
    LINE_TO_ORDER& lineToRecord() { return m_lineTo; }
    RECT_LTRB& boundsRecord() { return m_bounds; }

private:
    class Fields;

    bool read_order(wStreamView* s, uint32_t type);
    // Draws the order just read; with `paint` false only keeps the state
    // drawing it changes.
    void draw(uint32_t type, bool paint);
    // Spends what the order just read will draw; false when the message's
    // budget cannot take it.
    bool spend(uint32_t type);

    bool update_read_dstblt_order(Fields& f);
    bool update_read_patblt_order(Fields& f);
    bool update_read_scrblt_order(Fields& f);
    bool update_read_draw_nine_grid_order(Fields& f);
    bool update_read_multi_draw_nine_grid_order(Fields& f);
    bool update_read_line_to_order(Fields& f);
    bool update_read_opaque_rect_order(Fields& f);
    bool update_read_save_bitmap_order(Fields& f);
    bool update_read_memblt_order(Fields& f);
    bool update_read_mem3blt_order(Fields& f);
    bool update_read_multi_dstblt_order(Fields& f);
    bool update_read_multi_patblt_order(Fields& f);
    bool update_read_multi_scrblt_order(Fields& f);
    bool update_read_multi_opaque_rect_order(Fields& f);
    bool update_read_fast_index_order(Fields& f);
    bool update_read_polygon_sc_order(Fields& f);
    bool update_read_polygon_cb_order(Fields& f);
    bool update_read_polyline_order(Fields& f);
    bool update_read_fast_glyph_order(Fields& f);
    bool update_read_ellipse_sc_order(Fields& f);
    bool update_read_ellipse_cb_order(Fields& f);
    bool update_read_glyph_index_order(Fields& f);

    rdpConnectionGraphics& m_connection;
    rdpContext& m_context;
    const std::weak_ptr<IRdpGdi> m_surface;
    PaintBudget* m_budget = nullptr;
    uint32_t m_orderType = TS_ENC_PATBLT_ORDER;
    uint32_t m_fieldFlags = 0;
    RECT_LTRB m_bounds;
    bool m_deltaCoordinates = false;

    DSTBLT_ORDER m_dstblt;
    PATBLT_ORDER m_patblt;
    SCRBLT_ORDER m_scrblt;
    OPAQUE_RECT_ORDER m_opaqueRect;
    DRAW_NINE_GRID_ORDER m_drawNineGrid;
    MULTI_DSTBLT_ORDER m_multiDstblt;
    MULTI_PATBLT_ORDER m_multiPatblt;
    MULTI_SCRBLT_ORDER m_multiScrblt;
    MULTI_OPAQUE_RECT_ORDER m_multiOpaqueRect;
    MULTI_DRAW_NINE_GRID_ORDER m_multiDrawNineGrid;
    LINE_TO_ORDER m_lineTo;
    POLYLINE_ORDER m_polyline;
    MEMBLT_ORDER m_memblt;
    MEM3BLT_ORDER m_mem3blt;
    SAVE_BITMAP_ORDER m_saveBitmap;
    GLYPH_INDEX_ORDER m_glyphIndex;
    FAST_INDEX_ORDER m_fastIndex;
    FAST_GLYPH_ORDER m_fastGlyph;
    POLYGON_SC_ORDER m_polygonSC;
    POLYGON_CB_ORDER m_polygonCB;
    ELLIPSE_SC_ORDER m_ellipseSC;
    ELLIPSE_CB_ORDER m_ellipseCB;
};

// The signed and unsigned encodings of the order fields (MS-RDPEGDI
// 2.2.2.2.1.1.1.4, 2.2.2.2.1.2.1.2): false when a byte is missing.
bool read_order_delta_value(wStreamView* s, int32_t& value);
bool read_order_signed_value(wStreamView* s, int32_t& value);
// The absolute points of a delta list from its data and entry count; false
// when the data ends before the last entry (the points so far are kept).
bool calcDeltaListPoints(RdpDeltaList& list);
