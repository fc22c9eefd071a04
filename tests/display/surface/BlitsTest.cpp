// The block transfers of the drawing surface: the raster operations of
// destination, pattern, screen-to-screen and cached-bitmap blits against
// the ROP2 truth table, overlapping screen copies, the changed area of an
// image blit, the way a cached bitmap takes, the brushes, the brush cache
// entries and the desktop save and restore, through a real browser session
// and the model browser.

#include "DisplayFakes.h"

#include "display/surface/RemoteBrush.h"
#include "graphics/cache/BrushCache.h"

#include <cstring>
#include <vector>

using namespace displaytest;
using model_browser::applyRop;

namespace {

// Fills in the fields that the four rectangle orders share, so it serves any order type that has
// these members. Whatever else the type holds keeps its default, and the helpers below set what
// their order adds. Width and height are passed rather than the right and bottom edges, because
// QRect::right() is left + width - 1.
template <typename Order>
Order rectOrder(const QRect& rect, RasterOp rop)
{
    Order order;
    order.nLeftRect = rect.left();
    order.nTopRect = rect.top();
    order.nWidth = rect.width();
    order.nHeight = rect.height();
    order.rasterOp = rop;
    return order;
}

// The source is the top left corner on the screen, in absolute coordinates, not a distance from
// the destination.
SCRBLT_ORDER scrblt(const QRect& rect, const QPoint& source, RasterOp rop)
{
    SCRBLT_ORDER order = rectOrder<SCRBLT_ORDER>(rect, rop);
    order.nXSrc = source.x();
    order.nYSrc = source.y();
    return order;
}

// The order keeps only a pointer to the image, so the bitmap must live until the blit has run. The
// default entry, 1/7, is one the browser's cache can hold; tests of the cache limits pass their
// own.
MEMBLT_ORDER memblt(const QRect& rect, RemoteImage* image, const QPoint& source, RasterOp rop,
                    uint32_t cacheId = 1, uint32_t cacheIndex = 7)
{
    MEMBLT_ORDER order = rectOrder<MEMBLT_ORDER>(rect, rop);
    order.nXSrc = source.x();
    order.nYSrc = source.y();
    order.cacheId = cacheId;
    order.cacheIndex = cacheIndex;
    order.cachedImage = image;
    return order;
}

// Colours are 0x00RRGGBB: a foreground of 0x00FF0000 shows on the screen as 0xFFFF0000. What
// depends on the style (hatch number, pattern bytes, cache index, bits per pixel) is left to the
// caller.
PATBLT_ORDER patblt(const QRect& rect, RasterOp rop, uint32_t style, uint32_t fore, uint32_t back)
{
    PATBLT_ORDER order = rectOrder<PATBLT_ORDER>(rect, rop);
    order.brush.style = style;
    order.foreColor = fore;
    order.backColor = back;
    return order;
}

// A RemoteImage that owns a copy of its pixels.
struct CachedBitmap {
    explicit CachedBitmap(const QImage& pixels) : image(QImage(), 100)
    {
        // The image gets its own storage first and is then filled row by row, since the two images
        // may pad their rows differently. Four bytes per pixel are copied, so the pixels passed in
        // must be in a 32-bit format.
        image.resize(pixels.width(), pixels.height());
        for (int y = 0; y < pixels.height(); ++y)
            std::memcpy(image.scanLine(y), pixels.constScanLine(y), size_t(pixels.width()) * 4);
    }
    RemoteImage image;
};

// Holds the ways the tests below prepare a session and a screen. The lossless setting is made
// before start() and is needed where bitmaps are sent and the browser's picture is then compared
// exactly, as lossy images would differ by small amounts.
class Blits : public SurfaceFixture {
protected:
    // Images reach the model browser pixel for pixel.
    void lossless()
    {
        side->imageQuality = 100;
        side->losslessType = 2; // LZ4
        session->SetInfo();
    }
    // The screen filled with noise, without telling anyone.
    void noisyScreen(unsigned seed)
    {
        // The same seed gives the same noise, so a test can repeat its starting picture. The
        // pixels are written past the surface: the browser's picture no longer matches afterwards,
        // and tests that use this look at the server's screen or the detector's calls only. The
        // single copy relies on both images having the same size and row length.
        const QImage n = noise(screen().width(), screen().height(), seed);
        std::memcpy(screen().bits(), n.constBits(), size_t(n.sizeInBytes()));
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Raster operations

TEST_F(Blits, EveryRasterOperationOfEachBlitEqualsTheTruthTable)
{
    // Each of the 16 codes is run through four kinds of blit, and each result is compared with
    // applyRop(), which takes the code, the source pixel and the old destination pixel.
    start(false); // no detector: the orders only paint
    const QRect rect(5, 6, 40, 30);
    const QPoint source(100, 90);
    const QColor pen(0x5A, 0xC3, 0x3C);
    CachedBitmap bitmap(noise(64, 64, 99));
    const QPoint bitmapSource(3, 4);
    for (int r = 0; r < 16; ++r) {
        const RasterOp rop = RasterOp(r);
        struct Kind {
            const char* name;
            std::function<void()> run;
            // Gives the source pixel that the operation combines with the destination at x, y. It
            // takes the picture from before the blit, so that a screen copy is not judged by
            // pixels it has already changed.
            std::function<uint32_t(const QImage& before, int x, int y)> pen;
        };
        // The list is built anew for each code because its functions refer to this round's rop. A
        // destination blit has no source, so its entry supplies black as the constant operand of
        // the table.
        const std::vector<Kind> kinds = {
            {"DstBlt", [&] { surface->ui_dstblt(rectOrder<DSTBLT_ORDER>(rect, rop)); },
             [](const QImage&, int, int) { return 0xFF000000u; }},
            {"PatBlt", [&] { surface->ui_patblt(patblt(rect, rop, BS_SOLID, pen.rgb(), 0)); },
             [&](const QImage&, int, int) { return uint32_t(pen.rgb()); }},
            {"ScrBlt", [&] { surface->ui_scrblt(scrblt(rect, source, rop)); },
             [&](const QImage& before, int x, int y) {
                 // Moves a destination pixel to its place in the source: (5, 6) reads (100, 90)
                 // and (44, 35) reads (139, 119). The two areas do not overlap here; overlapping
                 // copies have their own test.
                 return uint32_t(before.pixel(source.x() + x - rect.left(), source.y() + y - rect.top()));
             }},
            {"MemBlt", [&] { surface->ui_memblt(memblt(rect, &bitmap.image, bitmapSource, rop)); },
             [&](const QImage&, int x, int y) {
                 // Destination (5, 6) takes bitmap pixel (3, 4), and the far corner (44, 35) takes
                 // (42, 33), still inside the 64 x 64 bitmap.
                 return uint32_t(bitmap.image.pixel(bitmapSource.x() + x - rect.left(), bitmapSource.y() + y - rect.top()));
             }},
        };
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(testing::Message() << kind.name << " rop " << r);
            // The seed depends on the code alone, so the four blits of a code start from the same
            // noise and nothing painted by the one before is left.
            noisyScreen(unsigned(r * 7 + 1));
            const QImage before = screen().copy();
            kind.run();
            for (int y = 0; y < screen().height(); ++y) {
                for (int x = 0; x < screen().width(); ++x) {
                    // The whole screen is checked, not just the rectangle, so a blit that paints
                    // one row or column too far fails as well.
                    const uint32_t expected = rect.contains(x, y) ? applyRop(r, kind.pen(before, x, y), before.pixel(x, y))
                                                                  : before.pixel(x, y);
                    ASSERT_EQ(screen().pixel(x, y), expected) << "at " << x << ", " << y;
                }
            }
        }
    }
}

// Server and browser each carry out the same orders on their own picture, and the two must end
// equal. That covers the browser's raster operations, the order of the commands and the source
// offsets in one comparison.
TEST_F(Blits, TheBrowserPaintsWhatTheServerPaintsForEveryRasterOperation)
{
    lossless();
    start();
    // The detector's answer lets the bitmap go through the browser's cache. Otherwise it would
    // travel as image data and the cached blit's raster operations would not be tried in the
    // browser.
    detectors->last()->clientCaching = 1;
    CachedBitmap bitmap(noise(32, 32, 5));
    for (int r = 0; r < 16; ++r) {
        const RasterOp rop = RasterOp(r);
        // Drawn on the black start, orders only: the browser's picture is
        // built from the forwarded commands alone.
        const QRect at(8 * r, (r % 4) * 40, 30, 30);
        // The squares are 30 x 30 in four rows 40 apart, and codes that share a row are 32 pixels
        // apart (code 0 at x 0, code 4 at x 32), so no code paints over another's result. A plain
        // fill comes first to give the operations something other than black to work on.
        surface->ui_patblt(patblt(at, RASTEROP_COPYPEN, BS_SOLID, 0x00336699u, 0));
        surface->ui_dstblt(rectOrder<DSTBLT_ORDER>(at.adjusted(2, 2, -20, -20), rop));
        surface->ui_patblt(patblt(at.adjusted(5, 5, -5, -5), rop, BS_SOLID, 0x00C0F00Fu, 0));
        // A 20 x 20 copy whose source lies 4 right and 3 down of its destination. The two overlap,
        // so the browser must also handle an overlapping copy under each code, and the source
        // stays inside the square.
        surface->ui_scrblt(scrblt(at.adjusted(0, 0, -10, -10), at.topLeft() + QPoint(4, 3), rop));
        surface->ui_memblt(memblt(at.adjusted(10, 10, 0, 0), &bitmap.image, QPoint(1, 2), rop));
    }
    sendFrame();
    const QStringList names = displayOnly(deliver());
    // All 16 blits name the same bitmap in the same entry. The pixels must cross once, with the
    // first, and the other 15 refer to them.
    EXPECT_EQ(names.count(QStringLiteral("D/CI")), 1) << "one CacheImage, then only MemBlt";
    EXPECT_EQ(names.count(QStringLiteral("D/MB")), 16);
    EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
    const QString difference = firstDifference(browser.screen(), screen());
    EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
}

// ---------------------------------------------------------------------------
// Screen-to-screen copies

TEST_F(Blits, AnOverlappingCopyEqualsACopyThroughASeparateBuffer)
{
    // Without a detector the copies only paint, which is all that is compared here.
    start(false);
    struct Case {
        const char* name;
        QRect rect;
        QPoint offset; // source - destination
        QRect clip;    // null: none
    };
    // The offset points from destination to source, so (-1, -1) reads from the upper left and
    // moves the picture down and right. The directions matter because a copy in place has to
    // choose its row and column order by them: going the wrong way, it would read pixels it has
    // just written.
    const std::vector<Case> cases = {
        {"down right by one", QRect(20, 20, 60, 40), QPoint(-1, -1), QRect()},
        {"up left by one", QRect(20, 20, 60, 40), QPoint(1, 1), QRect()},
        {"down right up left", QRect(20, 20, 60, 40), QPoint(1, -1), QRect()},
        {"up right", QRect(20, 20, 60, 40), QPoint(-1, 1), QRect()},
        {"down by n", QRect(10, 10, 50, 50), QPoint(0, -13), QRect()},
        {"up by n", QRect(10, 10, 50, 50), QPoint(0, 13), QRect()},
        {"right by n", QRect(10, 10, 50, 50), QPoint(-13, 0), QRect()},
        {"left by n", QRect(10, 10, 50, 50), QPoint(13, 0), QRect()},
        {"partly outside the screen", QRect(230, 170, 60, 60), QPoint(-5, -7), QRect()},
        {"source partly outside", QRect(0, 0, 40, 40), QPoint(-10, -10), QRect()},
        {"under a clip", QRect(20, 20, 60, 40), QPoint(3, 2), QRect(30, 25, 20, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        noisyScreen(11);
        const QImage before = screen().copy();
        const QPoint source = c.rect.topLeft() + c.offset;
        // The model reads only from the untouched picture, as a separate buffer would. A pixel
        // keeps its value if it or its source is off the screen, or if the clip leaves it out. In
        // "source partly outside", (5, 5) would read (-5, -5) and stays, while (10, 10) takes (0,
        // 0).
        QImage expected = before.copy();
        for (int y = c.rect.top(); y <= c.rect.bottom(); ++y)
            for (int x = c.rect.left(); x <= c.rect.right(); ++x)
                if (before.rect().contains(x, y) && before.rect().contains(x + c.offset.x(), y + c.offset.y())
                    && (c.clip.isNull() || c.clip.contains(x, y)))
                    expected.setPixel(x, y, before.pixel(x + c.offset.x(), y + c.offset.y()));
        if (!c.clip.isNull())
            surface->ui_set_clip(c.clip);
        surface->ui_scrblt(c.rect, source, RASTEROP_COPYPEN);
        // The clip stays in force until it is reset, and would otherwise cut the copies of a later
        // case.
        surface->ui_reset_clip();
        const QString difference = firstDifference(screen(), expected);
        EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
    }
}

// The detector's calls are compared as a whole list, so their order, areas and operation types are
// all fixed by this test.
TEST_F(Blits, ACopyReportsItsSourceFirstThenBracketsItsDestination)
{
    start();
    surface->ui_scrblt(scrblt(QRect(10, 20, 30, 40), QPoint(250, 0), RASTEROP_COPYPEN));
    const QPoint at(10, 20);
    // The source would span x 250 to 279, but the screen ends at 255, so the first call reports a
    // strip 6 wide. The point passed with all three calls is the destination's corner. The
    // destination is reported at its full 30 x 40, although part of its source is off the screen.
    EXPECT_EQ(detector()->calls,
              QStringList({RecordingDetector::describe("after", QRect(250, 0, 6, 40), QRect(250, 0, 6, 40), IMAGE_NONE,
                                                       RDP_CLIENT_SIDE_CAPTURE, at),
                           RecordingDetector::describe("before", QRect(10, 20, 30, 40), QRect(10, 20, 30, 40),
                                                       IMAGE_NONE, RDP_SCR_BLT, at),
                           RecordingDetector::describe("after", QRect(10, 20, 30, 40), QRect(10, 20, 30, 40),
                                                       IMAGE_NONE, RDP_SCR_BLT, at)}));
    sendFrame();
    // The copy reaches the browser as one command.
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/SB"}));
}

// ---------------------------------------------------------------------------
// The changed area of an image blit

TEST(ChangedArea, TheSmallestRectangleHoldingEveryChangedPixel)
{
    // The function needs no session, so plain images will do. Changes are given in the bitmap's
    // coordinates, the expected rectangle in the screen's.
    const QImage screen = noise(64, 48, 3);
    struct Case {
        const char* name;
        QRect source;            // in the bitmap
        QPoint at;               // on the screen
        QVector<QPoint> changes; // in the bitmap
        QRect expected;
    };
    const QRect whole(0, 0, 64, 48);
    // In the last case the source starts at (10, 10) and lands at (44, 28). Change (29, 29)
    // becomes (63, 47), the screen's last pixel, and (10, 12) becomes (44, 30), so the rectangle
    // starts at (44, 30) and is 20 x 18. No change gives a null rectangle.
    const std::vector<Case> cases = {
        {"unchanged", whole, QPoint(0, 0), {}, QRect()},
        {"one pixel", whole, QPoint(0, 0), {QPoint(17, 9)}, QRect(17, 9, 1, 1)},
        {"first row", whole, QPoint(0, 0), {QPoint(30, 0)}, QRect(30, 0, 1, 1)},
        {"last row", whole, QPoint(0, 0), {QPoint(30, 47)}, QRect(30, 47, 1, 1)},
        {"first and last column", whole, QPoint(0, 0), {QPoint(0, 5), QPoint(63, 20)}, QRect(0, 5, 64, 16)},
        {"a part at the screen's edge", QRect(10, 10, 20, 20), QPoint(44, 28), {QPoint(29, 29), QPoint(10, 12)},
         QRect(44, 30, 20, 18)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bitmap holds the screen's pixels where it lands, and the changes.
        QImage bitmap(64, 48, QImage::Format_RGB32);
        bitmap.fill(0xFF000000u);
        for (int y = 0; y < c.source.height(); ++y)
            for (int x = 0; x < c.source.width(); ++x)
                bitmap.setPixel(c.source.left() + x, c.source.top() + y, screen.pixel(c.at.x() + x, c.at.y() + y));
        // Flipping the lowest bit of each colour is the smallest change in all three channels, and
        // it differs from the old value whatever that was. A comparison with any tolerance would
        // miss it.
        for (const QPoint& p : c.changes)
            bitmap.setPixel(p, bitmap.pixel(p) ^ 0x00010101u);
        EXPECT_EQ(RdpGdi::findChangedRect(screen, c.at, bitmap, c.source), c.expected);
    }
}

// The detector is still called before and after, with the full destination but an empty changed
// area. A blit that lands nowhere visible makes no call.
TEST_F(Blits, ACopyOfPixelsAlreadyThereChangesNothingAndIsReportedSo)
{
    start();
    noisyScreen(21);
    CachedBitmap bitmap(screen().copy(QRect(40, 50, 32, 32)));
    surface->ui_paint_bitmap(QRect(40, 50, 32, 32), bitmap.image);
    const QRect r(40, 50, 32, 32);
    EXPECT_EQ(detector()->calls, QStringList({RecordingDetector::describe("before", r, QRect(), IMAGEBLT, RDP_UNKNOWN, {}),
                                              RecordingDetector::describe("after", r, QRect(), IMAGEBLT, RDP_UNKNOWN, {})}));
    // Under another raster operation the whole destination changes.
    detector()->calls.clear();
    // With caching refused the bitmap goes the image way, which is the one that reports a changed
    // area.
    detector()->clientCaching = 0;
    // The bitmap equals the screen here, so the XOR turns the area black. Comparing source and
    // screen would say nothing changed, which is why that comparison holds for a plain copy only.
    surface->ui_memblt(memblt(r, &bitmap.image, QPoint(0, 0), RASTEROP_XORPEN));
    EXPECT_EQ(detector()->calls.last(), RecordingDetector::describe("after", r, r, IMAGEBLT, RDP_UNKNOWN, {}));
    // Outside the screen or the clip: no detector call at all.
    detector()->calls.clear();
    surface->ui_paint_bitmap(QRect(300, 10, 32, 32), bitmap.image);
    surface->ui_set_clip(QRect(0, 0, 10, 10));
    surface->ui_paint_bitmap(QRect(40, 50, 32, 32), bitmap.image);
    surface->ui_reset_clip();
    EXPECT_TRUE(detector()->calls.isEmpty()) << detector()->calls.join('\n').toStdString();
}

// ---------------------------------------------------------------------------
// The way a cached bitmap takes

TEST_F(Blits, TheCacheModeTheDetectorAndTheWaitingListChooseTheWay)
{
    // Each case blits one bitmap twice and looks at the commands sent, the bitmap's own counters
    // and the painted pixels.
    struct Case {
        const char* name;
        ClientSideCacheMode mode;
        int detectorAnswer; // -1: no detector
        uint32_t index;
        QStringList sent;   // first blit, then the second
    };
    // The image is cached once and drawn twice, so the second blit must find the bitmap marked as
    // sent.
    const QStringList cached{"D/CI", "D/MB", "D/MB"};
    // Those without a detector first: once installed, one stays.
    const std::vector<Case> cases = {
        {"always, without a detector", cacheAlways, -1, 7, {}},
        {"dynamic, without a detector", cacheDynamic, -1, 7, {}},
        {"never", cacheNever, 1, 7, {}},
        {"always", cacheAlways, 0, 7, cached},
        {"dynamic, the detector says yes", cacheDynamic, 1, 7, cached},
        {"dynamic, the detector says no", cacheDynamic, 0, 7, {}},
        {"always, from the waiting list", cacheAlways, 1, 32767, {}},
        {"dynamic, from the waiting list", cacheDynamic, 1, 32767, {}},
    };
    start(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        display->flags.cacheMode = c.mode;
        // The first case with an answer installs the detector; those after it only change what it
        // answers. Cases marked -1 therefore have to stay at the head of the table.
        if (c.detectorAnswer >= 0) {
            if (!surface->currentDetector())
                surface->initFrameDetection(false, -1);
            detectors->last()->clientCaching = c.detectorAnswer;
        }
        // A new bitmap for each case starts out unsent. With one shared bitmap, a case after the
        // first cached one would not need the cache command again.
        CachedBitmap bitmap(noise(16, 16, 8));
        surface->ui_memblt(memblt(QRect(0, 0, 16, 16), &bitmap.image, QPoint(0, 0), RASTEROP_COPYPEN, 2, c.index));
        // The same entry again, elsewhere.
        surface->ui_memblt(memblt(QRect(20, 0, 16, 16), &bitmap.image, QPoint(0, 0), RASTEROP_COPYPEN, 2, c.index));
        sendFrame();
        EXPECT_EQ(displayOnly(deliver()), c.sent);
        // Both blits count as uses whichever way the bitmap goes; the sent mark is set only on the
        // cached way.
        EXPECT_EQ(bitmap.image.useCount(), 2u);
        EXPECT_EQ(bitmap.image.sent(), !c.sent.isEmpty());
        EXPECT_EQ(screen().pixel(20, 0), bitmap.image.pixel(0, 0)) << "painted either way";
        // The bitmap has the same noise in each case, so without clearing, the pixel check above
        // could pass on what an earlier case had painted.
        screen().fill(0xFF000000u);
    }
}

TEST_F(Blits, OnlyEntriesTheBrowsersCacheHasAreNamedToIt)
{
    // The browser was told 5 image caches of 4096 entries; a host's cells
    // grow to 32,766 entries and id 0xFF names an offscreen bitmap. Those
    // are drawn here and reach the browser as images, so the model browser
    // never sees a slot it does not have.
    struct Case {
        uint32_t id, index;
        QStringList sent;
    };
    const QStringList cached{"D/CI", "D/MB", "D/MB"};
    // The corners 4/4095 and 0/0 are inside the browser's cache. 2/4096 and 5/7 are the first
    // values past each limit, and 2/32766 and 255/7 lie far outside. The cache mode and the
    // detector both allow caching here, so only the range can refuse it.
    const Case cases[] = {
        {4, 4095, cached}, {0, 0, cached}, {2, 4096, {}}, {2, 32766, {}}, {5, 7, {}}, {255, 7, {}},
    };
    lossless();
    start();
    display->flags.cacheMode = cacheAlways;
    detectors->last()->clientCaching = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1/%2").arg(c.id).arg(c.index).toStdString());
        CachedBitmap bitmap(noise(16, 16, int(c.index % 97)));
        surface->ui_memblt(memblt(QRect(0, 0, 16, 16), &bitmap.image, QPoint(0, 0), RASTEROP_COPYPEN, c.id, c.index));
        surface->ui_memblt(memblt(QRect(20, 0, 16, 16), &bitmap.image, QPoint(0, 0), RASTEROP_COPYPEN, c.id, c.index));
        sendFrame();
        const QStringList names = displayOnly(deliver());
        // A bitmap that goes as an image may bring other display commands, so only the two cache
        // commands are ruled out.
        if (c.sent.isEmpty())
            EXPECT_FALSE(names.contains(QStringLiteral("D/CI")) || names.contains(QStringLiteral("D/MB"))) << names.join(' ').toStdString();
        else
            EXPECT_EQ(names, c.sent);
        EXPECT_EQ(bitmap.image.sent(), !c.sent.isEmpty());
        EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
        EXPECT_EQ(screen().pixel(20, 0), bitmap.image.pixel(0, 0)) << "painted either way";
        // The cached cases stand first in the table, so at each comparison the browser's picture
        // has been built from cache commands alone.
        if (!c.sent.isEmpty()) {
            const QString difference = firstDifference(browser.screen(), screen());
            EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
        }
    }
}

// The sent mark decides whether a later blit sends the pixels or just names the entry. Set too
// early, it would make the browser draw from an entry it never received.
TEST_F(Blits, ABitmapIsMarkedSentOnlyWhenTheBrowserGetsIt)
{
    lossless();
    start();
    detectors->last()->cachedQuality = 77;
    CachedBitmap bitmap(noise(16, 16, 9));
    // The display holds the session weakly, so resetting its link leaves the session running, and
    // the same link can be put back below.
    const std::weak_ptr<PortavoSession> browserSession = display->browser;
    display->browser.reset(); // the browser session is gone
    surface->ui_memblt(memblt(QRect(0, 0, 16, 16), &bitmap.image, QPoint(0, 0), RASTEROP_COPYPEN));
    EXPECT_FALSE(bitmap.image.sent());
    display->browser = browserSession;
    // The second blit has to send the pixels as well as the draw, as the first one reached nobody.
    // It covers the same rectangle, so both pictures can match again. The bitmap also takes over
    // the quality the detector gives for cached images.
    surface->ui_memblt(memblt(QRect(0, 0, 16, 16), &bitmap.image, QPoint(0, 0), RASTEROP_COPYPEN));
    EXPECT_TRUE(bitmap.image.sent());
    EXPECT_EQ(bitmap.image.quality(), 77);
    sendFrame();
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/CI", "D/MB"}));
    const QString difference = firstDifference(browser.screen(), screen());
    EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
}

// ---------------------------------------------------------------------------
// Brushes

TEST_F(Blits, PatternAndHatchedBrushesPaintAsTheBrowserDoes)
{
    // The rectangle starts at (3, 5), which is not a multiple of 8, so the pixels below also show
    // that the pattern is laid from the screen's origin and not from the rectangle's corner.
    start();
    PATBLT_ORDER pattern = patblt(QRect(3, 5, 50, 21), RASTEROP_COPYPEN, BS_PATTERN, 0x00FF0000u, 0x000000FFu);
    const uint8_t bytes[8] = {0xFF, 0x81, 0x42, 0x24, 0x18, 0x00, 0x0F, 0xF0};
    std::memcpy(pattern.brush.p8x8, bytes, 8);
    // The pointer is set on the finished order, because it has to point into that order's own
    // bytes; a copy made later would still point at the first one's.
    pattern.brush.data = pattern.brush.p8x8;
    surface->ui_patblt(pattern);
    // The first byte is the bottom row of the pattern; bit 1 is the background.
    EXPECT_EQ(screen().pixel(9, 7), 0xFF0000FFu) << "row 7 of the pattern, all background";
    EXPECT_EQ(screen().pixel(8, 6), 0xFF0000FFu) << "row 6: 0x81, the leftmost bit set";
    EXPECT_EQ(screen().pixel(9, 6), 0xFFFF0000u);
    // Column 15 is 15 % 8 = 7, the last bit of 0x81, which is set and gives the background again.
    EXPECT_EQ(screen().pixel(15, 6), 0xFF0000FFu);

    // Seven hatch numbers, the last beyond the known styles, each with its own raster operation
    // from 0 to 12 in steps of two. At 25 wide and 30 apart the rectangles do not touch.
    for (uint32_t hatch = 0; hatch <= 6; ++hatch) {
        PATBLT_ORDER hatched = patblt(QRect(int(hatch) * 30, 60, 25, 40), RasterOp(hatch * 2), BS_HATCHED,
                                      0x0000FF00u, 0x00FFFFFFu);
        hatched.brush.hatch = hatch;
        surface->ui_patblt(hatched);
    }
    sendFrame();
    const QStringList names = displayOnly(deliver());
    // One pattern brush and seven hatched ones: a hatch travels as an 8 x 8 pattern with the same
    // command.
    EXPECT_EQ(names.count(QStringLiteral("D/PBWBB")), 8);
    EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
    const QString difference = firstDifference(browser.screen(), screen());
    EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
    // A hatch style above 5 paints all in the foreground colour.
    EXPECT_EQ(screen().pixel(185, 70), applyRop(12, 0xFF00FF00u, 0xFF000000u));
}

// Fixes how often each kind of brush calls the detector. The nested pairs of a hatched brush come
// from its being painted through the pattern brush's path.
TEST_F(Blits, HatchedBrushesBracketTwiceNullBrushesNothingCachedOnesOnlyReport)
{
    start();
    const QRect r(10, 10, 8, 8);
    PATBLT_ORDER hatched = patblt(r, RASTEROP_COPYPEN, BS_HATCHED, 0x00102030u, 0x00405060u);
    hatched.brush.hatch = 4;
    surface->ui_patblt(hatched);
    EXPECT_EQ(detector()->calls, QStringList({RecordingDetector::describe("before", r, r, IMAGE_NONE, RDP_UNKNOWN, {}),
                                              RecordingDetector::describe("before", r, r, IMAGE_NONE, RDP_UNKNOWN, {}),
                                              RecordingDetector::describe("after", r, r, IMAGE_NONE, RDP_UNKNOWN, {}),
                                              RecordingDetector::describe("after", r, r, IMAGE_NONE, RDP_UNKNOWN, {})}));
    detector()->calls.clear();
    const QImage before = screen().copy();
    // A null brush makes no detector call and sends no command, so it is missing from the list at
    // the end.
    surface->ui_patblt(patblt(QRect(40, 40, 8, 8), RASTEROP_COPYPEN, BS_NULL, 0x00FFFFFFu, 0));
    EXPECT_TRUE(detector()->calls.isEmpty());

    // The connection has no brush cache in this test, so neither brush can be found. The blits are
    // still reported and forwarded, since the browser looks the brush up in its own cache.
    PATBLT_ORDER mono = patblt(QRect(40, 40, 8, 8), RASTEROP_COPYPEN, CACHED_BRUSH | 1, 0x00112233u, 0x00445566u);
    mono.brush.bpp = 1;
    mono.brush.index = 9;
    surface->ui_patblt(mono);
    PATBLT_ORDER colour = patblt(QRect(60, 40, 8, 8), RASTEROP_COPYPEN, CACHED_BRUSH | 3, 0, 0);
    colour.brush.bpp = 8;
    colour.brush.index = 4;
    surface->ui_patblt(colour);
    EXPECT_EQ(detector()->calls.size(), 4) << "each announced and reported";
    EXPECT_TRUE(firstDifference(screen(), before).isEmpty()) << "a missing brush paints nothing";
    // The colours of the cached one-bit brush's command are in the reverse
    // order of the pattern brush's.
    EXPECT_TRUE(session->frameBuffer().contains("\"PBWCBB\",[1122867,4478310,9,40,40,8,8,12]"))
        << session->frameBuffer().constData();
    sendFrame();
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/PBWBB", "D/PBWCBB", "D/PBWCCB"}));
}

// A brush dropped while commands are held back would be absent when a later order names its entry,
// so these orders go out regardless. They change no pixels, hence no detector call.
TEST_F(Blits, BrushCacheEntriesReachTheBrowserWhateverTheDetectorSays)
{
    start();
    detectors->last()->generateCommands = false;
    CACHE_BRUSH_ORDER mono;
    mono.index = 3;
    mono.bpp = 1;
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(mono.data, bytes, 8);
    surface->ui_cache_brush(mono);
    CACHE_BRUSH_ORDER colour;
    colour.index = 5;
    // The depth chooses the way: one bit per pixel goes out as D/CBB, a deeper brush as D/CCB.
    colour.bpp = 32;
    for (int i = 0; i < 64; ++i)
        colour.colorPattern[i] = 0xFF000000u | uint32_t(i * 0x030201);
    surface->ui_cache_brush(colour);
    sendFrame();
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/CBB", "D/CCB"}));
    EXPECT_TRUE(detector()->calls.isEmpty());
}

TEST_F(Blits, CachedBrushesPaintWithTheConnectionsBrushesAsTheBrowserDoes)
{
    // The cache has to exist before the brush orders arrive, as the surface stores each brush in
    // the connection's cache at that moment.
    display->brushes = std::make_shared<rdpBrushCache>();
    start();
    // A one-bit brush whose first byte (the bottom row) is all ones, and a
    // colour brush of 64 different pixels.
    CACHE_BRUSH_ORDER mono;
    mono.index = 9;
    mono.bpp = 1;
    const uint8_t bytes[8] = {0xFF, 0x81, 0x42, 0x24, 0x18, 0x0F, 0xF0, 0x01};
    std::memcpy(mono.data, bytes, 8);
    surface->ui_cache_brush(mono);
    CACHE_BRUSH_ORDER colour;
    colour.index = 4;
    colour.bpp = 24;
    // 63 * 0x030507 still fits in 24 bits, so the 64 colours all differ and the top byte stays FF.
    // A swapped row or column cannot go unnoticed.
    for (int i = 0; i < 64; ++i)
        colour.colorPattern[i] = 0xFF000000u | uint32_t(i * 0x030507);
    surface->ui_cache_brush(colour);
    ASSERT_TRUE(display->brushes->brush_bitmap_cache_get(9));
    ASSERT_TRUE(display->brushes->color_brush_cache_get(4));
    EXPECT_FALSE(display->brushes->color_brush_cache_get(9)) << "one-bit and colour slots are apart";

    screen().fill(0xFF000000u);
    surface->paint_screen();
    const QRect r(0, 0, 24, 24);
    const QRect c(40, 0, 24, 24);
    int row = 0;
    for (RasterOp rop : {RASTEROP_COPYPEN, RASTEROP_XORPEN, RASTEROP_MERGEPEN, RASTEROP_NOTCOPYPEN}) {
        // Each rectangle over the one before, so that the operations meet
        // pixels other than black.
        const QPoint down(0, 12 * row++);
        // The rectangles are 24 high and move down by 12, so each covers the lower half of the one
        // before. As 12 is not a multiple of 8, a brush laid from the rectangle's corner would
        // show a shifted pattern.
        PATBLT_ORDER m = patblt(r.translated(down), rop, CACHED_BRUSH | 1, 0x00112233u, 0x00D0E0F0u);
        m.brush.bpp = 1;
        m.brush.index = 9;
        surface->ui_patblt(m);
        PATBLT_ORDER k = patblt(c.translated(down), rop, CACHED_BRUSH | 3, 0, 0);
        k.brush.bpp = 24;
        k.brush.index = 4;
        surface->ui_patblt(k);
    }
    // On the server: bit 1 of the pattern in the background colour (the
    // bottom row of each 8-row tile), bit 0 in the foreground; the colour
    // brush's pixels from the screen's origin.
    EXPECT_EQ(screen().pixel(3, 7), 0xFFD0E0F0u);
    EXPECT_EQ(screen().pixel(1, 6), 0xFF112233u);
    EXPECT_EQ(screen().pixel(0, 6), 0xFFD0E0F0u);
    // Column 45 is 45 % 8 = 5 and the row is 3, so the pixel is entry 8 * 3 + 5 = 29.
    EXPECT_EQ(screen().pixel(40 + 5, 3), colour.colorPattern[8 * 3 + 5]);
    sendFrame();
    const QStringList names = displayOnly(deliver());
    EXPECT_EQ(names.count(QStringLiteral("D/PBWCBB")), 4);
    EXPECT_EQ(names.count(QStringLiteral("D/PBWCCB")), 4);
    EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
    const QString difference = firstDifference(browser.screen(), screen());
    EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
}

TEST_F(Blits, ABrushWithoutAConnectionIsNotKeptAndAnIndexBeyondTheCacheIsDropped)
{
    start();
    CACHE_BRUSH_ORDER mono;
    mono.index = 2;
    mono.bpp = 1;
    std::memset(mono.data, 0x55, 8);
    // No connection context yet: the browser still gets the brush.
    surface->ui_cache_brush(mono);
    // The cache is made after the order, so entry 2 stays empty on the server although the browser
    // has the brush.
    display->brushes = std::make_shared<rdpBrushCache>();
    EXPECT_FALSE(display->brushes->brush_bitmap_cache_get(2));
    // An index past the end must not be wrapped or clamped into another entry, so the loop looks
    // at all of them.
    mono.index = 64;
    surface->ui_cache_brush(mono);
    for (uint32_t i = 0; i < rdpBrushCache::kEntries; ++i)
        EXPECT_FALSE(display->brushes->brush_bitmap_cache_get(i)) << i;

    const QImage before = screen().copy();
    // White is the foreground and 0x55 has clear bits, so a brush painted by mistake would leave
    // white pixels on the screen.
    PATBLT_ORDER m = patblt(QRect(4, 4, 8, 8), RASTEROP_COPYPEN, CACHED_BRUSH | 1, 0x00FFFFFFu, 0);
    m.brush.bpp = 1;
    m.brush.index = 2;
    surface->ui_patblt(m);
    EXPECT_TRUE(firstDifference(screen(), before).isEmpty()) << "the brush sent before the connection is not there";
    sendFrame();
    // Both brush orders and the blit are forwarded, although the server kept neither brush and
    // painted nothing.
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/CBB", "D/CBB", "D/PBWCBB"}));
}

// Checks the brush images by themselves, without a surface or a session.
TEST(RemoteBrushes, RowsBottomUpColoursByBitAndAlignedColourPixels)
{
    const uint8_t bytes[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0x80};
    const RemoteBrushBitmap brush(bytes, Qt::red, Qt::blue);
    EXPECT_EQ(brush.pixel(0, 7), QColor(Qt::blue).rgb()) << "first byte FF: bottom row in the background";
    EXPECT_EQ(brush.pixel(7, 7), QColor(Qt::blue).rgb());
    EXPECT_EQ(brush.pixel(0, 0), QColor(Qt::blue).rgb()) << "last byte 0x80: top row, leftmost bit";
    EXPECT_EQ(brush.pixel(1, 0), QColor(Qt::red).rgb());

    uint32_t pixels[64];
    for (int i = 0; i < 64; ++i)
        pixels[i] = 0xFF000000u | uint32_t(i);
    const auto colour = create_color_brush(pixels);
    // The pixel data has to start on a 16-byte boundary, which a copy into ordinary image memory
    // would not promise.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(colour->image().constBits()) % 16, 0u);
    // Row 2, column 3 is entry 8 * 2 + 3 = 19: colour brushes run from the top down, unlike the
    // one-bit patterns.
    EXPECT_EQ(colour->image().pixel(3, 2), 0xFF000000u | 19u);
    // Without pixels the brush is opaque white and can still be used.
    const auto blank = create_color_brush(nullptr);
    EXPECT_EQ(blank->image().pixel(5, 5), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Desktop save and restore

TEST_F(Blits, TheSaveImageIsFilledInBandsOfTwentyRows)
{
    // A rectangle 500 wide is needed to run past the 480 columns of the save image. The model
    // browser is made again so that its desktop has the same size.
    display->desktop = QSize(512, 64);
    browser = model_browser::ModelBrowser(display->desktop);
    start(false);
    // One block of the copy: where it lies on the screen, where it goes in the save image, and its
    // size.
    struct Piece {
        QPoint screen, save;
        QSize size;
    };
    struct Case {
        const char* name;
        // A band is 480 x 20 = 9600 pixels, so position / 9600 gives the band and the remainder /
        // 20 the column. 9600 * 23 + 20 * 470 is band 23, which starts at row 460, column 470.
        uint32_t position;
        QRect rect;
        std::vector<Piece> pieces;
    };
    // The rectangle is cut into strips 20 rows high, and each strip runs along the bands. In the
    // first case the top strip fills band 0 with 480 columns and puts its last 20 in band 1. The
    // next strip, 10 rows high, goes on at column 20 of band 1, has room for 460 columns, and
    // leaves 40 for band 2. In the second case 10 columns remain before the last band ends, and
    // the rest is not saved.
    const std::vector<Case> cases = {
        {"from the start, 500 x 30",
         0,
         QRect(0, 0, 500, 30),
         {{QPoint(0, 0), QPoint(0, 0), QSize(480, 20)},
          {QPoint(480, 0), QPoint(0, 20), QSize(20, 20)},
          {QPoint(0, 20), QPoint(20, 20), QSize(460, 10)},
          {QPoint(460, 20), QPoint(0, 40), QSize(40, 10)}}},
        {"the last band, cut where the area ends",
         9600 * 23 + 20 * 470,
         QRect(100, 10, 20, 20),
         {{QPoint(100, 10), QPoint(470, 460), QSize(10, 20)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The save image outlives a case, so what the case before left in it has to be cleared for
        // the full comparison.
        surface->painter().desktopSaveImage().fill(0xFF000000u);
        noisyScreen(c.position + 1);
        const QImage before = screen().copy();
        SAVE_BITMAP_ORDER save;
        save.savedBitmapPosition = c.position;
        save.nLeftRect = c.rect.left();
        save.nTopRect = c.rect.top();
        // Right and bottom are inclusive in this order, which is just what QRect gives: 0 to 499
        // for a width of 500.
        save.nRightRect = c.rect.right();
        save.nBottomRect = c.rect.bottom();
        save.operation = 0;
        surface->ui_save_bitmap(save);
        QImage expected(480, 480, QImage::Format_RGB32);
        expected.fill(0xFF000000u);
        for (const Piece& p : c.pieces)
            for (int y = 0; y < p.size.height(); ++y)
                for (int x = 0; x < p.size.width(); ++x)
                    expected.setPixel(p.save.x() + x, p.save.y() + y, before.pixel(p.screen.x() + x, p.screen.y() + y));
        const QString difference = firstDifference(surface->painter().desktopSaveImage(), expected);
        EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();

        // A restore of the same position and rectangle reads them back.
        screen().fill(0xFF000000u);
        save.operation = 1;
        surface->ui_save_bitmap(save);
        // The screen was blanked first, so these pixels can only come from the save image. The
        // last pixel of each piece is checked, where a wrong width or height would show. Columns
        // cut off in saving belong to no piece and are not looked at.
        for (const Piece& p : c.pieces)
            EXPECT_EQ(screen().pixel(p.screen + QPoint(p.size.width() - 1, p.size.height() - 1)),
                      before.pixel(p.screen + QPoint(p.size.width() - 1, p.size.height() - 1)));
    }
}

TEST_F(Blits, TheSaveImageIsMadeByTheFirstOrderAndARestoreOfNothingSavedPaintsBlack)
{
    start(false);
    // A session that never uses the order holds no save image.
    EXPECT_TRUE(surface->painter().desktopSaves().image().isNull());
    noisyScreen(7);
    const QRect r(20, 10, 30, 25);
    SAVE_BITMAP_ORDER restore;
    // This is band 2, column 100. At 25 rows the rectangle takes two strips, so more than one band
    // is read.
    restore.savedBitmapPosition = 9600 * 2 + 20 * 100;
    restore.nLeftRect = r.left();
    restore.nTopRect = r.top();
    restore.nRightRect = r.right();
    restore.nBottomRect = r.bottom();
    restore.operation = 1;
    surface->ui_save_bitmap(restore);
    // A restore makes the image too, at full size and black, so reading it before any save is
    // defined.
    EXPECT_EQ(surface->painter().desktopSaves().image().size(), QSize(480, 480));
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ASSERT_EQ(screen().pixel(x, y), 0xFF000000u) << x << "," << y;
}

TEST_F(Blits, ARestoreIsForwardedOnlyAfterAForwardedSave)
{
    start();
    const QRect r(10, 10, 30, 20);
    // The operation is not set, and its default is a save, as the D/BS below shows.
    SAVE_BITMAP_ORDER save;
    save.nLeftRect = r.left();
    save.nTopRect = r.top();
    save.nRightRect = r.right();
    save.nBottomRect = r.bottom();
    surface->ui_save_bitmap(save);
    save.operation = 1;
    surface->ui_save_bitmap(save);
    // A forwarded restore is reported with the ordinary operation type; compare the one at the end
    // of this test.
    EXPECT_EQ(detector()->calls.last(), RecordingDetector::describe("after", r, r, IMAGE_NONE, RDP_UNKNOWN, {}));
    sendFrame();
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/BS", "D/BR"}));

    // Saved while display commands are not allowed: the browser has no copy.
    detector()->generateCommands = false;
    save.operation = 0;
    surface->ui_save_bitmap(save);
    detector()->generateCommands = true;
    save.operation = 1;
    surface->ui_save_bitmap(save);
    // The restore is painted on the server and reported with another type, although commands are
    // allowed again. What counts is whether the latest save was forwarded, not the state at the
    // time of the restore.
    EXPECT_EQ(detector()->calls.last(),
              RecordingDetector::describe("after", r, r, IMAGE_NONE, RDP_NON_IMAGE_USE_CACHE, {}));
    sendFrame();
    EXPECT_TRUE(displayOnly(deliver()).isEmpty());
}
