// The shapes of the drawing surface (opaque rectangles, lines, polylines,
// polygons and ellipses) and its pointer operations.

#include "display/surface/DisplaySession.h"
#include "display/surface/OrderHelpers.h"
#include "display/surface/RdpGdi.h"
#include "display/surface/RemoteBrush.h"
#include "gateway/session/RdpApi.h"

#include <QPolygon>
#include <QThread>

#include <cstring>

using namespace orderhelpers;

// The shape orders share one sequence: announce the area with before_paint, send the browser a
// command if it may have one, paint the same shape into the screen image, then call after_paint.
// after_paint must get the rectangle that before_paint returned, with the same command and offset,
// so the two calls have to be changed together.
void RdpGdi::ui_opaque_rect(const OPAQUE_RECT_ORDER& order)
{
    // Has to come first, because the clipping below reads the screen image's rectangle.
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
        // The link is weak: lock() keeps the object alive for the length of the call and gives
        // null once it has gone. The pixels are painted further down in either case.
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.DrawRect(rect, colour);
    }
    // The order's colour simply replaces what is there, hence the fixed copy operation where lines
    // and polygons pass on the one from their order.
    fillRect(rect, colour, RASTEROP_COPYPEN);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_multi_opaque_rect(const MULTI_OPAQUE_RECT_ORDER& order)
{
    // Accepted and not drawn.
    if (orderTrace())
        trace("ui_multi_opaque_rect",
              dbgRectXYWH(orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight))
                  + QStringLiteral(" colour=%1 %2 %3 rectangles=%4")
                        .arg(order.redOrPaletteIndex)
                        .arg(order.green)
                        .arg(order.blue)
                        .arg(order.numRectangles));
}

void RdpGdi::ui_lineto(const LINE_TO_ORDER& order)
{
    if (!hasScreenImage("ui_lineto"))
        return;
    const QPoint start(order.nXStart, order.nYStart);
    const QPoint end(order.nXEnd, order.nYEnd);
    const QColor colour = orderColour(order.penColor);
    if (orderTrace())
        trace("ui_lineto", dbgPos(start) + QLatin1Char(' ') + dbgPos(end)
                               + QStringLiteral(" rop=%1 colour=%2").arg(int(order.rasterOp)).arg(dbgColour(colour.rgba())));
    // The area announced and the pixels drawn both come from this one path, so they cannot drift
    // apart. The browser gets the two end points instead.
    QPainterPath path;
    path.moveTo(start);
    path.lineTo(end);
    const QRect paintRect = before_paint_path(path, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.DrawLine(order.rasterOp, start, end, colour);
    }
    // The pen is built from the colour alone, so Qt's default width and solid style apply.
    RdpStrokePath(path, QPen(colour), order.rasterOp);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_polyline(const POLYLINE_ORDER& order)
{
    const QVector<QPoint>& points = order.points.points;
    // An order without points ends before anything is announced, sent or painted.
    if (points.isEmpty() || !hasScreenImage("ui_polyline"))
        return;
    const QColor colour = orderColour(order.penColor);
    // Read once, so that a polyline is traced either with all its points or not at all.
    const bool tracing = orderTrace();
    if (tracing)
        trace("ui_polyline", QStringLiteral("points=%1 rop=%2 colour=%3")
                                 .arg(points.size())
                                 .arg(int(order.rasterOp))
                                 .arg(dbgColour(colour.rgba())));
    QPainterPath path;
    // Points are absolute positions and go in unchanged, with no running offset added. For (0,0),
    // (10,0), (10,10) the path is one moveTo and two lineTo, which leaves the figure open; a
    // single point yields no segment.
    for (int i = 0; i < points.size(); ++i) {
        // Without this moveTo, Qt would start the path at (0,0) and draw an extra line from the
        // screen's corner to the first point.
        if (i == 0)
            path.moveTo(points[i]);
        else
            path.lineTo(points[i]);
        if (tracing)
            trace("ui_polyline", QStringLiteral("%1 %2").arg(i == 0 ? "moveTo" : "lineTo", dbgPos(points[i])));
    }
    const QRect paintRect = before_paint_path(path, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.DrawPolyline(order.rasterOp, points, colour);
    }
    RdpStrokePath(path, QPen(colour), order.rasterOp);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_polygon_sc(const POLYGON_SC_ORDER& order)
{
    const QVector<QPoint>& points = order.points.points;
    if (points.isEmpty() || !hasScreenImage("ui_polygon_sc"))
        return;
    const QColor colour = orderColour(order.brushColor);
    if (orderTrace())
        trace("ui_polygon_sc", QStringLiteral("points=%1 rop=%2 colour=%3")
                                   .arg(points.size())
                                   .arg(int(order.rasterOp))
                                   .arg(dbgColour(colour.rgba())));
    QPainterPath path;
    // An area enclosed an even number of times stays unpainted: a five-pointed star drawn in one
    // stroke keeps an empty pentagon in its middle.
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(QPolygonF(QPolygon(points)));
    // addPolygon leaves the figure open; this adds the edge from the last point back to the first.
    path.closeSubpath();
    // The browser is sent no command: it receives the pixels.
    const QRect paintRect = before_paint_path(path, RDP_UNKNOWN, QPoint(0, 0));
    RdpFillPath(path, QBrush(colour), order.rasterOp);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_polygon_cb(const POLYGON_CB_ORDER&)
{
    // Accepted and not drawn.
    if (orderTrace())
        trace("ui_polygon_cb", QString());
}

void RdpGdi::ui_ellipse_sc(const ELLIPSE_SC_ORDER& order)
{
    // A QRect made from two corners includes both: left 10 and right 19 give a width of 10.
    // Corners in the wrong order give an empty rectangle, which the two ellipse functions below
    // drop.
    const QRect rect(QPoint(order.leftRect, order.topRect), QPoint(order.rightRect, order.bottomRect));
    const QColor colour = orderColour(order.color);
    // Any non-zero fill mode fills the ellipse and zero draws its outline. The screen check, the
    // browser command and the painting are left to the function chosen.
    if (order.fillMode != 0)
        ui_fill_ellipse(order.rasterOp, rect, colour);
    else
        ui_draw_ellipse(order.rasterOp, rect, colour);
}

void RdpGdi::ui_ellipse_cb(const ELLIPSE_CB_ORDER& order)
{
    const QRect rect(QPoint(order.leftRect, order.topRect), QPoint(order.rightRect, order.bottomRect));
    const QColor foreground = orderColour(order.foreColor);
    // An outline needs one colour, so the brush pattern and the background colour are read for a
    // filled ellipse only.
    if (order.fillMode == 0) {
        ui_draw_ellipse(order.rasterOp, rect, foreground);
        return;
    }
    uint8_t bytes[8];
    // The pattern comes from data when that pointer is set, otherwise from p8x8; either must offer
    // eight readable bytes. The copy also gives the bytes the fixed array type that the two-colour
    // ui_fill_ellipse takes by reference.
    std::memcpy(bytes, order.brush.data ? order.brush.data : order.brush.p8x8, 8);
    ui_fill_ellipse(order.rasterOp, rect, bytes, foreground, orderColour(order.backColor));
}

namespace {

// The ellipse inscribed from the rectangle's left and top to its right and
// bottom edge.
QPainterPath ellipsePath(const QRect& rect)
{
    QPainterPath path;
    // QRect counts both edge pixels while QRectF measures a distance, so one is taken off each
    // side: left 10 and right 19 have width 10, and 10 + 9 ends at 19 again.
    path.addEllipse(QRectF(rect.left(), rect.top(), rect.width() - 1, rect.height() - 1));
    return path;
}

} // namespace

void RdpGdi::ui_draw_ellipse(RasterOp rop, const QRect& rect, const QColor& colour)
{
    // An empty rectangle ends here, before the browser could be sent an ellipse that is not
    // painted on this side.
    if (!hasScreenImage("ui_draw_ellipse") || rect.isEmpty())
        return;
    if (orderTrace())
        trace("ui_draw_ellipse", dbgRectLTRB(rect) + QStringLiteral(" rop=%1 colour=%2")
                                                       .arg(int(rop))
                                                       .arg(dbgColour(colour.rgba())));
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.DrawEllipse(rop, rect, colour);
    }
    // The path is built from the same rectangle that the browser was sent, and the filled variants
    // use the same helper, so an outline and a fill of equal bounds share their geometry.
    RdpStrokePath(ellipsePath(rect), QPen(colour), rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

// The single-colour fill; the overload below takes a pattern and two colours. They differ in the
// command sent and the brush used, so a change to the sequence of steps belongs in both.
void RdpGdi::ui_fill_ellipse(RasterOp rop, const QRect& rect, const QColor& colour)
{
    if (!hasScreenImage("ui_fill_ellipse") || rect.isEmpty())
        return;
    if (orderTrace())
        trace("ui_fill_ellipse", dbgRectLTRB(rect) + QStringLiteral(" rop=%1 colour=%2")
                                                       .arg(int(rop))
                                                       .arg(dbgColour(colour.rgba())));
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.FillEllipse(rop, rect, colour);
    }
    RdpFillPath(ellipsePath(rect), QBrush(colour), rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_fill_ellipse(RasterOp rop, const QRect& rect, const uint8_t (&bytes)[8], const QColor& foreground,
                             const QColor& background)
{
    if (!hasScreenImage("ui_fill_ellipse") || rect.isEmpty())
        return;
    if (orderTrace())
        trace("ui_fill_ellipse", dbgRectLTRB(rect) + QStringLiteral(" rop=%1 colours=%2 %3")
                                                       .arg(int(rop))
                                                       .arg(dbgColour(foreground.rgba()))
                                                       .arg(dbgColour(background.rgba())));
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        // The browser gets the raw pattern bytes and both colours, whereas painting here needs
        // them turned into an image first.
        if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
            api->display.FillEllipse(rop, rect, bytes, foreground, background);
    }
    // A QBrush made from an image repeats it over the filled area, so the small pattern covers an
    // ellipse of any size.
    const RemoteBrushBitmap brush(bytes, foreground, background);
    RdpFillPath(ellipsePath(rect), QBrush(brush.convertToFormat(QImage::Format_RGB32)), rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}
// ---------------------------------------------------------------------------
// Pointer shapes

template <typename Call>
void RdpGdi::onOwnThread(const char* operation, Call&& call)
{
    QThread* own = thread();
    // Already on the right thread, so the call is made directly: a blocking queued call to one's
    // own thread would wait for itself for ever.
    if (own == QThread::currentThread()) {
        call();
        return;
    }
    // A blocking call to a thread whose loop has ended would never return.
    if (!own || !own->isRunning()) {
        qWarning("%s: the connection thread has stopped; the pointer call is dropped", operation);
        return;
    }
    // Waits until the call has finished over there. Callers rely on this when their lambda holds a
    // reference to an argument, so a plain queued connection would leave such references dangling.
    QMetaObject::invokeMethod(this, std::forward<Call>(call), Qt::BlockingQueuedConnection);
}

void RdpGdi::ui_has_xor_cursor()
{
    m_cursor->setXorCursorMode(true);
}

void RdpGdi::ui_create_cursor(const POINTER_NEW_UPDATE& pointer)
{
    // The update is captured by reference, which works because onOwnThread does not return before
    // the call has run or been dropped. The result of create_cursor is not passed on.
    onOwnThread("ui_create_cursor", [this, &pointer] { create_cursor(pointer); });
}

bool RdpGdi::create_cursor(const POINTER_NEW_UPDATE& pointer)
{
    const POINTER_COLOR_UPDATE& p = pointer.colorPtrAttr;
    RdpCursor::Shape shape;
    // Narrowed to the 16 bits that ui_set_cursor also uses to name a shape.
    shape.index = uint16_t(p.cacheIndex);
    shape.hotX = p.xPos;
    shape.hotY = p.yPos;
    // Sides beyond an int are beyond the limit too.
    shape.width = p.width > uint32_t(RdpCursor::kMaxSide) ? RdpCursor::kMaxSide + 1 : int(p.width);
    // An oversized side becomes one more than the limit instead of being cut down to it, so it can
    // still be recognised as too large. Converted directly, 4294967295 would typically turn into
    // -1.
    shape.height = p.height > uint32_t(RdpCursor::kMaxSide) ? RdpCursor::kMaxSide + 1 : int(p.height);
    shape.andMask = p.andMaskData;
    shape.andLength = p.lengthAndMask;
    shape.xorMask = p.xorMaskData;
    shape.xorLength = p.lengthXorMask;
    // Depths above 32 become 0 before the conversion to int, so a huge value cannot arrive as a
    // negative one; 24 stays 24.
    shape.depth = pointer.xorBpp > 32 ? 0 : int(pointer.xorBpp);
    return m_cursor->_ui_create_cursor(shape);
}

void RdpGdi::ui_set_cursor(uint16_t cacheIndex)
{
    onOwnThread("ui_set_cursor", [this, cacheIndex] { set_cursor(cacheIndex); });
}

void RdpGdi::set_cursor(int index)
{
    // Pointer commands do not ask displayCommandsAllowed(), unlike the shapes above. If the link
    // has gone, the call does nothing.
    if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
        api->display.SetCursor(uint16_t(index));
}

void RdpGdi::ui_set_null_cursor()
{
    // Routed like the others: it reaches the browser session's output
    // buffers, which belong to the connection thread.
    onOwnThread("ui_set_null_cursor", [this] { set_null_cursor(); });
}

void RdpGdi::set_null_cursor()
{
    if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
        api->display.SetNullCursor();
}

void RdpGdi::ui_set_default_cursor()
{
    // Takes the same route as the null pointer, since this call also ends in the browser session's
    // display.
    onOwnThread("ui_set_default_cursor", [this] { set_default_cursor(); });
}

void RdpGdi::set_default_cursor()
{
    if (std::shared_ptr<RdpApi> api = rdpApiLink().lock())
        api->display.SetDefaultCursor();
}
