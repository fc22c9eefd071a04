// The immediate frame detector: every image paint goes to the browser at
// once as one image of the painted area at quality 88, and every paint that
// changed something ends a frame. Driven through the real drawing surface and
// the real browser session (its data pump and debug commands), with the
// model browser decoding what the socket carried.

#include "DetectorFixture.h"
#include "ShellFakes.h"

#include <QRegularExpression>

#include <cstdlib>

using namespace displaytest;

namespace {

// Mean and largest difference of the red, green and blue bytes of two
// images of one size.
struct Difference {
    double mean = 0;
    int largest = 0;
};
Difference difference(const QImage& a, const QImage& b)
{
    Difference d;
    long long sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16}) {
                const int delta = std::abs(int((a.pixel(x, y) >> shift) & 0xFF) - int((b.pixel(x, y) >> shift) & 0xFF));
                sum += delta;
                d.largest = std::max(d.largest, delta);
            }
    d.mean = double(sum) / (3.0 * a.width() * a.height());
    return d;
}

QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(4 * x, 5 * y, 2 * (x + y)));
    return image;
}

// One outline of the overlay: its first point list and colour.
struct Outline {
    QString points;
    unsigned colour;
};

} // namespace

class Immediate : public DetectorFixture {
protected:
    void SetUp() override
    {
        DetectorFixture::SetUp();
        start();
        ASSERT_NE(immediate(), nullptr);
        deliver();
    }

    // Whether the frame buffer ends a frame: everything in it is to be sent.
    bool frameEnded() const
    {
        BrowserOutput& output = session->output();
        return output.displayDataToSendLen() > 0 && output.displayDataToSendLen() == output.frameBuffer().size();
    }

    QList<Outline> outlines() const
    {
        static const QRegularExpression polyline(QStringLiteral("\"DP\",\\[\\[(.*?)\\],(\\d+),12\\]"));
        QList<Outline> out;
        QRegularExpressionMatchIterator it = polyline.globalMatch(QString::fromLatin1(session->frameBuffer()));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            out << Outline{m.captured(1), m.captured(2).toUInt()};
        }
        return out;
    }

    // Forgets what the browser session holds and has sent.
    void reset()
    {
        session->SendCurrentData("test");
        session->frameBuffer().clear();
        deliver();
        side->qualities.clear();
    }
};

TEST_F(Immediate, AnImagePaintReachesTheBrowserAtOnceAsOneImageWithTheFrameEnd)
{
    const struct {
        const char* name;
        bool lz4Images;
        QImage picture;
        QRect rect;
        QList<int> jpegQualities; // JPEG compressions the gateway made
        double meanLimit;
        int largestLimit;
    } cases[] = {
        // 48 x 40 is above the gateway's always-LZ4 size: JPEG at 88.
        {"JPEG", false, gradient(48, 40), QRect(20, 30, 48, 40), {88}, 1.5, 16},
        // 30 x 30 goes as LZ4 when the browser takes it: exact.
        {"LZ4", true, noise(30, 30, 4), QRect(100, 60, 30, 30), {}, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setBrowser(80, c.lz4Images);
        reset();
        pumpHostData([&] { surface->ui_paint_bitmap(c.rect, RemoteImage(c.picture, 0)); });
        const QStringList names = deliver();
        EXPECT_EQ(displayOnly(names), QStringList({"D/IB"}));
        EXPECT_EQ(names.last(), QStringLiteral("C/PS")) << "the data pump sent the ended frame as one packet";
        EXPECT_EQ(side->qualities, c.jpegQualities);
        ASSERT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
        const Difference d = difference(browser.screen().copy(c.rect), c.picture);
        EXPECT_LE(d.mean, c.meanLimit);
        EXPECT_LE(d.largest, c.largestLimit);
    }
}

TEST_F(Immediate, ACachedBitmapGoesToTheBrowsersCacheAtTheDecidedQualityAndThePaintAsAnImage)
{
    // The listing is text to classifier version 4 and image to version 5.
    const QImage listing = QImage(QStringLiteral(PORTAVO_ANALYSIS_FIXTURES "/xterm_dark_ls.png"))
                               .convertToFormat(QImage::Format_RGB32)
                               .copy(0, 0, 64, 48);
    ASSERT_FALSE(listing.isNull());
    const struct {
        const char* name;
        bool lz4Images;
        int version;
        QImage bitmap;
        QList<int> jpegQualities; // the cache entry's, then the image's
    } cases[] = {
        {"a text bitmap", false, 4, listing, {95, 88}},
        {"an image bitmap", false, 5, listing, {80, 88}},
        // Lossless, and small enough that the image goes as LZ4 as well.
        {"a small bitmap", true, 5, noise(32, 32, 3), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setBrowser(80, c.lz4Images);
        display->flags.compressionAlgorithm = c.version;
        reset();
        screen().fill(Qt::black); // so that every blit changes pixels
        RemoteImage bitmap(c.bitmap, 0);
        MEMBLT_ORDER order;
        order.nLeftRect = 64;
        order.nTopRect = 64;
        order.nWidth = c.bitmap.width();
        order.nHeight = c.bitmap.height();
        order.rasterOp = RASTEROP_COPYPEN;
        order.cacheId = 1;
        order.cacheIndex = 7;
        order.cachedImage = &bitmap;
        surface->ui_memblt(order);
        EXPECT_TRUE(frameEnded());
        session->SendCurrentData("test");
        EXPECT_EQ(displayOnly(deliver()), QStringList({"D/CI", "D/MB", "D/IB"}));
        EXPECT_EQ(side->qualities, c.jpegQualities);
        ASSERT_TRUE(browser.errors().isEmpty()) << browser.errors().join('\n').toStdString();
    }
}

TEST_F(Immediate, FillsEndAFrameAsDisplayCommandsUnchangedAndCapturedAreasDoNothing)
{
    // A fill forwarded as a display command: no image, but the frame ends.
    surface->patblt_solid_color(RASTEROP_COPYPEN, QRect(10, 10, 30, 20), QColor(Qt::red));
    EXPECT_TRUE(frameEnded());
    session->SendCurrentData("test");
    EXPECT_EQ(displayOnly(deliver()), QStringList({"D/PB"}));
    EXPECT_EQ(browser.screen().pixel(15, 15), QColor(Qt::red).rgb());
    EXPECT_TRUE(side->qualities.isEmpty());

    const struct {
        const char* name;
        QRect changed;
        RdpImageType type;
        RdpCommand command;
    } nothing[] = {
        {"an image blit equal to the screen", QRect(), IMAGEBLT, RDP_UNKNOWN},
        {"a cached blit equal to the screen", QRect(), MEMBLT_NOT_WAITING, RDP_MEMBLT},
        {"an area saved", QRect(0, 0, 64, 64), IMAGE_NONE, RDP_CLIENT_SIDE_CAPTURE},
        {"the source of a screen copy", QRect(0, 0, 64, 64), IMAGEBLT, RDP_CLIENT_SIDE_CAPTURE},
    };
    for (const auto& c : nothing) {
        SCOPED_TRACE(c.name);
        reset();
        surface->after_paint(QRect(0, 0, 64, 64), c.changed, c.type, c.command, QPoint());
        EXPECT_TRUE(session->frameBuffer().isEmpty());
        EXPECT_EQ(session->output().displayDataToSendLen(), 0) << "no frame end";
        EXPECT_FALSE(session->SendCurrentData("test"));
    }
}

TEST_F(Immediate, OnlyThePartOfAPaintInsideTheScreenIsSent)
{
    // The screen is 256 x 192.
    surface->after_paint(QRect(240, 180, 40, 40), QRect(240, 180, 16, 12), IMAGEBLT, RDP_UNKNOWN, QPoint());
    static const QRegularExpression imageBlt(QStringLiteral("\"IB\",\\[\"[^\"]*\",([0-9,]+)\\]"));
    EXPECT_EQ(imageBlt.match(QString::fromLatin1(session->frameBuffer())).captured(1), QStringLiteral("240,180,16,12"));
    reset();
    surface->after_paint(QRect(300, 300, 10, 10), QRect(300, 300, 10, 10), IMAGEBLT, RDP_UNKNOWN, QPoint());
    EXPECT_FALSE(session->frameBuffer().contains("\"IB\""));
}

TEST_F(Immediate, TheImagesOverlayOutlinesEveryPaintByTypeThickWhenSentAndEndsTheFrame)
{
    display->flags.debugFrameDetectionImages = true;
    const auto rgb = [](Qt::GlobalColor c) { return unsigned(QColor(c).rgb() & 0xFFFFFF); };
    const struct {
        RdpImageType type;
        bool sent;
        unsigned colour;
        int outlines;
    } cases[] = {
        {IMAGE_NONE, true, rgb(Qt::yellow), 3},          {IMAGE_NONE, false, rgb(Qt::yellow), 1},
        {IMAGEBLT, true, rgb(Qt::red), 3},               {IMAGEBLT, false, rgb(Qt::darkRed), 1},
        {MEMBLT_NOT_WAITING, true, rgb(Qt::green), 3},   {MEMBLT_NOT_WAITING, false, rgb(Qt::darkGreen), 1},
        {MEMBLT_WAITING, true, rgb(Qt::blue), 3},        {MEMBLT_WAITING, false, rgb(Qt::darkBlue), 1},
        {RdpImageType(7), true, rgb(Qt::magenta), 3},    {RdpImageType(7), false, rgb(Qt::darkMagenta), 1},
    };
    const QRect area(8, 16, 24, 24);
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(RdpImageTypeNames(c.type)).arg(c.sent).toStdString());
        reset();
        surface->after_paint(area, c.sent ? area : QRect(), c.type, RDP_UNKNOWN, QPoint());
        const QList<Outline> drawn = outlines();
        ASSERT_EQ(drawn.size(), c.outlines);
        EXPECT_EQ(drawn.first().points, QStringLiteral("[31,16],[8,16],[8,39],[31,39],[31,16]"));
        for (const Outline& o : drawn)
            EXPECT_EQ(o.colour, c.colour);
        EXPECT_EQ(session->frameBuffer().contains("\"IB\""), c.sent && c.type != IMAGE_NONE);
        EXPECT_TRUE(frameEnded()) << "sent or not, the outline ends the frame";
    }
    // A capture draws no outline either.
    reset();
    surface->after_paint(area, area, IMAGEBLT, RDP_CLIENT_SIDE_CAPTURE, QPoint());
    EXPECT_TRUE(session->frameBuffer().isEmpty());
}

TEST_F(Immediate, WithTheSessionGoneTheImageIsStillSentButNoFrameEnds)
{
    display->flags.debugFrameDetectionImages = true;
    std::weak_ptr<FakeDisplaySession> gone = display;
    side->display.reset();
    display.reset();
    ASSERT_TRUE(gone.expired());
    surface->after_paint(QRect(0, 0, 32, 32), QRect(0, 0, 32, 32), IMAGEBLT, RDP_UNKNOWN, QPoint());
    EXPECT_TRUE(session->frameBuffer().contains("\"IB\""));
    EXPECT_FALSE(session->frameBuffer().contains("\"DP\"")) << "no overlay";
    EXPECT_EQ(session->output().displayDataToSendLen(), 0) << "no frame end";
}

TEST_F(Immediate, DefersNothingAndStillFollowsTheRdp8Check)
{
    FrameDetectorImmediate& d = *immediate();
    EXPECT_FALSE(d.hasDeferredData());
    EXPECT_FALSE(d.isInRdpFrame());
    EXPECT_FALSE(d.supportsCollapseMode());
    EXPECT_TRUE(d.shouldGenerateDisplayCommands());
    for (RdpImageType type : {IMAGE_NONE, IMAGEBLT, MEMBLT_WAITING, MEMBLT_NOT_WAITING})
        EXPECT_EQ(d.shouldUseClientSideCaching(QRect(0, 0, 64, 64), type), type == MEMBLT_NOT_WAITING);
    d.flushAllFrames(-10000);
    EXPECT_TRUE(session->frameBuffer().isEmpty());

    // Tiles on the 64-pixel grid inside frames keep it consistent; a paint
    // off the grid does not.
    surface->set_in_frame(true);
    surface->after_paint(QRect(64, 128, 64, 64), QRect(64, 128, 64, 64), IMAGEBLT, RDP_MEMBLT, QPoint());
    surface->set_in_frame(false);
    EXPECT_TRUE(d.first());
    surface->set_in_frame(true);
    surface->after_paint(QRect(65, 128, 64, 64), QRect(65, 128, 64, 64), IMAGEBLT, RDP_MEMBLT, QPoint());
    EXPECT_FALSE(d.first());
}

TEST_F(Immediate, TheAlgorithmDebugCommandSwitchesToAndFromItFlushingNothing)
{
    // Start with the other detector, then the browser's command 30 twice.
    display->flags.frameDetectionAlgorithm = FrameDetectionRegionBased;
    surface->initFrameDetection(false, -1);
    ASSERT_EQ(immediate(), nullptr);
    reset();

    // The browser's first code only switches its debug mode on.
    session->debugCommand(0);
    session->debugCommand(30);
    pumpHostData([&] { surface->ui_paint_bitmap(QRect(0, 0, 16, 16), RemoteImage(noise(16, 16, 2), 0)); });
    ASSERT_NE(immediate(), nullptr);
    EXPECT_EQ(display->flags.frameDetectionAlgorithm, FrameDetectionImmediate);
    EXPECT_EQ(displayOnly(deliver()).count(QStringLiteral("D/IB")), 1) << "the paint went out at once";

    session->frameBuffer().clear();
    session->debugCommand(30);
    session->processDebugCommands();
    EXPECT_EQ(immediate(), nullptr);
    EXPECT_EQ(display->flags.frameDetectionAlgorithm, FrameDetectionRegionBased);
    EXPECT_FALSE(session->frameBuffer().contains("\"IB\"")) << "the immediate detector had nothing deferred";
    EXPECT_EQ(detectors->algorithms.mid(detectors->algorithms.size() - 2),
              QList<FrameDetectionAlgorithm>({FrameDetectionImmediate, FrameDetectionRegionBased}));
}
