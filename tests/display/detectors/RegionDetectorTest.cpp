// The region-based frame detector, driven by paint scripts through the real
// drawing surface and the real browser session: the instruction streams the
// socket carries for the detector's worked examples, and the model browser
// applying them, which must show the server's screen image after every
// frame (catching lost tiles, wrong run source points and stale strips).

#include "RegionFixture.h"
#include "ShellFakes.h"

#include <QRegularExpression>

using namespace displaytest;

namespace {

// A stream without the packet-size acknowledgement's arguments (they hold
// byte counts of the encodings).
QStringList shape(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines)
        out << (line.startsWith(QLatin1String("C/PS")) ? QStringLiteral("C/PS") : line);
    return out;
}

} // namespace

class Region : public RegionFixture {
protected:
    void SetUp() override
    {
        RegionFixture::SetUp();
        start();
        ASSERT_NE(region(), nullptr);
        stream();
        side->qualities.clear();
    }

    // The stream since the last call, shaped, one instruction a line.
    std::string frames() { return shape(stream()).join(QLatin1Char('\n')).toStdString(); }
    QList<int> qualities()
    {
        const QList<int> q = side->qualities;
        side->qualities.clear();
        return q;
    }
};

// ---------------------------------------------------------------------------
// Change collection

TEST_F(Region, ThinLinesOfChangesGoAtOnceAndEverythingElseWaits)
{
    display->flags.classificationMode = ClassificationImage;
    run("parse\n"
        "image 0,0,10,5 photo\n"
        "image 10,0,10,5 photo\n"
        "image 20,0,10,5 photo\n");
    EXPECT_EQ(frames(), "") << "30 x 5 is no strip yet";
    EXPECT_EQ(region()->deferredRegion(), QRect(0, 0, 30, 5));

    run("image 30,0,10,5 photo");
    EXPECT_EQ(frames(), std::string("D/IB img 0 0 40 5\n|\nC/PS\n|")) << "40 x 5 is a strip, sent at once";
    EXPECT_TRUE(region()->stripSent());
    EXPECT_TRUE(browserMatches(6, 80));

    // Once a strip went, any thin change goes at once.
    run("image 100,0,1,20 photo");
    EXPECT_EQ(frames(), std::string("D/IB img 100 0 1 20\n|\nC/PS\n|"));
    run("image 120,0,20,20 photo\n"
        "image 140,40,8,14 photo\n");
    EXPECT_EQ(frames(), "");
    EXPECT_FALSE(region()->stripSent());
    EXPECT_EQ(region()->deferredRegion(), QRect(120, 0, 28, 54));

    run("@1100\nflush 100\nsend");
    EXPECT_EQ(frames(), std::string("D/IB img 120 0 28 54\n|\nC/PS\n|"));
    EXPECT_EQ(qualities(), QList<int>({80, 80, 80}));
    EXPECT_TRUE(browserMatches(6, 80));
}

TEST_F(Region, DisplayCommandsFollowThePendingImagesAndCollapseOrRestoresJoinTheRegion)
{
    display->flags.classificationMode = ClassificationImage;
    // A fill drawn with a display command: the images before it go first,
    // without a frame end, and the fill itself is not deferred.
    run("parse\n"
        "image 10,10,30,30 photo\n"
        "fill 20,20,50,50 ff0000\n");
    EXPECT_EQ(frames(), "");
    EXPECT_EQ(session->output().displayDataToSendLen(), 0) << "no frame end yet";
    EXPECT_TRUE(region()->deferredRegion().isEmpty());
    EXPECT_NE(region()->oldestNonImageChange(), FrameDetectionRegionBased3::kNone) << "the frame still ends by age";
    run("@1100\nflush 100\nsend");
    EXPECT_EQ(frames(), std::string("D/IB img 10 10 30 30\nD/PB 16711680 20 20 50 50 12\n|\nC/PS\n|"));
    EXPECT_TRUE(browserMatches(6, 80));

    // A restore the browser cannot do joins the region.
    run("parse\nrestore 100,100,20,10 00ff00");
    EXPECT_EQ(region()->deferredRegion(), QRect(100, 100, 20, 10));
    EXPECT_TRUE(region()->cellChanged(100, 100));
    run("@1300\nflush 100\nsend");
    EXPECT_EQ(frames(), std::string("D/IB img 100 100 20 10\n|\nC/PS\n|"));
    EXPECT_TRUE(browserMatches(6, 80));
}

TEST_F(Region, ClientCachingOnlyWhereSomeCellUnderTheBitmapIsUnmarked)
{
    FrameDetectionRegionBased3& d = *region();
    run("parse\nimage 0,0,64,64 photo\n");
    const QRect fourCells(0, 0, 64, 64);
    EXPECT_FALSE(d.shouldUseClientSideCaching(fourCells, MEMBLT_NOT_WAITING));
    EXPECT_TRUE(d.shouldUseClientSideCaching(fourCells.translated(32, 0), MEMBLT_NOT_WAITING));
    for (RdpImageType type : {IMAGE_NONE, IMAGEBLT, MEMBLT_WAITING})
        EXPECT_FALSE(d.shouldUseClientSideCaching(QRect(128, 0, 64, 64), type));
    d.setCollapseFrameMode(true);
    d.flushAllFrames(100);
    EXPECT_FALSE(d.shouldUseClientSideCaching(QRect(128, 0, 64, 64), MEMBLT_NOT_WAITING)) << "collapse mode";

    // A bitmap forwarded to the browser's cache leaves the region and the
    // cells alone but starts the frame's clock.
    FrameDetectionRegionBased3 fresh(surface.get(), display, rdpApiFamily(session->rdpApi(), &RdpApi::display), [this] { return clock; });
    fresh.beforeParse();
    fresh.afterDrawRect(QRect(128, 64, 64, 64), QRect(128, 64, 64, 64), MEMBLT_NOT_WAITING, RDP_MEMBLT, QPoint());
    EXPECT_TRUE(fresh.deferredRegion().isEmpty());
    EXPECT_FALSE(fresh.cellChanged(128, 64));
    EXPECT_EQ(fresh.oldestImageChange(), clock);
}

TEST_F(Region, ACellMapOfTheDesktopAndNoIndexOutsideIt)
{
    EXPECT_EQ(region()->gridColumns(), 8);
    EXPECT_EQ(region()->gridRows(), 6);
    display->desktop = QSize(1920, 1080);
    region()->beforeParse();
    EXPECT_EQ(region()->gridColumns(), 60);
    EXPECT_EQ(region()->gridRows(), 34);
    display->desktop = QSize(256, 192);
    region()->beforeParse();

    // Rectangles reaching past the desktop, or wholly beside it, mark only
    // the cells inside.
    const struct {
        QRect rect;
        int cells;
    } cases[] = {
        {QRect(200, 150, 500, 500), 4},  // columns 6-7, rows 4-5
        {QRect(-40, -40, 50, 50), 1},    // reaches in at the corner
        {QRect(256, 0, 10, 10), 0},      // right of the desktop
        {QRect(0, 192, 10, 10), 0},      // below it
        {QRect(-1000, -1000, 10, 10), 0},
        {QRect(0, 0, 100000, 100000), 48},
    };
    for (const auto& c : cases) {
        FrameDetectionRegionBased3 d(surface.get(), display, rdpApiFamily(session->rdpApi(), &RdpApi::display), [this] { return clock; });
        d.afterDrawRect(c.rect, c.rect, IMAGEBLT, RDP_UNKNOWN, QPoint());
        int marked = 0;
        for (FrameDetectionRegionBased3::ChangeType v : d.cellMap())
            marked += v;
        EXPECT_EQ(marked, c.cells) << qPrintable(dbgRectXYWH(c.rect));
    }
}

TEST_F(Region, ADetectorInstalledDuringAParseSendsThePaintsItGetsBeforeItsFirstBeforeParse)
{
    display->flags.classificationMode = ClassificationImage;
    // The batch starts with the old detector; the host resizes the desktop
    // in it, which installs a new detector, and then paints.
    run("parse");
    display->desktop = QSize(192, 128);
    surface->createScreenImage(display->desktop);
    browser = model_browser::ModelBrowser(display->desktop);
    surface->initFrameDetection(false, -1);
    ASSERT_NE(region(), nullptr);
    run("image 10,10,30,20 photo\n"
        "@1100\nflush 100\nsend");
    EXPECT_EQ(frames(), std::string("D/IB img 10 10 30 20\n|\nC/PS\n|"));
}

// ---------------------------------------------------------------------------
// Sending

TEST_F(Region, TilesOfABatchGoAsOneStripWithABlitPerRun)
{
    // Five adjacent tiles in one row and two in the next, three unchanged
    // tiles in the region's bounds: not mostly changed, so the lists go.
    display->flags.classificationMode = ClassificationText;
    desktop(640, 480);
    start();
    stream();
    run("parse\n"
        "image 0,0,320,64 photo\n"
        "image 0,64,128,64 photo\n"
        "image 319,127,1,1 000000\n"  // the region's far corner
        "@1100\nflush 100\nsend");
    // The corner tile is changed too: 5 + 2 + 1 in the text list, in row
    // order, one strip of 8.
    EXPECT_EQ(frames(), std::string("D/CI img -1 0\nD/MB 0 0 320 64 -1 0 0 0 12\nD/MB 0 64 128 64 -1 0 320 0 12\nD/MB 256 64 64 64 -1 0 448 0 12\n|\nC/PS\n|"));
    EXPECT_EQ(qualities(), QList<int>({95}));
    EXPECT_TRUE(browserMatches(4, 60));
}

TEST_F(Region, ShortTilesAreWhiteOutsideTheirPixelsInTheStrip)
{
    // 100 x 40: two tiles, 64 x 40 and 36 x 40, one text and one image, so
    // neither kind dominates and each list goes as its own strip.
    run("parse\n"
        "image 20,30,64,40 text\n"
        "image 84,30,36,40 photo\n");
    ASSERT_EQ(display->flags.classificationMode, ClassificationDynamic);
    run("@1100\nflush 100\nsend");
    EXPECT_EQ(frames(), std::string("D/CI img -1 0\nD/MB 20 30 64 40 -1 0 0 0 12\nD/CI img -1 0\nD/MB 84 30 36 40 -1 0 0 0 12\n|\nC/PS\n|"));
    EXPECT_EQ(qualities(), QList<int>({95, 80}));
    const QImage strip = browser.imageCache().value(qMakePair(-1, 0));
    ASSERT_EQ(strip.size(), QSize(64, 64));
    int dark = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if ((x >= 36 || y >= 40) && qGray(strip.pixel(x, y)) < 235)
                ++dark;
    EXPECT_EQ(dark, 0) << "the unused part of the column is white";
    EXPECT_TRUE(browserMatches(4, 90));
}

TEST_F(Region, ThreeHundredTilesGoAsStripsOf256And44AndEachStripIsEncodedWhenAppended)
{
    // 1280 x 960: 300 tiles, a grid of 1200 cells. Lossless (LZ4) tiles
    // make the comparison exact; the second strip overwrites the stripe
    // buffer before the packet leaves.
    desktop(1280, 960);
    start();
    setBrowser(80, true);
    stream();
    QImage screenPixels = noise(1280, 960, 7);
    surface->draw_image(QRect(0, 0, 1280, 960), screenPixels);
    QVector<QRect> tiles;
    for (int y = 0; y < 960; y += 64)
        for (int x = 0; x < 1280; x += 64)
            tiles << QRect(x, y, 64, 64);
    ASSERT_EQ(tiles.size(), 300);
    region()->sendWithCaching(tiles, 100, Qt::black);
    EXPECT_EQ(region()->stripeSlots(), 256);
    sendFrame();
    const QStringList lines = shape(stream());
    EXPECT_EQ(lines.count(QStringLiteral("D/CI img -1 0")), 2);
    // Whole rows of 20 tiles are runs; row 12 is cut at the strip's end.
    EXPECT_EQ(lines.count(QStringLiteral("D/MB 0 768 1024 64 -1 0 15360 0 12")), 1) << qPrintable(lines.join('\n'));
    EXPECT_EQ(lines.count(QStringLiteral("D/MB 1024 768 256 64 -1 0 0 0 12")), 1);
    EXPECT_TRUE(browserMatches());
}

TEST_F(Region, TheWholeRegionGoesAsOneImageWhenOneKindDominates)
{
    // Single kinds and mostly-changed regions, with the classifier's own
    // answers (a listing is text, a noise tile image).
    const struct {
        const char* script;
        const char* sent;
        int quality;
    } cases[] = {
        // Two text tiles and nothing unchanged: one image at the text quality.
        {"image 0,0,128,64 text", "D/IB img 0 0 128 64", 95},
        // Noise everywhere: the image quality.
        {"image 0,0,128,128 photo", "D/IB img 0 0 128 128", 80},
        // 9 of 10 tiles changed (p = 90), 8 image and 1 text: T < I but
        // T > e = 0, so no single image.
        {"image 0,0,256,64 photo\nimage 0,64,64,64 text\nimage 64,64,64,64 photo\n"
         "image 128,64,64,64 photo\nimage 256,64,1,1 000000",
         nullptr, 0},
    };
    desktop(640, 480);
    start();
    stream();
    // Frames by age: the host does not draw the RDP 8 way.
    region()->setNotConsistentWithRdp8();
    for (const auto& c : cases) {
        clock += 1000;
        qualities();
        run(QStringLiteral("parse\n%1\nflush -10000\nsend").arg(QLatin1String(c.script)));
        const std::string lines = frames();
        if (c.sent) {
            EXPECT_EQ(lines, std::string(c.sent) + "\n|\nC/PS\n|") << c.script;
            EXPECT_EQ(qualities(), QList<int>({c.quality})) << c.script;
        } else {
            EXPECT_NE(lines.find("D/CI img -1 0\nD/MB"), std::string::npos) << c.script;
        }
        EXPECT_TRUE(browserMatches(6, 90)) << c.script;
    }
}

TEST_F(Region, TheRegionIsCutToTheScreenImageBeforeAnyPixelIsRead)
{
    display->flags.classificationMode = ClassificationImage;
    // A paint reported past the screen's edge, straight to the detector.
    region()->beforeParse();
    surface->draw_image(QRect(200, 150, 56, 42), noise(56, 42, 4));
    region()->afterDrawRect(QRect(200, 150, 500, 500), QRect(200, 150, 500, 500), IMAGEBLT, RDP_UNKNOWN, QPoint());
    run("@1100\nflush 100\nsend");
    EXPECT_EQ(frames(), std::string("D/IB img 200 150 56 42\n|\nC/PS\n|"));

    // The screen shrinks under a deferred region: nothing outside is read.
    run("parse\nimage 100,100,150,80 photo");
    surface->createScreenImage(QSize(64, 64));
    run("@1300\nflush 100\nsend");
    EXPECT_EQ(frames(), "");
    EXPECT_FALSE(region()->hasDeferredData());
}

TEST_F(Region, TheStripeSizeFollowsTheGridAndIsNeverZero)
{
    const struct {
        QSize desktop;
        int batch;
    } cases[] = {{QSize(0, 0), 1}, {QSize(64, 64), 4}, {QSize(300, 20), 10}, {QSize(1920, 1080), 256}};
    for (const auto& c : cases) {
        display->desktop = c.desktop;
        FrameDetectionRegionBased3 d(surface.get(), display, rdpApiFamily(session->rdpApi(), &RdpApi::display), [this] { return clock; });
        EXPECT_EQ(d.setStripeSize(), c.batch) << c.desktop.width() << "x" << c.desktop.height();
    }
}

// ---------------------------------------------------------------------------
// Frame ends

TEST_F(Region, FramesByAgeEndWhenTheOldestChangeHasWaited)
{
    display->flags.classificationMode = ClassificationImage;
    const struct {
        int maxAge;
        uint64_t notYet;
        uint64_t due;
    } cases[] = {{25, 1024, 1025}, {100, 1099, 1100}, {0, 999, 1000}};
    for (const auto& c : cases) {
        clock = 1000;
        run("parse\nimage 5,5,20,20 photo");
        clock = c.notYet;
        region()->flushAllFrames(c.maxAge);
        EXPECT_TRUE(region()->hasDeferredData()) << c.maxAge;
        clock = c.due;
        region()->flushAllFrames(c.maxAge);
        EXPECT_FALSE(region()->hasDeferredData()) << c.maxAge;
        EXPECT_TRUE(session->output().hasDisplayDataToSend()) << "frameCompleted(false) marked the frame";
        run("send");
        EXPECT_EQ(frames(), std::string("D/IB img 5 5 20 20\n|\nC/PS\n|"));
    }
    // A negative age sends whatever waits, at once.
    run("@5000\nparse\nimage 5,5,20,20 photo\nflush -10000\nsend");
    EXPECT_EQ(frames(), std::string("D/IB img 5 5 20 20\n|\nC/PS\n|"));
    EXPECT_TRUE(browserMatches(6, 80));
}

// What keeps the browser session's 20 ms pass running: a change whose
// frame has not left yet, by age or at the host's end marker.
TEST_F(Region, AChangeKeepsThePassPendingUntilItsFrameHasLeft)
{
    display->flags.classificationMode = ClassificationImage;
    EXPECT_FALSE(region()->framesPending());
    run("parse\nbegin\nimage 0,0,64,64 photo\n@9000\nflush 25");
    EXPECT_TRUE(region()->framesPending()) << "inside the host's frame";
    run("end\nsend");
    EXPECT_FALSE(region()->framesPending());
    // Drawn outside the host's frames, changes end by age.
    for (const char* paint : {"image 5,5,20,20 photo", "fill 5,5,20,20 FF0000"}) {
        SCOPED_TRACE(paint);
        clock = 10000;
        run(QStringLiteral("parse\n") + QLatin1String(paint));
        clock = 10024;
        region()->flushAllFrames(25);
        EXPECT_TRUE(region()->framesPending());
        clock = 10025;
        region()->flushAllFrames(25);
        EXPECT_FALSE(region()->framesPending());
        run("send");
    }
}

TEST_F(Region, RdpFramesEndAtTheHostsMarkerAndNotByAge)
{
    display->flags.classificationMode = ClassificationImage;
    run("parse\nbegin\n"
        "image 0,0,64,64 photo\n"
        "image 64,0,64,64 photo\n"
        "@9000\nflush 25\nflush -10000\nsend");
    EXPECT_TRUE(region()->consistentWithRdp8());
    EXPECT_EQ(frames(), "") << "inside the host's frame nothing leaves";
    run("end");
    EXPECT_EQ(frames(), std::string("D/IB img 0 0 128 64\n|\nC/PS\n|")) << "the marker sends at once";
    run("flush -10000\nsend");
    EXPECT_EQ(frames(), "");
    EXPECT_EQ(display->flags.rdpFrameMarkers, 1u);
    EXPECT_EQ(display->flags.framesSent, 1u);
    EXPECT_TRUE(browserMatches(6, 80));
}

TEST_F(Region, SlowFramesAreLoggedAtTheirEndTenTimesAtMost)
{
    for (int i = 0; i < 11; ++i) {
        clock += 100;
        run("begin");
        clock += 6000;
        run("end");
    }
    const QStringList slow = display->log.filter(QStringLiteral("frame took too long"));
    ASSERT_EQ(slow.size(), 10);
    EXPECT_EQ(slow.first(), QStringLiteral("*** setInFrame: frame took too long to send: 6000, m_id=0"));
    run("end");
    EXPECT_EQ(display->log.filter(QStringLiteral("Got two same inframe values in a row: 0")).size(), 1);
    // A frame left open is reported on every flush.
    run("begin\n@900000\nflush 25\nflush 25");
    EXPECT_EQ(display->log.filter(QStringLiteral("took too long to receive a frame end message")).size(), 2);
}

// A host that paints the whole desktop in aligned 64 x 64 tiles outside
// any frame (xrdp repainting a running desktop for a new connection, with
// its cached bitmaps and plain tiles) draws the way RDP 8 does but sends
// no frame markers: the browser session's pass after the paints finds that
// out, and the frame ends by age with every tile in it. Waiting for an end
// marker instead kept the browser black until the host drew something
// unaligned.
TEST_F(Region, AlignedTilesDrawnOutsideAnyFrameEndByAgeAndReachTheBrowser)
{
    const struct {
        const char* name;
        const char* before;
    } cases[] = {
        {"a host that sends no markers", ""},
        {"drawn after the host's last frame", "parse\nbegin\nimage 0,0,64,64 noise:1\nend\nsend"},
    };
    unsigned seed = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        surface->initFrameDetection(false, -1);
        run(QString::fromLatin1(c.before));
        stream();
        ASSERT_TRUE(region()->consistentWithRdp8());
        // Six cached bitmaps and six plain tiles, each of a colour of its
        // own, every pixel new.
        QString paints;
        for (int y = 0; y < 192; y += 64)
            for (int x = 0; x < 256; x += 64)
                paints += QStringLiteral("%1 %2,%3,64,64 %4\n")
                              .arg(QLatin1String((x + y) % 128 ? "image" : "cached"))
                              .arg(x)
                              .arg(y)
                              .arg((seed++ * 0x1F3A57u) & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
        pumpHostData([&] { run(paints); });
        EXPECT_FALSE(region()->consistentWithRdp8());
        EXPECT_EQ(frames(), "") << "the frame is not old yet";
        clock += 100;
        session->OnRdpData(false, 0);
        const QStringList lines = shape(stream());
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^D/CI img 2 "))).size(), 6)
            << qPrintable(lines.join('\n'));
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^D/MB .* 2 \\d+ 0 0 12$"))).size(), 6);
        EXPECT_EQ(lines.count(QStringLiteral("C/PS")), 1) << qPrintable(lines.join('\n'));
        EXPECT_FALSE(region()->hasDeferredData());
        EXPECT_TRUE(browserMatches(6, 80));
    }
}

// ---------------------------------------------------------------------------
// Collapse mode

TEST_F(Region, CollapseModeMergesFramesUntilTheFlowControlAsksForThem)
{
    display->flags.classificationMode = ClassificationImage;
    FrameDetectionRegionBased3& d = *region();
    EXPECT_TRUE(d.supportsCollapseMode());
    d.setCollapseFrameMode(true);
    EXPECT_TRUE(d.getCollapseFrameMode()) << "asked for";
    EXPECT_TRUE(d.shouldGenerateDisplayCommands()) << "not before the next pass";

    // Three frames by age while collapsed: one region, three detected, none
    // sent, no display command for the fill.
    run("@1000\nparse\nimage 0,0,20,20 photo\n@1100\nflush 100\nsend\n"
        "@1200\nparse\nfill 40,40,20,20 00ff00\n@1300\nflush 100\nsend\n"
        "@1400\nparse\nimage 100,100,20,20 photo\n@1500\nflush 100\nsend");
    EXPECT_TRUE(d.collapseActive());
    EXPECT_FALSE(d.shouldGenerateDisplayCommands());
    EXPECT_EQ(frames(), "");
    EXPECT_EQ(d.deferredRegion(), QRect(0, 0, 120, 120));
    EXPECT_EQ(display->flags.framesDetected, 3u);
    EXPECT_EQ(display->flags.framesSent, 0u);

    // The flow control asks for the collapsed frame: one frame goes.
    // Two of its four tiles changed: one strip, a blit each.
    run("release\n@1600\nparse\nflush 25\nsend");
    EXPECT_EQ(frames(), std::string("D/CI img -1 0\nD/MB 0 0 64 64 -1 0 0 0 12\nD/MB 64 64 56 56 -1 0 64 0 12\n|\nC/PS\n|"));
    EXPECT_EQ(display->flags.framesSent, 1u);
    EXPECT_TRUE(d.collapseActive()) << "still collapsed";
    EXPECT_TRUE(browserMatches(6, 80));

    // Leaving with changes waiting: they go first, then the mode ends.
    run("@1700\nparse\nimage 0,0,10,10 photo\ncollapse off\n@1800\nparse");
    EXPECT_TRUE(d.collapseActive());
    run("@1900\nflush 100\nsend");
    EXPECT_FALSE(d.collapseActive());
    EXPECT_EQ(frames(), std::string("D/IB img 0 0 10 10\n|\nC/PS\n|"));
    EXPECT_TRUE(d.shouldGenerateDisplayCommands());

    // Leaving with nothing waiting: at the next pass.
    run("collapse on\nflush 100\ncollapse off");
    EXPECT_TRUE(d.collapseActive());
    run("parse");
    EXPECT_FALSE(d.collapseActive());
    EXPECT_EQ(d.collapseRequest(), 0);

    // Leaving while not collapsed stays pending; entering replaces it.
    d.setCollapseFrameMode(false);
    run("flush 100");
    EXPECT_FALSE(d.collapseActive());
    EXPECT_EQ(d.collapseRequest(), FrameDetectionRegionBased3::kLeaveCollapse);
    EXPECT_FALSE(d.getCollapseFrameMode());
}

TEST_F(Region, CollapsedChangesDueAtOnceDoNotWrapEarlyInASession)
{
    display->flags.classificationMode = ClassificationImage;
    FrameDetectionRegionBased3& d = *region();
    run("@10\ncollapse on\nparse\nimage 3,3,30,30 photo\nflush 25\nrelease\n@20\nparse");
    EXPECT_EQ(d.oldestImageChange(), 0u) << "10 - 50 is 0, not a time far in the future";
    run("flush 25\nsend");
    EXPECT_EQ(frames(), "");
    run("@25\nflush 25\nsend");
    EXPECT_EQ(frames(), std::string("D/IB img 3 3 30 30\n|\nC/PS\n|"));
}

TEST_F(Region, RdpFramesInCollapseModeLeaveOnlyAfterASendRequestBetweenFrames)
{
    display->flags.classificationMode = ClassificationImage;
    FrameDetectionRegionBased3& d = *region();
    run("collapse on\nparse\nbegin\nimage 0,0,64,64 photo\nend\nflush -10000\nsend");
    EXPECT_EQ(frames(), "") << "collapsed";
    EXPECT_TRUE(d.hasDeferredData());
    // Asked for while nothing of the next frame is drawn yet: it goes.
    run("begin\nrelease\nflush -10000\nsend");
    EXPECT_EQ(frames(), std::string("D/IB img 0 0 64 64\n|\nC/PS\n|"));
    // Asked for while the next frame is being drawn: at that frame's end.
    run("image 64,0,64,64 photo\nend\nbegin\nimage 128,0,64,64 photo\nrelease\nflush -10000\nsend");
    EXPECT_EQ(frames(), "") << "the host is inside a frame";
    run("end");
    EXPECT_EQ(frames(), std::string("D/IB img 64 0 128 64\n|\nC/PS\n|"));
    EXPECT_TRUE(d.consistentWithRdp8());
    EXPECT_TRUE(browserMatches(6, 80));
}

// A host that draws aligned tiles but sends no frame markers at all is
// told apart from an RDP 8 host at the first flush; in collapse mode its
// changes must leave when the flow control asks for them, or the browser's
// picture freezes.
TEST_F(Region, CollapsedChangesOfAHostWithoutFrameMarkersLeaveWhenAskedFor)
{
    display->flags.classificationMode = ClassificationImage;
    FrameDetectionRegionBased3& d = *region();
    run("collapse on\nparse\nimage 0,0,64,64 photo\nimage 64,0,64,64 photo\nflush -10000\nsend");
    EXPECT_EQ(frames(), "") << "collapsed";
    ASSERT_FALSE(d.consistentWithRdp8());
    ASSERT_FALSE(d.rdpFrameOpen());
    run("release\nflush -10000\nsend");
    EXPECT_EQ(frames(), std::string("D/IB img 0 0 128 64\n|\nC/PS\n|"));
    EXPECT_FALSE(d.hasDeferredData());
    // Leaving the mode then works too.
    run("parse\nimage 128,0,64,64 photo\ncollapse off\nflush -10000\nsend");
    EXPECT_EQ(frames(), std::string("D/IB img 128 0 64 64\n|\nC/PS\n|"));
    run("flush -10000");
    EXPECT_FALSE(d.collapseActive());
    EXPECT_TRUE(browserMatches(6, 80));
}

// ---------------------------------------------------------------------------
// Movies

TEST_F(Region, AMovieFrameWaitsLongerAndIsCutWhereThePaintingReturnsToItsFirstTile)
{
    display->flags.classificationMode = ClassificationImage;
    desktop(640, 480);
    start();
    stream();
    region()->setNotConsistentWithRdp8();
    // A 320 x 256 area (70 cells) painted tile by tile in four slices.
    auto movieFrame = [&](unsigned) {
        QString script;
        for (int y = 0; y < 256; y += 64)
            for (int x = 0; x < 320; x += 64)
                script += QStringLiteral("image %1,%2,64,64 photo\n").arg(64 + x).arg(64 + y);
        return script;
    };
    for (int slice = 0; slice < 4; ++slice)
        run(QStringLiteral("@%1\nparse\n").arg(1000 + 25 * slice) + movieFrame(10 * slice) + "flush -1\nsend");
    frames();
    run("@1100\nparse");
    ASSERT_TRUE(region()->moviePlayingOnScreen());

    // The next frame: a first tile of the movie starts a region of its own
    // and waits 250 ms, not the age limit.
    run(movieFrame(100));
    EXPECT_TRUE(region()->moviePlayingInDeferred());
    run("@1200\nflush 25\nsend");
    EXPECT_EQ(frames(), "");
    // Painting comes back to the top-left tile: the previous movie frame
    // goes at once, before that tile is painted.
    run("image 64,64,64,64 photo");
    EXPECT_EQ(frames(), std::string("D/IB img 64 64 320 256\n|\nC/PS\n|"));
    // Its clock started at the last flush's time stamp, 1200.
    run("@1449\nflush 25\nsend");
    EXPECT_EQ(frames(), "");
    run("@1450\nflush 25\nsend");
    EXPECT_EQ(frames(), std::string("D/IB img 64 64 64 64\n|\nC/PS\n|"));
    EXPECT_TRUE(browserMatches(6, 80));
    // Movie pixels are not kept in the browser's cache.
    EXPECT_FALSE(region()->shouldUseClientSideCaching(QRect(64, 64, 64, 64), MEMBLT_NOT_WAITING));
}

// ---------------------------------------------------------------------------
// Selection

TEST_F(Region, SelectionFlushesOnlyWhenAskedAndKeepsTheDetectorWithoutTheSession)
{
    display->flags.classificationMode = ClassificationImage;
    run("parse\nimage 0,0,20,20 photo");
    // A resize or redirection: the deferred change is dropped.
    surface->initFrameDetection(false, -1);
    run("send");
    EXPECT_EQ(frames(), "");
    ASSERT_NE(region(), nullptr);
    EXPECT_FALSE(region()->hasDeferredData());

    // The debug command's switch: flushed first, then replaced.
    run("parse\nimage 30,30,20,20 photo");
    surface->initFrameDetection(true, FrameDetectionImmediate);
    run("send");
    EXPECT_EQ(frames(), std::string("D/IB img 30 30 20 20\n|\nC/PS\n|"));
    EXPECT_EQ(region(), nullptr);
    EXPECT_EQ(display->flags.frameDetectionAlgorithm, FrameDetectionImmediate);

    // Any other value than 0 is the region-based detector.
    surface->initFrameDetection(false, 7);
    ASSERT_NE(region(), nullptr);
    EXPECT_EQ(display->flags.frameDetectionAlgorithm, FrameDetectionRegionBased);

    // With the session gone the detector stays.
    FrameDetector* before = surface->currentDetector();
    std::weak_ptr<FakeDisplaySession> watch = display;
    side->display.reset();
    display.reset();
    ASSERT_TRUE(watch.expired());
    surface->initFrameDetection(true, FrameDetectionImmediate);
    EXPECT_EQ(surface->currentDetector(), before);
}

TEST_F(Region, TheAlgorithmDebugCommandSendsTheDeferredChangesBeforeSwitching)
{
    display->flags.classificationMode = ClassificationImage;
    run("parse\nimage 0,0,20,20 photo");
    session->debugCommand(0);
    session->debugCommand(30);
    session->processDebugCommands();
    EXPECT_EQ(region(), nullptr);
    run("send");
    // The corner square after it is the browser session's debug-mode mark.
    EXPECT_EQ(frames().rfind("D/IB img 0 0 20 20\n|\nC/PS\n|\nD/DR", 0), 0u);
    session->debugCommand(30);
    session->processDebugCommands();
    EXPECT_NE(region(), nullptr);
}

// The browser session's own pass drives the detector: host data with
// paints, then the flush and the send.
TEST_F(Region, TheBrowserSessionsPassSendsAFrameOnceItIsOld)
{
    display->flags.classificationMode = ClassificationImage;
    pumpHostData([&] { run("image 0,0,20,20 photo"); });
    EXPECT_EQ(frames(), "");
    clock += 100;
    session->OnRdpData(false, 0);
    EXPECT_EQ(frames(), std::string("D/IB img 0 0 20 20\n|\nC/PS\n|"));
    EXPECT_TRUE(browserMatches(6, 80));
}

// The debug timing runs once per request, also on a screen less than four
// rows high (its compression stripes are at least one row).
TEST_F(Region, ThePerformanceAnalysisRunsOnceEvenOnAFlatScreen)
{
    desktop(64, 3);
    start();
    display->jpeg = &side->jpeg;
    display->flags.analyzeAndCompressTimes = true;
    run("flush 100");
    EXPECT_FALSE(display->flags.analyzeAndCompressTimes);
    EXPECT_TRUE(display->log.filter(QStringLiteral("analyzePerformance")).isEmpty()) << "every stripe compressed";
    EXPECT_TRUE(side->jpeg.hasCompressor());
}
