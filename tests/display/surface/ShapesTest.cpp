// The shapes of the drawing surface: opaque rectangles, lines, polylines,
// polygons and ellipses, what each forwards to the browser and that the
// model browser draws from it the server's picture; the two orders that are
// accepted and not drawn.

#include "DisplayFakes.h"

using namespace displaytest;

namespace {

// The first point becomes the start and also stays in the list, while numDeltaEntries counts only
// the points after it: four points give 3, a single point gives 0. With no points the list keeps
// its defaults, because size() - 1 would turn into 4294967295 as an unsigned count.
RdpDeltaList pointList(const QVector<QPoint>& points)
{
    RdpDeltaList list;
    list.points = points;
    if (!points.isEmpty()) {
        list.xStart = points[0].x();
        list.yStart = points[0].y();
        list.numDeltaEntries = uint32_t(points.size() - 1);
    }
    return list;
}

using Shapes = SurfaceFixture;

} // namespace

// Runs every shape once per raster operation, then replays the sent frame in the model browser and
// compares its picture with the server's. The command counts are checked as well, so a shape
// missing from both pictures cannot pass unnoticed.
TEST_F(Shapes, TheBrowserDrawsTheForwardedShapesAsTheServerDoes)
{
    start();
    const RasterOp rops[] = {RASTEROP_COPYPEN, RASTEROP_XORPEN, RASTEROP_NOT, RasterOp(9), RasterOp(3)};
    int i = 0;
    for (RasterOp rop : rops) {
        // Each pass gets its own column, at x = 10, 55, 100, 145 and 190. No shape is wider than
        // 40, so columns stay 5 pixels apart and the last one ends at 230, inside the screen.
        const int x = 10 + 45 * i++;
        OPAQUE_RECT_ORDER rect;
        rect.nLeftRect = x;
        rect.nTopRect = 5;
        rect.nWidth = 40;
        rect.nHeight = 180;
        rect.color = 0x00208040u;
        // The rectangle goes first because it lays a coloured ground under the column; raster
        // operations that combine with the existing pixels then have more than black to work on.
        surface->ui_opaque_rect(rect);

        LINE_TO_ORDER line;
        line.nXStart = x;
        line.nYStart = 10;
        line.nXEnd = x + 37;
        line.nYEnd = 31;
        line.penColor = 0x00F0E0D0u;
        line.rasterOp = rop;
        surface->ui_lineto(line);

        POLYLINE_ORDER polyline;
        polyline.points = pointList({QPoint(x, 40), QPoint(x + 30, 45), QPoint(x + 5, 70), QPoint(x + 35, 60)});
        polyline.penColor = 0x0011AAEEu;
        polyline.rasterOp = rop;
        surface->ui_polyline(polyline);

        ELLIPSE_SC_ORDER outline;
        outline.leftRect = x;
        outline.topRect = 80;
        outline.rightRect = x + 33;
        outline.bottomRect = 101;
        outline.color = 0x00FF00FFu;
        outline.rasterOp = rop;
        surface->ui_ellipse_sc(outline);
        ELLIPSE_SC_ORDER filled = outline;
        filled.topRect = 110;
        filled.bottomRect = 135;
        filled.fillMode = 1;
        surface->ui_ellipse_sc(filled);

        ELLIPSE_CB_ORDER patterned;
        patterned.leftRect = x;
        patterned.topRect = 140;
        patterned.rightRect = x + 36;
        patterned.bottomRect = 175;
        patterned.fillMode = 1;
        patterned.foreColor = 0x00FFFF00u;
        patterned.backColor = 0x000000FFu;
        const uint8_t bytes[8] = {0xAA, 0x55, 0xF0, 0x0F, 0xCC, 0x33, 0x81, 0x18};
        std::memcpy(patterned.brush.p8x8, bytes, 8);
        // data points into this order's own p8x8, so a copy of the order would still refer to the
        // bytes of the original.
        patterned.brush.data = patterned.brush.p8x8;
        patterned.rasterOp = rop;
        surface->ui_ellipse_cb(patterned);
    }
    sendFrame();
    const QStringList names = displayOnly(deliver());
    // One command of each kind per raster operation, hence 5; the number must follow the length of
    // rops.
    for (const char* name : {"D/DR", "D/DL", "D/DP", "D/DE", "D/FE", "D/FECB"})
        EXPECT_EQ(names.count(QLatin1String(name)), 5) << name;
    EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
    const QString difference = firstDifference(browser.screen(), screen());
    EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
}

TEST_F(Shapes, EachOrderSendsItsOwnCommandOrNone)
{
    start();
    // An opaque rectangle partly outside the screen: the part inside.
    OPAQUE_RECT_ORDER rect;
    rect.nLeftRect = 240;
    rect.nTopRect = 180;
    rect.nWidth = 40;
    rect.nHeight = 40;
    rect.color = 0x00123456u;
    surface->ui_opaque_rect(rect);
    // The colour 0x123456 is 1193046 in decimal. The screen is 256 x 192, so from (240,180) only
    // 16 x 12 of the 40 x 40 remain.
    EXPECT_TRUE(session->frameBuffer().contains("\"DR\",[1193046,240,180,16,12]")) << session->frameBuffer().constData();

    // One point: the command with it, no pixel.
    const QImage before = screen().copy();
    POLYLINE_ORDER single;
    single.points = pointList({QPoint(30, 30)});
    single.penColor = 0x00FFFFFFu;
    surface->ui_polyline(single);
    EXPECT_TRUE(session->frameBuffer().contains("\"DP\",[[[30,30]],16777215,12]")) << session->frameBuffer().constData();
    EXPECT_TRUE(firstDifference(screen(), before).isEmpty());

    // A polygon paints and sends nothing.
    POLYGON_SC_ORDER polygon;
    polygon.points = pointList({QPoint(50, 50), QPoint(90, 50), QPoint(70, 90)});
    polygon.brushColor = 0x00FF8000u;
    surface->ui_polygon_sc(polygon);
    // At y = 60 the triangle spans about x = 55 to 85, so (70,60) is inside. (52,88) lies within
    // the bounding box but left of the slanted edge, and must stay black.
    EXPECT_EQ(screen().pixel(70, 60), 0xFFFF8000u);
    EXPECT_EQ(screen().pixel(52, 88), 0xFF000000u);

    sendFrame();
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/DR", "D/DP"}));
}

TEST_F(Shapes, AcceptedOrdersThatDrawNothingTellNobody)
{
    start();
    // A deep copy, so later painting on the screen cannot change the picture it is compared with.
    const QImage before = screen().copy();
    MULTI_OPAQUE_RECT_ORDER multi;
    multi.nLeftRect = 0;
    multi.nTopRect = 0;
    multi.nWidth = 50;
    multi.nHeight = 50;
    multi.numRectangles = 2;
    surface->ui_multi_opaque_rect(multi);
    POLYGON_CB_ORDER brushed;
    brushed.points = pointList({QPoint(1, 1), QPoint(40, 1), QPoint(20, 40)});
    surface->ui_polygon_cb(brushed);
    // Nor do shapes without points or with a flipped rectangle.
    surface->ui_polyline(POLYLINE_ORDER());
    surface->ui_polygon_sc(POLYGON_SC_ORDER());
    ELLIPSE_SC_ORDER flipped;
    flipped.leftRect = 50;
    flipped.rightRect = 10;
    flipped.bottomRect = 20;
    surface->ui_ellipse_sc(flipped);
    EXPECT_TRUE(detector()->calls.isEmpty()) << detector()->calls.join('\n').toStdString();
    EXPECT_TRUE(firstDifference(screen(), before).isEmpty());
    EXPECT_TRUE(session->frameBuffer().isEmpty()) << session->frameBuffer().constData();
}
