// The region-based frame detector on paint scripts the fuzzer chooses:
// image paints, fills, desktop restores, screen copies and cached bitmaps
// with rectangles inside, across and outside a small screen, empty or huge;
// the host's frame markers; flushes with any age; clock steps (backwards
// too); desktop resizes; collapse requests. Everything runs through the
// real drawing surface and a real browser session whose output a model
// browser applies, with lossless images. At the end collapse mode is left
// and everything deferred is flushed: then nothing may wait any longer, and
// the model browser must show exactly the server's screen image (a lost
// tile, a wrong run source point or a stale strip shows there).
//
// Input: screen width and height (1 byte each), a settings byte
// (classification mode, lossless tiles), then operations: an opcode byte
// and the values it takes.

#include "DisplayFakes.h"
#include "ModelBrowser.h"
#include "display/detectors/FrameDetectionRegionBased3.h"
#include "display/detectors/FrameDetectorImmediate.h"

#include <QThread>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_pos < m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    int16_t i16()
    {
        const uint8_t lo = byte();
        return int16_t(lo | byte() << 8);
    }
    // Mostly near the screen, sometimes anywhere an int16 reaches.
    int coordinate()
    {
        const int16_t v = i16();
        return (v & 0x4000) ? v : v % 160 - 24;
    }
    QRect rect()
    {
        const int x = coordinate(), y = coordinate();
        return QRect(x, y, coordinate(), coordinate());
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The RDP side the browser session sees: the display session's flags and
// the surface's detector.
class Side : public displaytest::DisplayRdpSide {
public:
    EngineState engineState() const override { return EngineState::Active; }
};

QSize screenSize(Reader& in)
{
    return QSize(in.byte() % 160 + 1, in.byte() % 160 + 1);
}

bool sameRgb(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if ((ra[x] ^ rb[x]) & 0xFFFFFFu)
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qInstallMessageHandler(quiet);
    Reader in(data, size);

    auto socketLog = std::make_shared<sessiontest::SocketLog>();
    auto machineLog = std::make_shared<sessiontest::MachineLog>();
    auto side = std::make_shared<Side>();
    auto display = std::make_shared<displaytest::FakeDisplaySession>();
    display->desktop = screenSize(in);
    const uint8_t settings = in.byte();
    display->flags.classificationMode = ClassificationMode(settings % 3);
    display->flags.losslessChangedTiles = settings & 4;
    side->display = display;
    // Lossless images (LZ4) throughout, so the pictures compare exactly.
    side->imageQuality = 100;
    side->losslessType = 2;
    side->setup.imageCompression = QStringLiteral("lz4");

    SessionServices services;
    std::weak_ptr<Side> weakSide = side;
    services.makeStateMachine = [weakSide, machineLog](std::shared_ptr<PortavoSession>) {
        return std::make_shared<sessiontest::FakeStateMachine>(weakSide.lock(), machineLog);
    };
    services.makeImageCompressor = compressorOf(weakSide);
    auto socket = std::make_unique<sessiontest::FakeSocket>(socketLog);
    sessiontest::FakeSocket* socketPtr = socket.get();
    auto session = std::make_shared<PortavoSession>(std::move(socket), services);
    socketPtr->session = session.get();
    session->init();
    session->SetInfo();
    display->browser = session;
    display->api = session->rdpApi();

    uint64_t clock = 1000;
    FrameDetectorFactory factory = [&clock](FrameDetectionAlgorithm, RdpGdi* gdi, std::weak_ptr<IDisplaySession> link,
                                            std::weak_ptr<RdpApiDisplay> api) -> std::unique_ptr<FrameDetector> {
        return std::make_unique<FrameDetectionRegionBased3>(gdi, std::move(link), std::move(api),
                                                          [&clock] { return clock; });
    };
    auto surface = std::make_shared<RdpGdi>(display, factory, QThread::currentThread());
    side->surface = surface;
    surface->createScreenImage(display->desktop);
    surface->initFrameDetection(false, -1);
    model_browser::ModelBrowser browser(display->desktop);

    auto deliver = [&] {
        for (const sessiontest::SentFrame& frame : socketLog->written)
            browser.receive(frame.binary, frame.bytes);
        socketLog->written.clear();
    };
    auto detector = [&]() -> FrameDetectionRegionBased3& {
        return *static_cast<FrameDetectionRegionBased3*>(surface->currentDetector());
    };
    RemoteImage cached(displaytest::noise(48, 48, 5), 90);

    int operations = 0;
    while (in.more() && ++operations < 200) {
        const uint8_t op = in.byte();
        switch (op % 15) {
        case 0:
            detector().beforeParse();
            break;
        case 1: {
            const QRect rect = in.rect();
            const unsigned seed = in.byte();
            if (QImage* screen = surface->before_paint_codec(rect)) {
                // Only the part inside the screen is painted.
                const QRect inside = rect.isEmpty() ? QRect() : rect.intersected(screen->rect());
                if (!inside.isEmpty())
                    surface->draw_image(inside, displaytest::noise(inside.width(), inside.height(), seed));
            }
            surface->after_paint_codec(rect);
            break;
        }
        case 2:
            surface->patblt_solid_color(RASTEROP_COPYPEN, in.rect(), QColor::fromRgb(0xFF000000u | in.i16() * 0x101u));
            break;
        case 3: {
            // A restore the browser did not get the save of: the detector is
            // told of the whole rectangle, however far it reaches.
            const QRect rect = in.rect();
            const QColor colour = QColor::fromRgb(0xFF000000u | uint32_t(in.i16()) << 8);
            if (!surface->screenImage() || rect.isEmpty())
                break;
            surface->before_paint(false, rect, rect, IMAGE_NONE, RDP_NON_IMAGE_USE_CACHE, QPoint());
            surface->fillRect(rect, colour, RASTEROP_COPYPEN);
            surface->after_paint(rect, rect, IMAGE_NONE, RDP_NON_IMAGE_USE_CACHE, QPoint());
            break;
        }
        case 4: {
            const QRect rect = in.rect();
            const int sx = in.coordinate(), sy = in.coordinate();
            surface->ui_scrblt(rect, QPoint(sx, sy), RASTEROP_COPYPEN);
            break;
        }
        case 5:
            surface->set_in_frame(true);
            break;
        case 6:
            surface->set_in_frame(false);
            break;
        case 7: {
            static const int ages[] = {-10000, -1, 0, 25, 100, 250};
            detector().flushAllFrames(ages[in.byte() % 6]);
            break;
        }
        case 8:
            session->SendCurrentData("fuzz");
            break;
        case 9: {
            // Mostly forward, sometimes back.
            const int step = in.i16();
            clock = step < 0 && uint64_t(-step) > clock ? 0 : uint64_t(int64_t(clock) + step % 2000);
            break;
        }
        case 10: {
            // A desktop resize as the session makes it: what the browser was
            // told so far leaves first, then a new black screen on both
            // sides (the browser's from the desktop-size instruction, which
            // keeps its image cache: cached images may be drawn again after
            // it) and a new detector.
            session->frameCompleted(false);
            session->SendCurrentData("fuzz");
            deliver();
            display->desktop = screenSize(in);
            surface->createScreenImage(display->desktop);
            session->rdpApi()->control.DesktopSize(display->desktop);
            surface->initFrameDetection(false, -1);
            surface->afterScreenSizeChanged();
            if (surface->screenImage() && surface->screenImage()->size() == display->desktop)
                surface->screenImage()->fill(Qt::black);
            break;
        }
        case 11:
            detector().setCollapseFrameMode(in.byte() & 1);
            break;
        case 12:
            detector().sendCollapsedFrames();
            break;
        case 13: {
            MEMBLT_ORDER order;
            order.nLeftRect = in.coordinate();
            order.nTopRect = in.coordinate();
            order.nWidth = in.byte() % 64;
            order.nHeight = in.byte() % 64;
            order.nXSrc = in.byte() % 48;
            order.nYSrc = in.byte() % 48;
            order.cacheIndex = in.byte() & 1 ? 32767 : 3;
            order.rasterOp = RASTEROP_COPYPEN;
            order.cachedImage = &cached;
            surface->ui_memblt(order);
            break;
        }
        case 14:
            deliver();
            break;
        }
    }

    // Collapse mode off and everything flushed: nothing may wait, and the
    // browser shows the screen.
    FrameDetectionRegionBased3& last = detector();
    last.setCollapseFrameMode(false);
    last.beforeParse();
    if (last.consistentWithRdp8())
        surface->set_in_frame(false);
    last.flushAllFrames(-10000);
    if (last.hasDeferredData() || last.collapseActive())
        std::abort();
    session->frameCompleted(false);
    session->SendCurrentData("fuzz");
    deliver();
    if (!browser.errors().isEmpty())
        std::abort();
    if (surface->screenImage() && !sameRgb(browser.screen(), *surface->screenImage()))
        std::abort();
    surface.reset();
    side->surface.reset();
    return 0;
}
