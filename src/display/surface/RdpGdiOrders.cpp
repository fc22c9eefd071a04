// The drawing orders and pointer operations of the drawing surface, in
// their least form: enough for the paint bracket and the clip rule around
// solid fills, destination blits, opaque rectangles, bitmap updates and
// memory blits painted on the server only. Pattern and cached brushes,
// screen-to-screen copies, the browser's image cache, lines, shapes, brush
// cache entries, the desktop save and pointer shapes paint and send nothing
// yet.

#include "display/surface/DisplaySession.h"
#include "display/surface/RdpGdi.h"
#include "gateway/session/RdpApi.h"
#include "shell/Trace.h"

namespace {

// The rectangle of an order's nLeftRect, nTopRect, nWidth and nHeight
// (MS-RDPEGDI 2.2.2.2.1.1.2), in 64 bits so that no width wraps.
QRect orderRect(int32_t left, int32_t top, int32_t width, int32_t height)
{
    const int64_t right = int64_t(left) + width - 1;
    const int64_t bottom = int64_t(top) + height - 1;
    if (width < 1 || height < 1 || right > INT32_MAX || bottom > INT32_MAX)
        return QRect();
    return QRect(QPoint(left, top), QPoint(int(right), int(bottom)));
}

QColor orderColour(uint32_t argb)
{
    return QColor::fromRgb(argb | 0xFF000000u);
}

void trace(const char* operation, const QString& text)
{
    traceStream() << StartOfDebugMessage(operation) << text.toUtf8().constData() << EndOfDebugMessage();
}

} // namespace

void RdpGdi::ui_paint_bitmap(const QRect& rect, const RemoteImage& image)
{
    if (orderTrace())
        trace("ui_paint_bitmap", dbgRectXYWH(rect));
    q_imageblt(RASTEROP_COPYPEN, rect, image, QPoint(0, 0));
}

void RdpGdi::q_imageblt(RasterOp rop, const QRect& rect, const QImage& image, const QPoint& source)
{
    if (!hasScreenImage("q_imageblt"))
        return;
    // The destination under the clip and inside the screen, the source
    // area that lands there, cut to the image.
    const QRect screen = painter().screenImage().rect();
    const QRect clip = calcPaintRect(rect).intersected(screen);
    if (clip.isEmpty())
        return;
    const QRect from = QRect(source.x() + clip.left() - rect.left(), source.y() + clip.top() - rect.top(),
                             clip.width(), clip.height())
                           .intersected(image.rect());
    if (from.isEmpty())
        return;
    const QRect destination(clip.topLeft(), from.size());
    before_paint(false, destination, destination, IMAGEBLT, RDP_UNKNOWN, QPoint(0, 0));
    drawImage(destination.topLeft(), image, from, rop);
    after_paint(destination, destination, IMAGEBLT, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_dstblt(const DSTBLT_ORDER& order)
{
    if (!hasScreenImage("ui_dstblt"))
        return;
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    if (orderTrace())
        trace("ui_dstblt", dbgRectXYWH(rect) + QStringLiteral(" rop=%1").arg(int(order.rasterOp)));
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.DstBlt(order.rasterOp, rect);
    }
    // Black is the source: 0 paints black, 5 inverts, 10 keeps, 15 paints white.
    fillRect(rect, Qt::black, order.rasterOp);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_patblt(const PATBLT_ORDER& order)
{
    if (order.brush.style & CACHED_BRUSH)
        return;
    if (order.brush.style == BS_SOLID)
        patblt_solid_color(order.rasterOp, orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight),
                           orderColour(order.foreColor));
}

void RdpGdi::patblt_solid_color(RasterOp rop, const QRect& rect, const QColor& color)
{
    if (!hasScreenImage("patblt_solid_color"))
        return;
    if (orderTrace())
        trace("patblt_solid_color", dbgRectXYWH(rect) + QStringLiteral(" rop=%1 colour=%2")
                                                          .arg(int(rop))
                                                          .arg(dbgColour(color.rgba())));
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.PatBlt(rop, rect, color);
    }
    fillRect(rect, color, rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_opaque_rect(const OPAQUE_RECT_ORDER& order)
{
    if (!hasScreenImage("ui_opaque_rect"))
        return;
    // The browser is sent the part inside the screen, unlike other orders.
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight)
                           .intersected(painter().screenImage().rect());
    const QColor colour = orderColour(order.color);
    if (orderTrace())
        trace("ui_opaque_rect", dbgRectXYWH(rect) + QStringLiteral(" colour=%1").arg(dbgColour(colour.rgba())));
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.DrawRect(rect, colour);
    }
    fillRect(rect, colour, RASTEROP_COPYPEN);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_memblt(const MEMBLT_ORDER& order)
{
    if (!order.cachedImage)
        return;
    order.cachedImage->addUse();
    q_imageblt(order.rasterOp, orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight),
               *order.cachedImage, QPoint(order.nXSrc, order.nYSrc));
}

void RdpGdi::ui_scrblt(const SCRBLT_ORDER&) {}
void RdpGdi::ui_scrblt(const QRect&, const QPoint&, RasterOp) {}
void RdpGdi::ui_multi_opaque_rect(const MULTI_OPAQUE_RECT_ORDER&) {}
void RdpGdi::ui_lineto(const LINE_TO_ORDER&) {}
void RdpGdi::ui_polyline(const POLYLINE_ORDER&) {}
void RdpGdi::ui_polygon_sc(const POLYGON_SC_ORDER&) {}
void RdpGdi::ui_polygon_cb(const POLYGON_CB_ORDER&) {}
void RdpGdi::ui_ellipse_sc(const ELLIPSE_SC_ORDER&) {}
void RdpGdi::ui_ellipse_cb(const ELLIPSE_CB_ORDER&) {}
void RdpGdi::ui_save_bitmap(const SAVE_BITMAP_ORDER&) {}
void RdpGdi::ui_cache_brush(const CACHE_BRUSH_ORDER&) {}
void RdpGdi::ui_create_cursor(const POINTER_NEW_UPDATE&) {}

void RdpGdi::ui_set_cursor(uint16_t cacheIndex)
{
    if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
        api->display.SetCursor(cacheIndex);
}

void RdpGdi::ui_set_null_cursor()
{
    if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
        api->display.SetNullCursor();
}

void RdpGdi::ui_set_default_cursor()
{
    if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
        api->display.SetDefaultCursor();
}
