// The drawing surface: its screen image, the raster operations, the paint
// bracket and the client clip rule, codec and glyph hooks, the image output,
// the codec and frame notices and the installation of frame detectors,
// through a real browser session with a recording socket.

#include "DisplayFakes.h"
#include "ShellFakes.h"

#include <QRegularExpression>
#include <QThread>

#include <cstdlib>

using namespace displaytest;
using model_browser::applyRop;

namespace {

// An order carries an origin and a size rather than two corners. The size comes from width() and
// height(), which count both edges: QRect(4, 4, 8, 8) ends at pixel 11 and still gives 8 by 8.
DSTBLT_ORDER dstblt(const QRect& rect, RasterOp rop)
{
    DSTBLT_ORDER order;
    order.nLeftRect = rect.left();
    order.nTopRect = rect.top();
    order.nWidth = rect.width();
    order.nHeight = rect.height();
    order.rasterOp = rop;
    return order;
}

// The expected line is built by the recording detector's own describe(), so a change of its text
// format cannot break the comparisons. The defaults fit plain fills, which name neither an image
// type nor a command; image paints pass IMAGEBLT.
QString before(const QRect& r, RdpImageType type = IMAGE_NONE, RdpCommand command = RDP_UNKNOWN)
{
    return RecordingDetector::describe("before", r, r, type, command, QPoint());
}

QString after(const QRect& r, RdpImageType type = IMAGE_NONE, RdpCommand command = RDP_UNKNOWN)
{
    return RecordingDetector::describe("after", r, r, type, command, QPoint());
}

} // namespace

// ---------------------------------------------------------------------------
// The screen image

TEST(ScreenImage, SameSizeKeepsThePixelsANewSizeIsBlackAlignedAndReusesItsBuffer)
{
    RdpPainter painter;
    EXPECT_TRUE(painter.screenImage().isNull());
    ASSERT_EQ(painter.createScreenImage(QSize(100, 50)), ScreenImageResult::Resized);
    const QImage& screen = painter.screenImage();
    EXPECT_EQ(screen.format(), QImage::Format_RGB32);
    // 100 pixels of 4 bytes make 400, so no padding sits between rows. The raster tests copy a
    // whole screen with a single memcpy and depend on this layout.
    EXPECT_EQ(screen.bytesPerLine(), 400) << "rows are contiguous";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(screen.constBits()) % 16, 0u);
    EXPECT_TRUE(painter.isActive());
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(screen.pixel(x, y), 0xFF000000u);
    // The save image of the desktop save order starts black too: a restore
    // of an area never saved must not show heap memory.
    ASSERT_EQ(painter.desktopSaveImage().size(), QSize(480, 480));
    // The steps of 7 and 5 sample 69 rows by 96 columns, 6624 pixels instead of 230400, and still
    // reach every part of the image.
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 480; x += 5)
            ASSERT_EQ(painter.desktopSaveImage().pixel(x, y), 0xFF000000u);

    // One coloured pixel serves as the marker for the next steps: it has to survive a call with
    // the same size and be gone after a call with a new one.
    painter.fillRect(QRect(3, 4, 1, 1), QColor(0x12, 0x34, 0x56));
    // Address and capacity are noted before any further call, because the reuse of the buffer
    // shows only by comparing them afterwards.
    const uchar* first = screen.constBits();
    const size_t capacity = painter.bufferCapacity();
    EXPECT_EQ(painter.createScreenImage(QSize(100, 50)), ScreenImageResult::Kept);
    EXPECT_EQ(painter.screenImage().pixel(3, 4), 0xFF123456u) << "the same size keeps the pixels";
    EXPECT_TRUE(painter.isActive());

    EXPECT_EQ(painter.createScreenImage(QSize(33, 7)), ScreenImageResult::Resized);
    EXPECT_EQ(painter.screenImage().constBits(), first) << "a smaller screen reuses the buffer";
    EXPECT_EQ(painter.bufferCapacity(), capacity);
    // The row length follows the new width, 33 * 4 = 132, and not the 400 bytes of the earlier
    // screen, although the memory is the same.
    EXPECT_EQ(painter.screenImage().bytesPerLine(), 132);
    // Pixel (3, 4) lies inside the 33x7 screen too, so the marker could show through if the reused
    // buffer were not blackened again.
    EXPECT_EQ(painter.screenImage().pixel(3, 4), 0xFF000000u);

    EXPECT_EQ(painter.createScreenImage(QSize(300, 200)), ScreenImageResult::Resized);
    // 300 * 200 * 4 = 240000 bytes cannot fit where 100 * 50 * 4 = 20000 did, so the buffer has to
    // grow. Alignment and black start are checked again because the memory may be new.
    EXPECT_GT(painter.bufferCapacity(), capacity);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(painter.screenImage().constBits()) % 16, 0u);
    EXPECT_EQ(painter.screenImage().pixel(299, 199), 0xFF000000u);
}

TEST(ScreenImage, SizesBeyondTheLimitKeepTheOldImageAndPainter)
{
    RdpPainter painter;
    ASSERT_EQ(painter.createScreenImage(QSize(64, 48)), ScreenImageResult::Resized);
    painter.fillRect(QRect(1, 1, 1, 1), QColor(Qt::white));
    // Each dimension is tried one past the limit of 8192 on its own, then zero on its own. The
    // INT_MAX pair has a product that overflows an int, so a check on the area alone would not be
    // enough.
    const QSize refused[] = {QSize(8193, 16), QSize(16, 8193), QSize(0, 10), QSize(10, 0), QSize(-1, -1),
                             QSize(INT_MAX, INT_MAX)};
    for (const QSize& size : refused) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        // The capture is made anew for each size, so every refusal has to write its own line; one
        // line from the first size would not satisfy the rest.
        LogCapture log;
        EXPECT_EQ(painter.createScreenImage(size), ScreenImageResult::Failed);
        EXPECT_TRUE(log.contains(QStringLiteral("refused")));
        EXPECT_EQ(painter.screenImage().size(), QSize(64, 48));
        // White differs from the black a new image starts with, so this pixel tells an image left
        // alone from one made again at the old size.
        EXPECT_EQ(painter.screenImage().pixel(1, 1), 0xFFFFFFFFu);
        EXPECT_TRUE(painter.isActive());
    }
    EXPECT_EQ(painter.createScreenImage(QSize(8192, 2)), ScreenImageResult::Resized) << "the limit itself";
}

// ---------------------------------------------------------------------------
// Raster operations

class RasterOps : public SurfaceFixture {};

// Sixteen operations in four ways give 64 runs. Ways 0 to 2 fill with a pen colour and way 3 draws
// an image; the expected picture is computed pixel by pixel with applyRop() and compared with the
// screen.
TEST_F(RasterOps, AllSixteenThroughFillsAndImagesEqualTheTruthTable)
{
    start(false);
    const QRect area(5, 7, 40, 30);
    const QImage destination = noise(display->desktop.width(), display->desktop.height(), 1);
    const QImage source = noise(60, 50, 2);
    // Black and white give the operation all clear and all set source bits. The third colour mixes
    // set and clear bits within every channel, so swapped channels or a wrong bit rule show up.
    const QRgb pens[] = {0xFF000000u, 0xFFFFFFFFu, 0xFF3C5AA5u};
    for (int rop = 0; rop < 16; ++rop) {
        for (int way = 0; way < 4; ++way) {
            SCOPED_TRACE(QStringLiteral("rop %1 way %2").arg(rop).arg(way).toStdString());
            // Most operations read the destination, so each run must start from the same noise and
            // not from the previous result. The copy relies on both images having the same size,
            // format and row length.
            std::memcpy(screen().bits(), destination.constBits(), size_t(destination.sizeInBytes()));
            if (way < 3)
                surface->fillRect(area, QColor::fromRgb(pens[way]), RasterOp(rop));
            else
                surface->drawImage(area.topLeft(), source, QRect(QPoint(3, 2), area.size()), RasterOp(rop));
            // QImage shares its data until written; the first setPixel() detaches this copy, and
            // the destination noise stays intact for the following runs.
            QImage expected = destination;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    // The image is drawn from its offset (3, 2), so screen pixel (5, 7) takes
                    // source pixel (3, 2) and (6, 7) takes (4, 2). The unequal offsets reveal an
                    // exchange of x and y or a lost origin.
                    const QRgb pen = way < 3 ? pens[way] : source.pixel(x - area.left() + 3, y - area.top() + 2);
                    expected.setPixel(x, y, applyRop(rop, pen, destination.pixel(x, y)));
                }
            // The whole screen is compared, not just the area, so a fill that spills over by one
            // row or column fails as well.
            const QString difference = firstDifference(screen(), expected);
            ASSERT_TRUE(difference.isEmpty()) << difference.toStdString();
        }
    }
}

// ---------------------------------------------------------------------------
// The paint bracket

class Bracket : public SurfaceFixture {};

TEST_F(Bracket, AForwardedFillIsAnnouncedSentPaintedAndReportedInThatOrder)
{
    start();
    const QRect rect(10, 20, 30, 5);
    QStringList seen;
    // The hook runs inside each detector call and samples the screen and the outgoing buffer at
    // that moment. Looking at them after the fill could not tell what the detector saw.
    detector()->onCall = [&](const QString& line) {
        const bool painted = screen().pixel(rect.topLeft()) == 0xFFFF0000u;
        const bool sent = session->frameBuffer().contains("\"PB\"");
        seen << QStringLiteral("%1 painted=%2 sent=%3").arg(line.section(' ', 0, 0)).arg(painted).arg(sent);
    };
    surface->patblt_solid_color(RASTEROP_COPYPEN, rect, Qt::red);
    EXPECT_EQ(detector()->calls, QStringList({before(rect), after(rect)}));
    // Neither effect exists at the announcement and both exist at the report, which places sending
    // and painting between the two calls.
    EXPECT_EQ(seen, QStringList({"before painted=0 sent=0", "after painted=1 sent=1"}));
}

TEST_F(Bracket, WithoutDisplayCommandsTheOrderIsStillPaintedAndReported)
{
    // The switch is set before start(), which installs the detector. The detector still gets its
    // notices; only the commands to the browser are absent.
    detectors->generateCommands = false;
    start();
    const QRect rect(0, 0, 8, 8);
    surface->patblt_solid_color(RASTEROP_COPYPEN, rect, Qt::green);
    // The inverted square covers 4 to 11 and the green one 0 to 7. Pixel (5, 5) lies in both and
    // becomes magenta, (10, 10) was black and becomes white, and (1, 1) lies only in the fill and
    // stays green.
    surface->ui_dstblt(dstblt(QRect(4, 4, 8, 8), RASTEROP_NOT));
    EXPECT_EQ(detector()->calls,
              QStringList({before(rect), after(rect), before(QRect(4, 4, 8, 8)), after(QRect(4, 4, 8, 8))}));
    EXPECT_TRUE(session->frameBuffer().isEmpty());
    EXPECT_EQ(screen().pixel(1, 1), 0xFF00FF00u);
    EXPECT_EQ(screen().pixel(5, 5), 0xFFFF00FFu) << "inverted green";
    EXPECT_EQ(screen().pixel(10, 10), 0xFFFFFFFFu) << "inverted black";
}

TEST_F(Bracket, ImagePaintsAndPathsAnnounceTheirAreas)
{
    start();
    const QImage bitmap = noise(16, 16, 3);
    surface->ui_paint_bitmap(QRect(8, 8, 16, 16), RemoteImage(bitmap, 100));
    EXPECT_EQ(screen().copy(8, 8, 16, 16), bitmap);

    QPainterPath line;
    line.moveTo(3, 4);
    line.lineTo(10, 8);
    // The rectangle of a path includes both end points: 10 - 3 + 1 = 8 wide and 8 - 4 + 1 = 5
    // high. Only the announcing half is called here, so the list below has no matching "after"
    // line for it.
    EXPECT_EQ(surface->before_paint_path(line, RDP_UNKNOWN, QPoint()), QRect(3, 4, 8, 5));

    EXPECT_EQ(detector()->calls,
              QStringList({before(QRect(8, 8, 16, 16), IMAGEBLT), after(QRect(8, 8, 16, 16), IMAGEBLT),
                           before(QRect(3, 4, 8, 5))}));
}

// Glyph runs as codec paints (a glyph run reaching outside the screen was
// once announced whole, and the detectors read the pixels they are told).
TEST_F(Bracket, CodecPaintsAndGlyphRunsAnnounceAndReportOnlyThePartInsideTheScreen)
{
    start();
    // The screen is 256 by 192. A rectangle from (240, 180) therefore keeps 16 by 12 pixels, and
    // one from (-10, -20) sized 30x40 ends at 20 on both axes and keeps 20x20 from the origin.
    const struct {
        QRect asked;
        QRect reported; // null: no calls
    } cases[] = {
        {QRect(64, 0, 64, 64), QRect(64, 0, 64, 64)},
        {QRect(-10, -20, 30, 40), QRect(0, 0, 20, 20)},
        {QRect(240, 180, 64, 64), QRect(240, 180, 16, 12)},
        {QRect(300, 10, 8, 8), QRect()},
        {QRect(QPoint(20, 20), QPoint(10, 30)), QRect()}, // flipped
        {QRect(5, 5, 0, 4), QRect()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(dbgRectXYWH(c.asked).toStdString());
        detector()->calls.clear();
        // The codec gets the screen image even when no part of its rectangle is visible. A null
        // pointer is the answer for a missing screen image, not for an empty area.
        EXPECT_EQ(surface->before_paint_codec(c.asked), &screen());
        // The closing call is given the rectangle as asked, not the clipped one, so the surface
        // has to cut it down the same way in both halves for the two reports to match.
        surface->after_paint_codec(c.asked);
        if (c.reported.isNull())
            EXPECT_TRUE(detector()->calls.isEmpty()) << detector()->calls.join('\n').toStdString();
        else
            EXPECT_EQ(detector()->calls,
                      QStringList({before(c.reported, IMAGEBLT), after(c.reported, IMAGEBLT)}));
        // The codec half has left its lines in the list; without this the glyph half would be
        // compared with both.
        detector()->calls.clear();
        EXPECT_TRUE(surface->before_glyph(c.asked));
        surface->after_glyph(c.asked);
        if (c.reported.isNull())
            EXPECT_TRUE(detector()->calls.isEmpty()) << detector()->calls.join('\n').toStdString();
        else
            EXPECT_EQ(detector()->calls,
                      QStringList({before(c.reported, IMAGEBLT), after(c.reported, IMAGEBLT)}));
    }

    detector()->calls.clear();
    QPainter* glyphs = surface->before_glyph(QRect(2, 2, 10, 10));
    ASSERT_EQ(glyphs, &surface->painter());
    // Glyphs are blended over the background, so the painter must be in source-over mode when it
    // is handed out, whatever raster operation was used before.
    EXPECT_EQ(glyphs->compositionMode(), QPainter::CompositionMode_SourceOver);
    surface->after_glyph(QRect(2, 2, 10, 10));
    EXPECT_EQ(detector()->calls,
              QStringList({before(QRect(2, 2, 10, 10), IMAGEBLT), after(QRect(2, 2, 10, 10), IMAGEBLT)}));
}

TEST_F(Bracket, DrawingBeforeTheFirstScreenImageIsDroppedWithOneLogLine)
{
    // A detector is installed but no screen image exists yet. Any notice or command seen below
    // would thus come from drawing that should have been dropped.
    surface->initFrameDetection(false, -1);
    surface->ui_dstblt(dstblt(QRect(0, 0, 4, 4), RASTEROP_WHITE));
    surface->patblt_solid_color(RASTEROP_COPYPEN, QRect(0, 0, 4, 4), Qt::red);
    surface->ui_paint_bitmap(QRect(0, 0, 4, 4), RemoteImage(noise(4, 4, 1), 100));
    EXPECT_EQ(surface->before_paint_codec(QRect(0, 0, 4, 4)), nullptr);
    surface->after_paint_codec(QRect(0, 0, 4, 4));
    EXPECT_EQ(surface->before_glyph(QRect(0, 0, 4, 4)), nullptr);
    surface->after_glyph(QRect(0, 0, 4, 4));
    surface->paint_screen();
    EXPECT_TRUE(detector()->calls.isEmpty()) << detector()->calls.join('\n').toStdString();
    EXPECT_TRUE(session->frameBuffer().isEmpty());
    // Eight calls were made without a screen, yet only the first of them is logged. The line names
    // ui_dstblt because that order came first.
    ASSERT_EQ(display->log.size(), 1) << display->log.join('\n').toStdString();
    EXPECT_TRUE(display->log.first().contains(QLatin1String("ui_dstblt")));

    // Creating the image is enough to make drawing work, with the detector installed earlier: the
    // order now paints and yields its two notices, before and after.
    surface->createScreenImage(display->desktop);
    surface->ui_dstblt(dstblt(QRect(0, 0, 4, 4), RASTEROP_WHITE));
    EXPECT_EQ(screen().pixel(3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(detector()->calls.size(), 2);
}

// ---------------------------------------------------------------------------
// The client clip rule

class ClientClip : public SurfaceFixture {};

TEST_F(ClientClip, SentOncePerClipOnlyWhenAForwardedOrderReachesBeyondIt)
{
    start();
    // The clip covers 20 to 59 on both axes. The red fill ends at 34 and needs no clip in the
    // browser; the green one starts at 10 and the blue one ends at 79, so both reach beyond it.
    surface->ui_set_clip(QRect(20, 20, 40, 40));
    surface->patblt_solid_color(RASTEROP_COPYPEN, QRect(25, 25, 10, 10), Qt::red);  // inside
    surface->patblt_solid_color(RASTEROP_COPYPEN, QRect(10, 10, 30, 30), Qt::green); // beyond: s
    surface->patblt_solid_color(RASTEROP_XORPEN, QRect(50, 50, 30, 30), Qt::blue);   // beyond, s in force
    surface->ui_reset_clip();                                                         // r
    surface->ui_reset_clip();                                                         // nothing
    surface->patblt_solid_color(RASTEROP_COPYPEN, QRect(0, 100, 30, 30), Qt::yellow); // no clip
    sendFrame();
    // The clip command comes second to last before it is needed: the red fill leaves without it,
    // the green one brings it, and the blue one relies on it. The second reset finds no clip in
    // force at the browser and adds nothing.
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/PB", "D/s", "D/PB", "D/PB", "D/r", "D/PB"}));
    // The browser drew the orders under the clip it was sent: its picture
    // is the server's.
    EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
    // Comparing whole pictures catches what the command list cannot, such as a clip sent with the
    // wrong rectangle or taken back too late for the yellow fill.
    const QString difference = firstDifference(browser.screen(), screen());
    EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
    EXPECT_EQ(screen().pixel(15, 15), 0xFF000000u) << "the green fill was clipped";
    EXPECT_EQ(screen().pixel(10, 110), 0xFFFFFF00u) << "the yellow one was not";
}

TEST_F(ClientClip, ImagePaintsNeverNeedTheBrowsersClip)
{
    start();
    surface->ui_set_clip(QRect(20, 20, 40, 40));
    const QImage bitmap = noise(100, 100, 4);
    surface->ui_paint_bitmap(QRect(0, 0, 100, 100), RemoteImage(bitmap, 100));
    EXPECT_TRUE(surface->before_paint_codec(QRect(0, 0, 100, 100)));
    surface->after_paint_codec(QRect(0, 0, 100, 100));
    // No clip command went out, so the reset must not send one to take it back either; the empty
    // buffer below covers both.
    surface->ui_reset_clip();
    EXPECT_TRUE(session->frameBuffer().isEmpty()) << session->frameBuffer().constData();
    EXPECT_EQ(screen().pixel(19, 19), 0xFF000000u) << "painted under the clip";
    // The image was drawn at the origin, so screen and bitmap share coordinates. (20, 20) is the
    // first pixel inside the clip and (19, 19) the last one diagonally outside it.
    EXPECT_EQ(screen().pixel(20, 20), bitmap.pixel(20, 20));
}

TEST_F(ClientClip, TheClipCommandCarriesTheClipAndTheOrderItsOwnRectangle)
{
    start();
    surface->ui_set_clip(QRect(20, 20, 40, 40));
    surface->patblt_solid_color(RASTEROP_COPYPEN, QRect(10, 10, 30, 30), QColor(0x10, 0x20, 0x30));
    EXPECT_TRUE(session->frameBuffer().contains("\"s\",[20,20,40,40]")) << session->frameBuffer().constData();
    // The colour travels as one number, 0x102030 = 16 * 65536 + 32 * 256 + 48 = 1056816. The
    // rectangle stays the unclipped 10,10,30,30, as the browser does the clipping itself.
    EXPECT_TRUE(session->frameBuffer().contains("\"PB\",[1056816,10,10,30,30,12]"))
        << session->frameBuffer().constData();
    // The fill spans 10 to 39 and the clip 20 to 59; their common part is 20 to 39, a square of 20
    // pixels.
    EXPECT_EQ(detector()->calls.first(), before(QRect(20, 20, 20, 20))) << "the detector sees the paint rectangle";
}

TEST_F(ClientClip, WithoutADetectorOrdersPaintAndNothingIsSent)
{
    start(false);
    surface->ui_set_clip(QRect(0, 0, 10, 10));
    // The order covers 5 to 14 and the clip 0 to 9, so it reaches beyond the clip. With a detector
    // that would send the clip command; here the surface must not even record one as set.
    surface->ui_dstblt(dstblt(QRect(5, 5, 10, 10), RASTEROP_WHITE));
    surface->set_in_frame(true);
    surface->ui_reset_clip();
    EXPECT_EQ(screen().pixel(9, 9), 0xFFFFFFFFu);
    EXPECT_EQ(screen().pixel(10, 10), 0xFF000000u) << "painted under the clip";
    EXPECT_TRUE(session->frameBuffer().isEmpty());
    EXPECT_FALSE(surface->clientClipSet());
}

// ---------------------------------------------------------------------------
// Image output

class Output : public SurfaceFixture {
protected:
    // A smooth picture over the whole screen.
    void paintGradient()
    {
        // On the 256x192 screen x and y fit a colour channel, and the blue value peaks at (255 +
        // 191) / 2 = 223. The pixels are written straight into the image, so no notice or command
        // results from them.
        for (int y = 0; y < screen().height(); ++y)
            for (int x = 0; x < screen().width(); ++x)
                screen().setPixel(x, y, qRgb(x, y, (x + y) / 2));
    }
};

TEST_F(Output, PaintScreenSendsOneImageAtQuality99ThatDecodesToTheScreen)
{
    start();
    paintGradient();
    detector()->calls.clear();
    surface->paint_screen();
    sendFrame();
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/IB"}));
    EXPECT_EQ(side->qualities, QList<int>({99}));
    EXPECT_TRUE(detector()->calls.isEmpty()) << "the detectors' own output path";
    ASSERT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
    long long sum = 0;
    int largest = 0;
    for (int y = 0; y < screen().height(); ++y)
        for (int x = 0; x < screen().width(); ++x) {
            const QRgb a = screen().pixel(x, y), b = browser.screen().pixel(x, y);
            // The shifts pick blue, green and red in turn; alpha is left out, as it would only
            // dilute the mean.
            for (int shift : {0, 8, 16}) {
                const int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
                sum += d;
                largest = std::max(largest, d);
            }
        }
    // Quality 99 is still lossy, so the picture is held to a mean error below 1 per channel value
    // and to at most 12 for any single one. The mean catches a general shift, the maximum a local
    // defect.
    EXPECT_LT(double(sum) / (3.0 * screen().width() * screen().height()), 1.0);
    EXPECT_LE(largest, 12);
}

TEST_F(Output, PaintSendsThePartInsideTheScreenAndNothingForTheRest)
{
    start();
    // Only the visible part is encoded: 50 pixels from -10 end at 40, hence 0,0,40,40. The last
    // row has its right edge left of its left edge, a width of 20 - 30 + 1 = -9, and counts as
    // empty.
    const struct {
        QRect asked;
        const char* sent; // the rectangle of the ImageBlt, or null for none
    } cases[] = {
        {QRect(16, 8, 32, 16), "16,8,32,16"},
        {QRect(-10, -10, 50, 50), "0,0,40,40"},
        {QRect(240, 180, 40, 40), "240,180,16,12"},
        {QRect(300, 300, 10, 10), nullptr},
        {QRect(5, 5, 0, 7), nullptr},
        {QRect(QPoint(30, 30), QPoint(20, 40)), nullptr},
    };
    // The pattern skips the quoted first argument and captures the list of numbers after it, so
    // the test depends on the rectangle and not on the image's identifier.
    static const QRegularExpression imageBlt(QStringLiteral("\"IB\",\\[\"[^\"]*\",([0-9,]+)\\]"));
    for (const auto& c : cases) {
        SCOPED_TRACE(dbgRectXYWH(c.asked).toStdString());
        // Both places are emptied before each case, since an image command left by the previous
        // rectangle could otherwise match.
        session->frameBuffer().clear();
        socketLog->pending.clear();
        surface->paint(c.asked, 90);
        const QRegularExpressionMatch match = imageBlt.match(QString::fromLatin1(session->frameBuffer()));
        if (c.sent)
            EXPECT_EQ(match.captured(1), QLatin1String(c.sent)) << session->frameBuffer().constData();
        else
            EXPECT_FALSE(match.hasMatch()) << session->frameBuffer().constData();
    }
}

TEST_F(Output, TheImageHoldsThePixelsOfPaintTime)
{
    // Lossless (LZ4) images decode exactly.
    side->imageQuality = 100;
    side->losslessType = 2;
    session->SetInfo();
    start();
    const QImage picture = noise(48, 32, 9);
    surface->draw_image(QRect(10, 10, 48, 32), picture);
    // The blue fill that follows covers 0 to 99 and thus the whole picture at 10,10 to 57,41. If
    // the pixels were read only when the packet is built, the browser would show blue.
    surface->paint(QRect(10, 10, 48, 32), 100);
    // The screen changes before the packet leaves.
    surface->fillRect(QRect(0, 0, 100, 100), Qt::blue, RASTEROP_COPYPEN);
    sendFrame();
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/IB"}));
    ASSERT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
    // Exact equality is possible only because the image is lossless; a lossy one would need
    // tolerances like those of the quality 99 test.
    EXPECT_EQ(browser.screen().copy(10, 10, 48, 32), picture);
}

// ---------------------------------------------------------------------------
// Notices

class Notices : public SurfaceFixture {
protected:
    // Both words must occur in the same text; a codec notice about another codec, or the name in
    // an unrelated text, does not count.
    bool sentCodec(const char* name)
    {
        for (const QByteArray& text : texts())
            if (text.contains("codec") && text.contains(name))
                return true;
        return false;
    }
};

TEST_F(Notices, NscIsAnnouncedWithOrWithoutADetectorRfxOnlyWithOne)
{
    start(false);
    surface->nsc_used(false);
    EXPECT_FALSE(sentCodec("NSC"));
    surface->nsc_used(true);
    EXPECT_TRUE(sentCodec("NSC"));
    surface->rfx_started(true);
    EXPECT_FALSE(sentCodec("RFX"));

    // The earlier start without a detector was not announced, so after the installation
    // rfx_started(true) has to be called again for the notice to go out.
    surface->initFrameDetection(false, -1);
    surface->rfx_started(true);
    EXPECT_TRUE(sentCodec("RFX"));
    EXPECT_TRUE(detector()->rfxActive());
    // The start notice is removed first, so that the check after the stop sees only what the stop
    // itself wrote, which is nothing.
    clearWritten();
    surface->rfx_started(false);
    EXPECT_TRUE(texts().isEmpty());
    EXPECT_FALSE(detector()->rfxActive());
}

TEST_F(Notices, APassedThroughRemoteFxStreamHasNoFlowControlUntilTheNextConnection)
{
    start();
    surface->rfx_started(true);
    EXPECT_TRUE(display->flags.useFlowControl) << "not passed through";
    display->passThrough = true;
    // The decision is taken when the stream starts: setting passThrough alone changes nothing, and
    // it is this second call that turns flow control off. The stop below turns it on again.
    surface->rfx_started(true);
    EXPECT_FALSE(display->flags.useFlowControl);
    surface->rfx_started(false);
    EXPECT_TRUE(display->flags.useFlowControl);
}

TEST_F(Notices, FrameMarkersResizesAndPointerMoves)
{
    start();
    surface->set_in_frame(true);
    surface->set_in_frame(false);
    EXPECT_EQ(detector()->calls, QStringList({"frame begin", "frame end"}));
    surface->ui_resize_window();
    EXPECT_EQ(display->resizes, 1);
    surface->ui_move_pointer(17, 23);
    EXPECT_EQ(browser.cursorPosition(), QPoint()) << "not yet delivered";
    // No sendFrame() comes before this, so the position must already have left the session by
    // itself instead of waiting in the frame buffer for the next packet.
    deliver();
    EXPECT_EQ(browser.cursorPosition(), QPoint(17, 23)) << "sent at once";
}

TEST_F(Notices, TheOrderTraceWritesOnlyWhenSwitchedOn)
{
    start();
    {
        LogCapture log;
        surface->set_in_frame(true);
        EXPECT_FALSE(log.contains(QStringLiteral("set_in_frame")));
    }
    display->flags.debugRdpOrder = true;
    surface->ui_set_clip(QRect(0, 0, 4, 4));
    // This capture starts after ui_set_clip(), so the SetClipRect line found below cannot stem
    // from setting the clip. The 8x8 fill writes it, by reaching beyond the 4x4 clip and sending
    // that clip first.
    LogCapture log;
    surface->set_in_frame(false);
    surface->patblt_solid_color(RASTEROP_COPYPEN, QRect(0, 0, 8, 8), Qt::red);
    EXPECT_TRUE(log.contains(QStringLiteral("set_in_frame")));
    EXPECT_TRUE(log.contains(QStringLiteral("m_rdpApi.display.SetClipRect([0, 0, 4x4])")));
}

// ---------------------------------------------------------------------------
// Installing frame detectors

class Selection : public SurfaceFixture {};

TEST_F(Selection, InstallsReplacesAndFlushesOnlyWhenAsked)
{
    start();
    ASSERT_EQ(detectors->made.size(), 1);
    EXPECT_EQ(detectors->algorithms.last(), FrameDetectionRegionBased) << "the flags' algorithm";

    // The first argument asks for a flush of the old detector, the second names the algorithm.
    // This call replaces #1 without a flush, the next one flushes #2 before replacing it.
    surface->initFrameDetection(false, -1);
    surface->initFrameDetection(true, 0);
    EXPECT_EQ(display->flags.frameDetectionAlgorithm, FrameDetectionImmediate);
    // A value no caller passes installs the default detector.
    surface->initFrameDetection(false, 7);
    // The stored algorithm was Immediate at this point, so the result shows that an unknown number
    // leads to the region-based detector and not to the last choice.
    EXPECT_EQ(display->flags.frameDetectionAlgorithm, FrameDetectionRegionBased);
    EXPECT_EQ(detectors->algorithms,
              QList<FrameDetectionAlgorithm>({FrameDetectionRegionBased, FrameDetectionRegionBased,
                                              FrameDetectionImmediate, FrameDetectionRegionBased}));
    // The journal gives the order of events: a flush comes before the destruction it belongs to,
    // and #1 and #3 go without one. #4 is the installed detector and has no entry.
    EXPECT_EQ(detectors->journal,
              QStringList({"#1 destroyed", "#2 flush -10000", "#2 destroyed", "#3 destroyed"}));

    surface->afterScreenSizeChanged();
    EXPECT_EQ(detector()->calls, QStringList({"afterScreenSizeChanged"}));
    EXPECT_EQ(surface->frameDetector(), detector());
}

TEST_F(Selection, WithTheSessionGoneTheDetectorStays)
{
    start();
    FrameDetector* installed = surface->currentDetector();
    // Both owners have to let go, the browser side and the fixture; with one reference left the
    // surface would still reach the session and install a new detector.
    side->display.reset();
    display.reset();
    surface->initFrameDetection(true, 0);
    EXPECT_EQ(surface->currentDetector(), installed);
    EXPECT_EQ(detectors->made.size(), 1);
}

TEST(SurfaceWithoutDetectors, PaintsAndReportsNothing)
{
    auto session = std::make_shared<FakeDisplaySession>();
    // The surface is given an empty factory, so initFrameDetection() has nothing to make a
    // detector with. Painting must then work with a null detector.
    RdpGdi surface(session, FrameDetectorFactory(), nullptr);
    surface.createScreenImage(QSize(16, 16));
    surface.initFrameDetection(false, 0);
    EXPECT_EQ(surface.frameDetector(), nullptr);
    EXPECT_EQ(session->flags.frameDetectionAlgorithm, FrameDetectionImmediate) << "the choice is still stored";
    surface.ui_dstblt(dstblt(QRect(0, 0, 4, 4), RASTEROP_WHITE));
    EXPECT_EQ(surface.screenImage()->pixel(0, 0), 0xFFFFFFFFu);
}

TEST(SurfaceThread, LivesOnTheThreadItIsGiven)
{
    auto session = std::make_shared<FakeDisplaySession>();
    QThread connection;
    // The thread is never started: the test is about the thread the object belongs to, not about
    // running code there. It is declared before the surface and so outlives it.
    RdpGdi moved(session, FrameDetectorFactory(), &connection);
    EXPECT_EQ(moved.thread(), &connection);
    RdpGdi here(session, FrameDetectorFactory(), nullptr);
    EXPECT_EQ(here.thread(), QThread::currentThread());
}

// ---------------------------------------------------------------------------
// The update cycle

TEST_F(Bracket, TheEndOfAnUpdateRestartsThePaintTimerAndCountsAFrame)
{
    start();
    // Detected frames are counted only while the statistics are shown, so without this the count
    // would stay at 0.
    display->flags.setShowFps(1);
    surface->ui_end_update();
    EXPECT_EQ(display->paintTimerResets, 1);
    EXPECT_EQ(display->flags.framesDetected, 1u);

    side->display.reset();
    display.reset();
    LogCapture log;
    // With the session gone the call has to report failure instead of using it, and the log must
    // name both the failed lock and the function that needed it.
    EXPECT_FALSE(surface->end_update(false));
    EXPECT_TRUE(log.contains(QStringLiteral("lock not acquired: qwin.cpp")));
    EXPECT_TRUE(log.contains(QStringLiteral("end_update")));
}
