// The model browser against the gateway's real display encoders: every
// display instruction draws what the browser draws, so that tests of the
// display pipeline can compare its picture with the server's screen image.

#include "DisplayFakes.h"
#include "graphics/RemoteImage.h"

#include <QPainter>

using namespace displaytest;
using model_browser::applyRop;

// Checks applyRop against the sixteen operations written out as C expressions. In each of the red,
// green and blue bytes of p and d all four pairs of pen and destination bit occur, so a wrong bit
// in an operation's truth table changes the result.
TEST(ModelRasterOps, TheSixteenBinaryOperationsOfMsRdpegdi)
{
    const uint32_t p = 0xFF0F33C5u, d = 0xFF5A6699u;
    const struct {
        int rop;
        const char* name;
        uint32_t result;
    } cases[] = {
        {0, "R2_BLACK", 0},
        {1, "R2_NOTMERGEPEN", ~(p | d)},
        {2, "R2_MASKNOTPEN", ~p & d},
        {3, "R2_NOTCOPYPEN", ~p},
        {4, "R2_MASKPENNOT", p & ~d},
        {5, "R2_NOT", ~d},
        {6, "R2_XORPEN", p ^ d},
        {7, "R2_NOTMASKPEN", ~(p & d)},
        {8, "R2_MASKPEN", p & d},
        {9, "R2_NOTXORPEN", ~(p ^ d)},
        {10, "R2_NOP", d},
        {11, "R2_MERGENOTPEN", ~p | d},
        {12, "R2_COPYPEN", p},
        {13, "R2_MERGEPENNOT", p | ~d},
        {14, "R2_MERGEPEN", p | d},
        {15, "R2_WHITE", 0xFFFFFFFFu},
    };
    // The expressions also act on the alpha byte, so it is masked off and set to FF: R2_BLACK must
    // give FF000000, not 0.
    for (const auto& c : cases)
        EXPECT_EQ(applyRop(c.rop, p, d), 0xFF000000u | (c.result & 0xFFFFFFu)) << c.name;
}

namespace {

// A session whose images are lossless (LZ4), so that what the model
// decodes is exact; the model starts from a noise picture sent as an image.
class ModelBrowserTest : public SurfaceFixture {
protected:
    // The image settings are made before the session starts. The first image covers the whole
    // desktop and must arrive bit for bit, because the tests derive their expected pixels from
    // picture.
    void SetUp() override
    {
        SurfaceFixture::SetUp();
        side->imageQuality = 100;
        side->losslessType = 2;
        session->SetInfo();
        start(false);
        picture = noise(display->desktop.width(), display->desktop.height(), 21);
        api().ImageBlt(picture.rect(), RemoteImage(picture, 100));
        send();
        ASSERT_EQ(browser.screen(), picture);
    }
    RdpApi::Display& api() { return session->rdpApi()->display; }
    // Sends what the test has drawn and hands it to the browser. The error check sits here so that
    // an instruction the model could not apply is reported by its text, not only as a difference
    // in pixels.
    void send()
    {
        sendFrame();
        deliver();
        EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
    }
    // The picture with f applied to every pixel of rect.
    QImage with(const QRect& rect, const std::function<QRgb(int, int, QRgb)>& f) const
    {
        // Works on a copy and leaves picture alone, so a test that chains steps must assign the
        // result back to picture before the next call.
        QImage out = picture.copy();
        // Clipping to the image keeps setPixel in range when rect hangs over an edge.
        const QRect area = rect.intersected(out.rect());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                out.setPixel(x, y, f(x, y, out.pixel(x, y)));
        return out;
    }
    void expectPicture(const QImage& expected)
    {
        const QString difference = firstDifference(browser.screen(), expected);
        EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
    }

    // The picture the tests expect the browser to show; sending an instruction does not change it.
    QImage picture;
};

} // namespace

TEST_F(ModelBrowserTest, FillsApplyTheirRasterOperation)
{
    const QRect rect(10, 12, 30, 20);
    api().DstBlt(RASTEROP_NOT, rect);
    // This fill covers x 15 to 44 and y 17 to 36 and so overlaps the inverted area; pixels in both
    // must show ~d ^ 123456.
    api().PatBlt(RASTEROP_XORPEN, rect.translated(5, 5), QColor(0x12, 0x34, 0x56));
    api().DrawRect(QRect(100, 100, 4, 4), QColor(Qt::yellow));
    send();
    // R2_NOT ignores the pen, so the black passed here has no effect on the result.
    QImage expected = with(rect, [](int, int, QRgb d) { return applyRop(5, 0xFF000000u, d); });
    picture = expected;
    expected = with(rect.translated(5, 5), [](int, int, QRgb d) { return applyRop(6, 0xFF123456u, d); });
    picture = expected;
    expected = with(QRect(100, 100, 4, 4), [](int, int, QRgb) { return 0xFFFFFF00u; });
    expectPicture(expected);
}

TEST_F(ModelBrowserTest, CachedImagesAndScreenCopiesReadTheirSourcePoint)
{
    const QImage cached = noise(40, 30, 22);
    api().CacheImage(3, 17, cached, 100);
    api().MemBlt(RASTEROP_COPYPEN, QRect(50, 60, 20, 10), 3, 17, QPoint(5, 7));
    api().MemBlt(RASTEROP_MASKPEN, QRect(0, 0, 40, 30), 3, 17, QPoint(0, 0));
    send();
    // Pixel (50, 60) shows cached pixel (5, 7), and the last one, (69, 69), shows (24, 16).
    picture = with(QRect(50, 60, 20, 10), [&](int x, int y, QRgb) { return cached.pixel(x - 50 + 5, y - 60 + 7); });
    picture = with(QRect(0, 0, 40, 30), [&](int x, int y, QRgb d) { return applyRop(8, cached.pixel(x, y), d); });
    expectPicture(picture);

    // Copies over themselves in every direction equal a copy through a
    // separate buffer.
    for (const QPoint& by : {QPoint(1, 1), QPoint(-1, -1), QPoint(0, 5), QPoint(-7, 0)}) {
        SCOPED_TRACE(dbgPos(by).toStdString());
        const QRect destination(60, 40, 50, 40);
        // The expected pixels are read from this snapshot, taken before the copy; each round
        // starts from the screen the previous one left.
        const QImage before = browser.screen().copy();
        // The source lies at the destination minus the move. For (0, 5) row 45 must show the old
        // row 40, which a plain top-down copy would already have overwritten with row 35.
        api().ScrBlt(RASTEROP_COPYPEN, destination, destination.topLeft() - by);
        send();
        picture = before;
        picture = with(destination, [&](int x, int y, QRgb) { return before.pixel(x - by.x(), y - by.y()); });
        expectPicture(picture);
    }
}

TEST_F(ModelBrowserTest, TheClipRestrictsUntilItIsReset)
{
    api().SetClipRect(QRect(20, 20, 10, 10));
    api().PatBlt(RASTEROP_COPYPEN, QRect(0, 0, 50, 50), QColor(Qt::red));
    api().ResetClipRect();
    // This fill lies wholly outside the earlier clip, so it would leave no trace if the clip were
    // still in force.
    api().PatBlt(RASTEROP_COPYPEN, QRect(100, 100, 5, 5), QColor(Qt::green));
    send();
    picture = with(QRect(20, 20, 10, 10), [](int, int, QRgb) { return 0xFFFF0000u; });
    picture = with(QRect(100, 100, 5, 5), [](int, int, QRgb) { return 0xFF00FF00u; });
    expectPicture(picture);
    EXPECT_FALSE(browser.clip().has_value());
}

TEST_F(ModelBrowserTest, PatternBrushesRepeatFromTheOriginBottomRowFirst)
{
    // The first byte is the bottom row: FF paints it in the background.
    const RdpApi::Display::Pattern bottom = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    const QRgb foreground = 0xFF102030u, background = 0xFFA0B0C0u;
    api().PatBltWithBrushBitmap(RASTEROP_COPYPEN, QRect(3, 3, 20, 20), bottom, QColor::fromRgb(foreground),
                                QColor::fromRgb(background));
    send();
    // Rows 7 and 15 are the background ones: y mod 8 is 7 there and picks byte 0. Counting from
    // the rectangle's top at 3 would give rows 10 and 18 instead.
    picture = with(QRect(3, 3, 20, 20), [&](int, int y, QRgb) { return (y & 7) == 7 ? background : foreground; });
    expectPicture(picture);

    // The cached one-bit brush takes its colours the other way round on the
    // wire and draws the same.
    const RdpApi::Display::Pattern left = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    api().CacheBrushBitmap(4, left);
    api().PatBltWithCachedBrushBitmap(RASTEROP_COPYPEN, QRect(40, 0, 16, 8), 4, QColor::fromRgb(background),
                                      QColor::fromRgb(foreground));
    send();
    // 0x80 sets only the leftmost pixel of each pattern row, so columns 40 and 48 take the
    // background.
    picture = with(QRect(40, 0, 16, 8), [&](int x, int, QRgb) { return (x & 7) == 0 ? background : foreground; });
    expectPicture(picture);

    QImage tile(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            tile.setPixel(x, y, qRgb(x * 30, y * 30, 99));
    api().CacheColorBrush(2, tile);
    api().PatBltWithCachedColorBrush(RASTEROP_COPYPEN, QRect(5, 100, 20, 12), 2);
    send();
    // A colour tile is not flipped like the one-bit pattern: the corner (5, 100) shows tile pixel
    // (5, 4), since 100 mod 8 is 4.
    picture = with(QRect(5, 100, 20, 12), [&](int x, int y, QRgb) { return tile.pixel(x % 8, y % 8); });
    expectPicture(picture);
}

TEST_F(ModelBrowserTest, ASavedAreaComesBackAtItsPosition)
{
    const QRect area(10, 10, 200, 30);
    const QImage saved = picture.copy(area);
    // A band of the save image holds 480 x 20 = 9600 pixels, so this position lies 40 pixels into
    // the second band, and the area's 30 rows need more than one band.
    api().DesktopSave(9600 + 40, area);
    // The blue fill wipes the area, so the saved pixels can only come back through the restore.
    api().PatBlt(RASTEROP_COPYPEN, area, QColor(Qt::blue));
    api().DesktopRestore(9600 + 40, area);
    send();
    EXPECT_EQ(browser.screen().copy(area), saved);
}

TEST_F(ModelBrowserTest, LinesAndTheDesktopSize)
{
    // Both end points belong to the line: x 0 to 9 turn white and x 10 does not.
    api().DrawLine(RASTEROP_COPYPEN, QPoint(0, 150), QPoint(9, 150), QColor(Qt::white));
    api().DrawPolyline(RASTEROP_COPYPEN, {QPoint(20, 160), QPoint(20, 165)}, QColor(Qt::white));
    send();
    for (int x = 0; x <= 9; ++x)
        EXPECT_EQ(browser.screen().pixel(x, 150), 0xFFFFFFFFu) << x;
    for (int y = 160; y <= 165; ++y)
        EXPECT_EQ(browser.screen().pixel(20, y), 0xFFFFFFFFu) << y;
    EXPECT_NE(browser.screen().pixel(10, 150), 0xFFFFFFFFu);

    // After the resize picture no longer matches the screen, so only the size and the far corner
    // are checked; that corner must be black, not old noise.
    session->rdpApi()->control.DesktopSize(QSize(64, 32));
    deliver();
    EXPECT_EQ(browser.screen().size(), QSize(64, 32));
    EXPECT_EQ(browser.screen().pixel(63, 31), 0xFF000000u);
}

TEST_F(ModelBrowserTest, PointerInstructionsChangeOnlyThePointer)
{
    QImage shape(16, 16, QImage::Format_ARGB32);
    shape.fill(0x80FF0000u);
    api().CacheCursor(5, shape, 3, 4);
    api().SetCursor(5);
    api().MoveCursor(QPoint(30, 40));
    deliver();
    EXPECT_EQ(browser.currentCursor(), 5);
    EXPECT_EQ(browser.cursors().value(5).size(), QSize(16, 16));
    EXPECT_EQ(browser.cursorPosition(), QPoint(30, 40));
    api().SetNullCursor();
    deliver();
    EXPECT_EQ(browser.currentCursor(), -1);
    api().SetDefaultCursor();
    deliver();
    EXPECT_EQ(browser.currentCursor(), -2);
    // picture is still the one from SetUp, so a pixel touched by a pointer instruction would show
    // up here.
    expectPicture(picture);
}

TEST(ModelBrowser, LongNamesUnknownInstructionsAndMissingPayloads)
{
    model_browser::ModelBrowser browser(QSize(8, 8));
    // 16777215 is FFFFFF. The white fill covers (0, 0) to (1, 1) and the inversion (1, 1) to (2,
    // 2), so the two overlap in just one pixel, and (2, 2) inverts the initial black.
    browser.receive(false, R"(["display","PatBlt",[16777215,0,0,2,2,12],"display","DstBlt",[1,1,2,2,5]])");
    EXPECT_EQ(browser.applied(), QStringList({"PB", "DB"}));
    EXPECT_EQ(browser.screen().pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(browser.screen().pixel(1, 1), 0xFF000000u) << "white inverted";
    EXPECT_EQ(browser.screen().pixel(2, 2), 0xFFFFFFFFu) << "black inverted";
    EXPECT_TRUE(browser.errors().isEmpty());

    // The two errors are the unknown XYZ and the image whose binary message never came; the lone
    // "!" adds none.
    browser.receive(false, R"(["D","XYZ",null,"D","IB",["^image/lz4",0,0,1,1],"!"])");
    EXPECT_EQ(browser.errors().size(), 2) << browser.errors().join('\n').toStdString();
    browser.receive(false, "not json");
    EXPECT_EQ(browser.errors().size(), 3);
}
