// The shapes and pointer operations of the drawing surface, in their least
// form: opaque rectangles paint and are forwarded; lines, polylines,
// polygons, ellipses and pointer shapes paint and send nothing yet.

#include "display/surface/DisplaySession.h"
#include "display/surface/OrderHelpers.h"
#include "display/surface/RdpGdi.h"
#include "gateway/session/RdpApi.h"

using namespace orderhelpers;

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

void RdpGdi::ui_multi_opaque_rect(const MULTI_OPAQUE_RECT_ORDER&) {}
void RdpGdi::ui_lineto(const LINE_TO_ORDER&) {}
void RdpGdi::ui_polyline(const POLYLINE_ORDER&) {}
void RdpGdi::ui_polygon_sc(const POLYGON_SC_ORDER&) {}
void RdpGdi::ui_polygon_cb(const POLYGON_CB_ORDER&) {}
void RdpGdi::ui_ellipse_sc(const ELLIPSE_SC_ORDER&) {}
void RdpGdi::ui_ellipse_cb(const ELLIPSE_CB_ORDER&) {}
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
