#pragma once

// The drawing surface as graphics decoding calls it: every paint, clip,
// cursor and notice that the update dispatcher, the drawing orders, the
// caches, the surface codecs and the graphics pipeline hand to the
// session's screen image. Graphics decoding declares it; the display
// layer's drawing surface (RdpGdi) implements it, and the session hands it
// to graphics decoding, weakly, when it wires its connections (the
// session's graphics factory; its update dispatcher, pointer updates and
// per-connection graphics state hold the reference). Every caller locks the
// weak reference for one call or one bracket and does nothing when the
// surface is gone.
//
// Rules the callers keep:
// * everything runs on the session's connection thread, in the order the
//   host sent it;
// * rectangles are QRect with inclusive right and bottom, in session image
//   coordinates; they may reach outside the image (the surface clips);
// * every before_paint_codec is closed by one after_paint_codec for the
//   same rectangle (or for an empty one when the codec wrote nothing: a
//   bitmap refused before any of it was decoded), every before_glyph by
//   one after_glyph; a codec writes
//   only inside the image it was handed and only inside the announced
//   rectangle (clipped to the image);
// * a bounded drawing order is wrapped in ui_set_clip (its bounds) and
//   ui_reset_clip;
// * order records and images are read during the call only, except the
//   bookkeeping of MEMBLT_ORDER::cachedImage, which the surface updates.

#include "graphics/RemoteImage.h"
#include "graphics/OrderRecords.h"
#include "graphics/PointerRecords.h"

#include <QColor>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <memory>

class QImage;
class QPainter;
class rdpConnectionGraphics;

// The brush objects of the drawing surface. The surface makes them from
// cache brush orders and stores them in the connection's brush cache
// through std::shared_ptr (their deleter travels with the pointer, so the
// cache frees them whether or not the surface still exists); the pattern
// blits read them back from there. Graphics decoding never looks inside.
class RemoteBrushBitmap;
template <int W, int H>
class RemoteBrush_t;

class IRdpGdi {
public:
    virtual ~IRdpGdi() = default;

    // ---- codec paints (bitmap codecs, surface commands, the pipeline)
    // Announces a paint of rect and answers the session image (32 bits a
    // pixel, 0xAARRGGBB, rows contiguous) to write into; null while there is
    // none (the caller writes nothing but still closes the bracket).
    virtual QImage* before_paint_codec(const QRect& rect) = 0;
    // Reports rect as painted by an image; an empty rect reports nothing.
    virtual void after_paint_codec(const QRect& rect) = 0;
    // The session image to read from, announcing nothing (the graphics
    // pipeline copies its pixels into cache entries); null while there is
    // none. Writes go through the paint operations only.
    virtual QImage* screenImage() = 0;
    // Paints image at rect's top-left over rect's size, under the current
    // clip, within the session image. Inside a codec bracket only (it
    // reports nothing itself).
    virtual void draw_image(const QRect& rect, const QImage& image) = 0;
    // Paints a decoded bitmap (copy) with its top-left at rect's top-left,
    // over rect's size (the image may be larger than rect; the surface
    // clips), announced before and reported after.
    virtual void ui_paint_bitmap(const QRect& rect, const RemoteImage& image) = 0;

    // ---- glyph runs
    // Announces a text paint over rect and answers the painter of the
    // session image to draw the run with (null while there is no image);
    // closed by after_glyph for the same rect.
    virtual QPainter* before_glyph(const QRect& rect) = 0;
    virtual void after_glyph(const QRect& rect) = 0;

    // ---- clipping
    // Restricts all following painting to rect; ui_reset_clip lifts it.
    virtual void ui_set_clip(const QRect& rect) = 0;
    virtual void ui_reset_clip() = 0;

    // ---- drawing orders (records: graphics/OrderRecords.h)
    virtual void ui_dstblt(const DSTBLT_ORDER& order) = 0;
    // Pattern fill by brush kind: solid, hatch, pattern, cached one-bit or
    // cached colour brush (from the connection's brush cache).
    virtual void ui_patblt(const PATBLT_ORDER& order) = 0;
    // The rectangle filled with colour under the raster operation; also the
    // graphics pipeline's solid fill, once per fill rectangle.
    virtual void patblt_solid_color(RasterOp rop, const QRect& rect, const QColor& color) = 0;
    virtual void ui_scrblt(const SCRBLT_ORDER& order) = 0;
    // The area at source copied to rect within the session image; also the
    // graphics pipeline's surface-to-surface copy, once per destination.
    virtual void ui_scrblt(const QRect& rect, const QPoint& source, RasterOp rop) = 0;
    virtual void ui_opaque_rect(const OPAQUE_RECT_ORDER& order) = 0;
    // Traced, nothing painted.
    virtual void ui_multi_opaque_rect(const MULTI_OPAQUE_RECT_ORDER& order) = 0;
    virtual void ui_lineto(const LINE_TO_ORDER& order) = 0;
    virtual void ui_polyline(const POLYLINE_ORDER& order) = 0;
    virtual void ui_polygon_sc(const POLYGON_SC_ORDER& order) = 0;
    // Traced, nothing painted.
    virtual void ui_polygon_cb(const POLYGON_CB_ORDER& order) = 0;
    virtual void ui_ellipse_sc(const ELLIPSE_SC_ORDER& order) = 0;
    virtual void ui_ellipse_cb(const ELLIPSE_CB_ORDER& order) = 0;
    virtual void ui_save_bitmap(const SAVE_BITMAP_ORDER& order) = 0;
    // A memory blit of order.cachedImage (never null here) at the order's
    // source point into its rectangle. The surface adds 1 to the image's use
    // count and, when it mirrors the image into the browser's image cache
    // under (cacheId, cacheIndex), sets its sent flag and quality.
    virtual void ui_memblt(const MEMBLT_ORDER& order) = 0;
    // Does nothing.
    virtual void ui_mem3blt(const MEM3BLT_ORDER& order) = 0;
    // Turns the order's brush into a brush object and stores it in the
    // connection's brush cache under the order's index.
    virtual void ui_cache_brush(const CACHE_BRUSH_ORDER& order) = 0;

    // ---- pointer (records: graphics/PointerRecords.h)
    // Builds the pointer shape and gives it to the browser under the
    // record's cache index.
    virtual void ui_create_cursor(const POINTER_NEW_UPDATE& pointer) = 0;
    // Shows the shape cached under cacheIndex.
    virtual void ui_set_cursor(uint16_t cacheIndex) = 0;
    virtual void ui_set_null_cursor() = 0;
    virtual void ui_set_default_cursor() = 0;
    virtual void ui_move_pointer(int x, int y) = 0;

    // ---- notices
    // Begin (true) or end (false) of a host frame.
    virtual void set_in_frame(bool begin) = 0;
    // The play sound PDU (does nothing).
    virtual void ui_bell(uint32_t duration, uint32_t frequency) = 0;
    // Whether RemoteFX / NSCodec is in use (true: the browser is told).
    virtual void rfx_started(bool started) = 0;
    virtual void nsc_used(bool used) = 0;
    // The host changed the desktop size (the display record already holds
    // the new one): the surface and the browser follow it.
    virtual void ui_resize_window() = 0;
    // Graphics decoding made the state of a new connection of the session
    // (its caches and colour converter, ConnectionGraphics.h): the surface
    // finds that connection's brush cache and palette there, held weakly.
    virtual void connection_graphics(std::weak_ptr<rdpConnectionGraphics> connection) = 0;
};
