// The display objects of a real RDP session made through the wiring the
// server uses: one surface under its three roles on the session's thread,
// the session's flags read from the server configuration, the browser
// session's one JPEG compressor reached by the classification, the
// paint scheduler behind the surface's update end, and views that die with
// the session.

#include "SessionTestSupport.h"

#include "DisplayFakes.h"
#include "display/FerrowJpeg.h"
#include "display/session/SessionDisplayFactories.h"
#include "display/surface/RdpCursor.h"
#include "display/surface/RdpGdi.h"
#include "gateway/session/SessionContract.h"
#include "graphics/cache/Cache.h"
#include "graphics/codec/ColorConverter.h"
#include "graphics/update/Graphics.h"
#include "graphics/update/ConnectionGraphics.h"
#include "graphics/update/GraphicsFactory.h"
#include "graphics/update/Update.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"

#include <QThread>

namespace {

class SessionDisplayTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        services.display = makeSessionDisplayFactories(displaytest::recordingDetectors(detectors));
    }
    void start()
    {
        // The browser session's compressor, as the server wires it.
        makeBrowserSession(services, {}, [](std::weak_ptr<ISessionCanceller> c) -> std::shared_ptr<IImageCompressor> {
            return std::make_shared<FerrowJpeg>(std::move(c));
        });
        ASSERT_TRUE(machine().session());
    }
    RdpGdi* surface() const { return static_cast<RdpGdi*>(rdp().surfaces().drawing.get()); }

    RdpSessionServices services;
    std::shared_ptr<displaytest::DetectorLog> detectors = std::make_shared<displaytest::DetectorLog>();
};

TEST_F(SessionDisplayTest, OneSurfaceUnderEveryRoleOnTheSessionsThreadWithItsDetector)
{
    useConfiguration(QStringLiteral("[General]\nManagedModeOnly=false\n[Server]\nFlowControlMaxFps=8\n"));
    start();
    const SessionSurfaces& parts = rdp().surfaces();
    ASSERT_TRUE(parts.surface && parts.drawing && parts.gdi);
    RdpGdi* gdi = surface();
    EXPECT_EQ(static_cast<ISessionSurface*>(gdi), parts.surface.get());
    EXPECT_EQ(static_cast<IRdpGdi*>(gdi), parts.gdi.get());
    EXPECT_EQ(gdi->thread(), rdp().thread());
    // The browser session reaches the same objects through the RDP side.
    const std::shared_ptr<ISessionParts> side = rdp().rdpSide().parts.lock();
    EXPECT_EQ(side->drawingSurface().get(), parts.drawing.get());
    EXPECT_EQ(side->frameDetector(), gdi->frameDetector());

    // init() installed the flags' algorithm, region based, once.
    ASSERT_EQ(detectors->made.size(), 1);
    EXPECT_EQ(detectors->algorithms, QList<FrameDetectionAlgorithm>{FrameDetectionRegionBased});
    EXPECT_EQ(gdi->currentDetector(), detectors->last());

    // The flags are the display's, read from the server configuration.
    EXPECT_TRUE(rdp().debugFlags().useFlowControlAlways);
    EXPECT_EQ(rdp().debugFlags().m_flowControlMaxFps, 8);
    EXPECT_EQ(rdp().debugFlags().cacheMode, cacheDynamic);
}

TEST_F(SessionDisplayTest, TheViewAnswersFromTheSession)
{
    start();
    const std::shared_ptr<IDisplaySession> view = detectors->last()->sessionLink().lock();
    ASSERT_TRUE(view);
    // The classification sizes with the browser session's own compressor.
    ASSERT_TRUE(view->jpegCompressor());
    EXPECT_EQ(view->jpegCompressor().get(), &browser->imageCompressor());
    EXPECT_EQ(&view->debugFlags(), &rdp().debugFlags());
    EXPECT_EQ(view->displayApi().lock().get(), &browser->rdpApi()->display);
    EXPECT_EQ(view->controlApi().lock().get(), &browser->rdpApi()->control);
    EXPECT_EQ(view->browserSession().lock(), browser);

    // The desktop is the screen image's, which the detector's maps and the
    // classifier take: none before the first image, and not a size the
    // image refused, whatever the display record says.
    rdp().record().displayState.Width = 1366;
    rdp().record().displayState.Height = 768;
    EXPECT_TRUE(view->desktopSize().isEmpty());
    ASSERT_EQ(surface()->createScreenImage(QSize(1366, 768)), ScreenImageResult::Resized);
    EXPECT_EQ(view->desktopSize(), QSize(1366, 768));
    rdp().record().displayState.Width = 29184;
    rdp().record().displayState.Height = 29541;
    EXPECT_EQ(surface()->createScreenImage(QSize(29184, 29541)), ScreenImageResult::Failed);
    EXPECT_EQ(view->desktopSize(), QSize(1366, 768));
    EXPECT_FALSE(view->nativePassThrough()); // no connection context
    view->writeConnectionLog(QStringLiteral("a line of the display"));
    EXPECT_TRUE(socketLog->logLines.contains(QStringLiteral("a line of the display")));
    // The end of an update restarts the session's paint scheduler.
    EXPECT_TRUE(surface()->end_update(false));
}

TEST_F(SessionDisplayTest, TheWindowOfAConnectionMakesTheScreenImage)
{
    start();
    ASSERT_TRUE(rdp().createContext(connectionArguments({QStringLiteral("/v:host1"), QStringLiteral("/w:640"),
                                                         QStringLiteral("/h:480")})));
    ASSERT_TRUE(rdp().window().ui_create_window());
    ASSERT_TRUE(surface()->screenImage());
    EXPECT_EQ(surface()->screenImage()->size(), QSize(640, 480));
    EXPECT_EQ(surface()->screenImage()->pixel(639, 479), 0xFF000000u);
}

TEST_F(SessionDisplayTest, TheViewHandsOutTheCurrentConnectionsBrushCacheAndPalette)
{
    services.makeGraphics = [](std::weak_ptr<IRdpGdi> surface) { return makeRdpGraphicsFactory(std::move(surface)); };
    start();
    const std::shared_ptr<IDisplaySession> view = detectors->last()->sessionLink().lock();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->brushCache()) << "no connection context";
    EXPECT_FALSE(view->palette());

    ASSERT_TRUE(rdp().createContext(connectionArguments({QStringLiteral("/v:host1")})));
    const std::shared_ptr<rdpContext> context = rdp().context();
    ASSERT_TRUE(context && context->rdp() && context->rdp()->update());
    // The connection's graphics state, as its update dispatcher was handed it.
    rdpConnectionGraphics& state = static_cast<rdpUpdate*>(context->rdp()->update())->connection();
    ASSERT_TRUE(state.graphics && state.graphics->clrconv());
    // The caches come with the connection's pre-connect step.
    EXPECT_FALSE(view->brushCache());
    rdp().PreConnect(*context);
    ASSERT_TRUE(state.cache);
    EXPECT_EQ(view->brushCache().get(), state.cache->brush.get());
    state.graphics->clrconv()->palette[200] = 0xFF123456u;
    const std::shared_ptr<const uint32_t> palette = view->palette();
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette.get()[200], 0xFF123456u);

    // A brush cache order on the surface fills the connection's cache.
    CACHE_BRUSH_ORDER mono;
    mono.index = 7;
    mono.bpp = 1;
    surface()->ui_cache_brush(mono);
    EXPECT_TRUE(state.cache->brush->brush_bitmap_cache_get(7));

    // What a caller holds keeps the connection's pieces alive; a new
    // connection has a new cache.
    const std::shared_ptr<rdpBrushCache> held = view->brushCache();
    ASSERT_TRUE(rdp().createContext(connectionArguments({QStringLiteral("/v:host2")})));
    EXPECT_TRUE(held->brush_bitmap_cache_get(7));
    EXPECT_EQ(palette.get()[200], 0xFF123456u);
    EXPECT_FALSE(view->brushCache()) << "the new connection's caches are not made yet";
}

TEST_F(SessionDisplayTest, TheBrowsersHelloSwitchesInvertingPointersOnThroughTheSession)
{
    // The gateway decides (native protocol above 1, a user agent beginning
    // with "Win" in any case); the surface's pointers follow.
    struct Case {
        const char* userAgent;
        int protocol;
        bool inverting;
    };
    const Case cases[] = {
        {"Windows NT 10.0", 2, true}, {"win32 client", 3, true}, {"Windows NT 10.0", 1, false},
        {"Windows NT 10.0", 0, false}, {"Mozilla/5.0 (Windows NT 10.0)", 2, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.userAgent + std::string(" ") + std::to_string(k.protocol));
        start();
        EXPECT_FALSE(surface()->cursor().xorCursorMode());
        browser->processJSON(QByteArray(R"j(["p","h",["Nimbrel",8,0,0,0,")j") + k.userAgent +
                             R"j(",1,)j" + QByteArray::number(k.protocol) + R"j(,""]])j");
        EXPECT_EQ(surface()->cursor().xorCursorMode(), k.inverting);
        browser.reset();
    }
}

TEST_F(SessionDisplayTest, WithTheSessionGoneTheSurfaceItLeftBehindDoesNothing)
{
    start();
    const std::shared_ptr<IRdpGdi> gdi = rdp().surfaces().gdi;
    const std::shared_ptr<RdpGdi> kept(gdi, surface());
    kept->createScreenImage(QSize(64, 64));
    browser.reset(); // ends the state machine and with it the RDP session
    EXPECT_FALSE(kept->end_update(false));
    kept->initFrameDetection(true, -1);
    EXPECT_EQ(detectors->made.size(), 1);
    // Painting needs no session.
    kept->patblt_solid_color(RASTEROP_COPYPEN, QRect(0, 0, 4, 4), QColor(0x20, 0x40, 0x60));
    EXPECT_EQ(kept->screenImage()->pixel(3, 3), qRgb(0x20, 0x40, 0x60));
}

} // namespace
