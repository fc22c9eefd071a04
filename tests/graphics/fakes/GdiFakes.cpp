/*
 * Logs drawing calls and carries out a small part of them on a 32-bit QImage, so that a test can
 * check both the order of calls and the resulting pixels. The overrides that paint go through copy
 * or fill, which both use paintArea to cut the target down to the image and the current clip.
 * Glyphs go another way: before_glyph hands out a QPainter on the same image. The codec and glyph
 * brackets keep their open rectangles on stacks, so after calls must come in the reverse order of
 * their before calls.
 */
#include "GdiFakes.h"

#include <algorithm>
#include <cstring>

namespace gdi_fakes {

QRect orderRect(int32_t left, int32_t top, int32_t width, int32_t height)
{
    return QRect(left, top, width, height);
}

FakeGdi::FakeGdi(int width, int height, uint32_t fill) : image(width, height, QImage::Format_RGB32)
{
    // The parameter hides the method of the same name; this is QImage's own fill, which writes the
    // raw pixel value. The RGB32 format gives the four bytes a pixel that copy, fill and pixel
    // count on.
    image.fill(fill);
}

FakeGdi::~FakeGdi() = default;

std::vector<std::string> FakeGdi::names() const
{
    std::vector<std::string> out;
    for (const GdiCall& call : calls)
        out.push_back(call.name);
    return out;
}

std::vector<QRect> FakeGdi::rects(const std::string& name) const
{
    std::vector<QRect> out;
    for (const GdiCall& call : calls)
        if (call.name == name)
            out.push_back(call.rect);
    return out;
}

int FakeGdi::count(const std::string& name) const
{
    return int(std::count_if(calls.begin(), calls.end(), [&](const GdiCall& c) { return c.name == name; }));
}

uint32_t FakeGdi::pixel(int x, int y) const
{
    // There is no clipping here, unlike in pixels(), so x and y must lie inside the image.
    return reinterpret_cast<const uint32_t*>(image.constScanLine(y))[x];
}

std::vector<uint32_t> FakeGdi::pixels(const QRect& rect) const
{
    std::vector<uint32_t> out;
    // A rectangle that reaches past the image gives fewer values than its area: 4x4 at (62, 0) on
    // a 64 pixel wide image gives 2 a row, 8 in all. One wholly outside gives an empty vector.
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        // QRect::right() is the last column inside the rectangle, so the end pointer needs the +
        // 1.
        out.insert(out.end(), row + area.left(), row + area.right() + 1);
    }
    return out;
}

void FakeGdi::record(const std::string& name, const QRect& rect, std::vector<int64_t> values)
{
    calls.push_back({name, rect, std::move(values)});
}

QRect FakeGdi::paintArea(const QRect& rect) const
{
    // The result can be empty, and callers must cope with that. A null clip while clipped is set
    // leaves nothing to paint, whereas ui_reset_clip lifts the limit.
    QRect area = rect.intersected(image.rect());
    if (clipped)
        area = area.intersected(clip);
    return area;
}

void FakeGdi::copy(const QRect& rect, const QImage& source, const QPoint& from)
{
    // The row copy below counts four bytes a pixel, so an image of another depth is skipped; the
    // call stays in the log without a change to the pixels.
    if (source.isNull() || source.depth() != 32)
        return;
    // The part of rect whose source pixels exist.
    const QRect sourceArea = QRect(from, rect.size()).intersected(source.rect());
    // For rect (10, 10, 8x8), from (2, 0) and a 4x4 source, the source area is (2, 0, 2x4), which
    // moves by (8, 10) to (10, 10, 2x4) on the image.
    QRect area = paintArea(sourceArea.translated(rect.topLeft() - from));
    if (area.isEmpty())
        return;
    // Leads from an image position back to its source pixel: in the example above it is (-8, -10),
    // so column 10 reads source column 2.
    const QPoint offset = from - rect.topLeft();
    for (int y = area.top(); y <= area.bottom(); ++y)
        std::memmove(image.scanLine(y) + area.left() * 4,
                     source.constScanLine(y + offset.y()) + (area.left() + offset.x()) * 4,
                     size_t(area.width()) * 4);
}

void FakeGdi::fill(const QRect& rect, uint32_t value)
{
    // An area that misses the image or the clip comes back null, with bottom above top, so the
    // loop does not run.
    const QRect area = paintArea(rect);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        std::fill(row + area.left(), row + area.right() + 1, value);
    }
}

// The top byte is forced to FF so that painted pixels compare equal to opaque values: colour
// 0x00030201 is stored as 0xFF030201. With another raster operation the image stays as it was.
void FakeGdi::fillByRop(const QRect& rect, RasterOp rop, uint32_t color)
{
    if (rop == RASTEROP_BLACK)
        fill(rect, 0xFF000000u);
    else if (rop == RASTEROP_WHITE)
        fill(rect, 0xFFFFFFFFu);
    else if (rop == RASTEROP_COPYPEN)
        fill(rect, color | 0xFF000000u);
}

// The bracket is logged and opened even when noImage makes the answer null, so the caller owes the
// after call in that case too.
QImage* FakeGdi::before_paint_codec(const QRect& rect)
{
    record("before_paint_codec", rect);
    ++openCodecPaints;
    m_codecOpen.push_back(rect);
    return noImage ? nullptr : &image;
}

QImage* FakeGdi::screenImage()
{
    // Neither logged nor counted as a bracket, so names() shows no trace of it.
    return noImage ? nullptr : &image;
}

void FakeGdi::after_paint_codec(const QRect& rect)
{
    record("after_paint_codec", rect);
    // Nothing stops this at zero: an after call without a before call takes it to -1 and also
    // counts as a mismatch, even with an empty rectangle.
    --openCodecPaints;
    // An empty rectangle closes any bracket: the codec painted nothing.
    if (m_codecOpen.empty() || (m_codecOpen.back() != rect && !rect.isEmpty()))
        ++mismatchedBrackets;
    // The innermost entry goes even on a mismatch. Opening A then B and closing A then B, with
    // different non-empty rectangles, therefore counts two mismatches and still leaves the stack
    // empty.
    if (!m_codecOpen.empty())
        m_codecOpen.pop_back();
}

void FakeGdi::draw_image(const QRect& rect, const QImage& source)
{
    record("draw_image", rect);
    copy(rect, source, QPoint(0, 0));
}

void FakeGdi::ui_paint_bitmap(const QRect& rect, const RemoteImage& bitmap)
{
    // The values are the bitmap's own size, which may differ from rect. Nothing is scaled: copy
    // paints only the part that both cover.
    record("ui_paint_bitmap", rect, {bitmap.width(), bitmap.height()});
    copy(rect, bitmap, QPoint(0, 0));
}

QPainter* FakeGdi::before_glyph(const QRect& rect)
{
    record("before_glyph", rect);
    ++openGlyphs;
    m_glyphOpen.push_back(rect);
    if (noImage)
        return nullptr;
    // Nested brackets share one painter. It takes the clip when it is made, so a clip set while a
    // glyph is open reaches glyphs only after the last bracket has closed.
    if (!m_glyphPainter) {
        m_glyphPainter = std::make_unique<QPainter>(&image);
        m_glyphPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (clipped)
            m_glyphPainter->setClipRect(clip);
    }
    return m_glyphPainter.get();
}

void FakeGdi::after_glyph(const QRect& rect)
{
    record("after_glyph", rect);
    --openGlyphs;
    // An empty rectangle gets no exception here, unlike in after_paint_codec.
    if (m_glyphOpen.empty() || m_glyphOpen.back() != rect)
        ++mismatchedBrackets;
    if (!m_glyphOpen.empty())
        m_glyphOpen.pop_back();
    // Destroying the painter ends its work on the image, and the next before_glyph makes one with
    // the clip of that time.
    if (m_glyphOpen.empty())
        m_glyphPainter.reset();
}

void FakeGdi::ui_set_clip(const QRect& rect)
{
    record("ui_set_clip", rect);
    clipped = true;
    clip = rect;
}

void FakeGdi::ui_reset_clip()
{
    record("ui_reset_clip");
    clipped = false;
    clip = QRect();
}

void FakeGdi::ui_dstblt(const DSTBLT_ORDER& order)
{
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    record("ui_dstblt", rect, {order.rasterOp});
    fillByRop(rect, order.rasterOp, 0xFF000000u);
}

void FakeGdi::ui_patblt(const PATBLT_ORDER& order)
{
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    record("ui_patblt", rect, {order.rasterOp, order.brush.style});
    // Orders with other brush styles are in the log but leave the image alone.
    if (order.brush.style == BS_SOLID)
        fillByRop(rect, order.rasterOp, order.foreColor);
}

void FakeGdi::patblt_solid_color(RasterOp rop, const QRect& rect, const QColor& color)
{
    // rgba() is unsigned, so the logged value stays positive: QColor(1, 2, 3) gives 0xFF010203,
    // not a negative number.
    record("patblt_solid_color", rect, {rop, int64_t(color.rgba())});
    fillByRop(rect, rop, color.rgba());
}

void FakeGdi::ui_scrblt(const SCRBLT_ORDER& order)
{
    // Recording is left to the other overload, so one order makes one log entry, and a derived
    // class that overrides that overload sees orders as well.
    ui_scrblt(orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight),
              QPoint(order.nXSrc, order.nYSrc), order.rasterOp);
}

void FakeGdi::ui_scrblt(const QRect& rect, const QPoint& source, RasterOp rop)
{
    record("ui_scrblt", rect, {source.x(), source.y(), rop});
    // A copy of the image first, so that overlapping areas move correctly.
    const QImage before = image.copy();
    // Moving an area down by one row straight within the image would write row 0 over row 1 before
    // row 1 was read. Target pixels whose source lies outside the image keep their value.
    copy(rect, before, source);
}

void FakeGdi::ui_opaque_rect(const OPAQUE_RECT_ORDER& order)
{
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    record("ui_opaque_rect", rect, {int64_t(order.color)});
    fill(rect, order.color | 0xFF000000u);
}

void FakeGdi::ui_multi_opaque_rect(const MULTI_OPAQUE_RECT_ORDER& order)
{
    record("ui_multi_opaque_rect", orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight),
           {order.numRectangles});
}

void FakeGdi::ui_lineto(const LINE_TO_ORDER& order)
{
    // QRect takes both points as inside, so (0, 0) to (9, 0) is 10 wide and 1 high. The corners
    // are not sorted: a line from (9, 0) to (0, 0) has width -8.
    record("ui_lineto", QRect(QPoint(order.nXStart, order.nYStart), QPoint(order.nXEnd, order.nYEnd)),
           {order.rasterOp, int64_t(order.penColor)});
}

void FakeGdi::ui_polyline(const POLYLINE_ORDER& order)
{
    // Logged with a null rectangle, and with the number of points rather than the points, as for
    // both polygon orders.
    record("ui_polyline", QRect(), {order.points.points.size(), order.rasterOp});
}

void FakeGdi::ui_polygon_sc(const POLYGON_SC_ORDER& order)
{
    record("ui_polygon_sc", QRect(), {order.points.points.size(), order.rasterOp});
}

void FakeGdi::ui_polygon_cb(const POLYGON_CB_ORDER& order)
{
    record("ui_polygon_cb", QRect(), {order.points.points.size(), order.rasterOp});
}

void FakeGdi::ui_ellipse_sc(const ELLIPSE_SC_ORDER& order)
{
    record("ui_ellipse_sc", QRect(QPoint(order.leftRect, order.topRect), QPoint(order.rightRect, order.bottomRect)),
           {order.rasterOp});
}

void FakeGdi::ui_ellipse_cb(const ELLIPSE_CB_ORDER& order)
{
    record("ui_ellipse_cb", QRect(QPoint(order.leftRect, order.topRect), QPoint(order.rightRect, order.bottomRect)),
           {order.rasterOp});
}

void FakeGdi::ui_save_bitmap(const SAVE_BITMAP_ORDER& order)
{
    // This order gives right and bottom edges instead of a size, and both count as inside: left 2
    // and right 5 make a width of 4.
    record("ui_save_bitmap",
           QRect(QPoint(order.nLeftRect, order.nTopRect), QPoint(order.nRightRect, order.nBottomRect)),
           {order.operation, order.savedBitmapPosition});
}

void FakeGdi::ui_memblt(const MEMBLT_ORDER& order)
{
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    record("ui_memblt", rect, {order.cacheId, order.cacheIndex, order.rasterOp});
    if (!order.cachedImage)
        return;
    // The use is counted before the raster operation is looked at, so it also counts for a blit
    // that paints nothing.
    order.cachedImage->addUse();
    if (order.rasterOp == RASTEROP_COPYPEN)
        copy(rect, *order.cachedImage, QPoint(order.nXSrc, order.nYSrc));
}

void FakeGdi::ui_mem3blt(const MEM3BLT_ORDER& order)
{
    record("ui_mem3blt", orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight));
}

void FakeGdi::ui_cache_brush(const CACHE_BRUSH_ORDER& order)
{
    record("ui_cache_brush", QRect(), {order.index, order.bpp});
}

void FakeGdi::ui_create_cursor(const POINTER_NEW_UPDATE& pointer)
{
    const POINTER_COLOR_UPDATE& p = pointer.colorPtrAttr;
    // The rectangle only carries the cursor's size, and the masks are logged by length, not by
    // content.
    record("ui_create_cursor", QRect(0, 0, int(p.width), int(p.height)),
           {p.cacheIndex, p.xPos, p.yPos, pointer.xorBpp, p.lengthAndMask, p.lengthXorMask});
}

void FakeGdi::ui_set_cursor(uint16_t cacheIndex)
{
    record("ui_set_cursor", QRect(), {cacheIndex});
}

void FakeGdi::ui_set_null_cursor()
{
    record("ui_set_null_cursor");
}

void FakeGdi::ui_set_default_cursor()
{
    record("ui_set_default_cursor");
}

void FakeGdi::ui_move_pointer(int x, int y)
{
    record("ui_move_pointer", QRect(), {x, y});
}

void FakeGdi::set_in_frame(bool begin)
{
    // The bool is logged as 1 or 0, as in rfx_started and nsc_used.
    record("set_in_frame", QRect(), {begin});
}

void FakeGdi::ui_bell(uint32_t duration, uint32_t frequency)
{
    record("ui_bell", QRect(), {duration, frequency});
}

void FakeGdi::rfx_started(bool started)
{
    record("rfx_started", QRect(), {started});
}

void FakeGdi::nsc_used(bool used)
{
    record("nsc_used", QRect(), {used});
}

void FakeGdi::ui_resize_window()
{
    record("ui_resize_window");
}

} // namespace gdi_fakes
