#pragma once

// Shared doubles of the display tests: the RDP session as the display
// pipeline sees it (with the real session debug flags), a frame detector
// that records every call, an RDP side that hands the real surface,
// detector and flags to a real browser session, and a fixture joining a
// real browser session (recording socket), that RDP side, the session
// double and a real drawing surface.

#include "FerrowRdpSession.h"
#include "ModelBrowser.h"
#include "SessionFakes.h"
#include "display/FerrowJpeg.h"
#include "display/surface/IDisplaySession.h"
#include "display/surface/FrameDetector.h"
#include "display/surface/RdpGdi.h"
#include "display/surface/SessionDebugFlags.h"
#include "gateway/session/RdpApi.h"
#include "graphics/cache/BrushCache.h"

#include <QHash>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <functional>
#include <memory>

namespace displaytest {

// Settings of the server configuration as the flags read them, by key;
// a missing key answers its default.
using Settings = QHash<QString, int>;
SessionDebugFlags::SettingReader settingsReader(const Settings& settings);

class FakeDisplaySession : public IDisplaySession {
public:
    explicit FakeDisplaySession(const Settings& settings = Settings()) : flags(settingsReader(settings)) {}

    ClassificationSettings classificationSettings() const override { return ::classificationSettings(flags); }
    // Not owned: the test's compressor outlives the session.
    std::shared_ptr<IImageCompressor> jpegCompressor() override
    {
        return jpeg ? std::shared_ptr<IImageCompressor>(std::shared_ptr<void>(), jpeg) : nullptr;
    }
    void writeConnectionLog(const QString& text) override { log << text; }
    QSize desktopSize() const override { return desktop; }
    IDebugSwitches& debugFlags() override { return flags; }
    std::weak_ptr<IDisplayBrowser> browserSession() const override { return browser; }
    std::weak_ptr<RdpApiDisplay> displayApi() const override { return rdpApiFamily(api.lock(), &RdpApi::display); }
    std::weak_ptr<RdpApiControl> controlApi() const override { return rdpApiFamily(api.lock(), &RdpApi::control); }
    bool nativePassThrough() const override { return passThrough; }
    std::shared_ptr<rdpBrushCache> brushCache() const override { return brushes; }
    std::shared_ptr<const uint32_t> palette() const override
    {
        return colours ? std::shared_ptr<const uint32_t>(colours, colours->data()) : nullptr;
    }
    void ui_resize_window() override { ++resizes; }
    bool resetPaintTimer() override
    {
        ++paintTimerResets;
        return true;
    }

    SessionDebugFlags flags;
    FerrowJpeg* jpeg = nullptr;
    QStringList log;
    QSize desktop = QSize(256, 192);
    std::weak_ptr<PortavoSession> browser;
    std::weak_ptr<RdpApi> api;
    bool passThrough = false;
    // The connection's caches and palette; null: no connection context.
    std::shared_ptr<rdpBrushCache> brushes;
    std::shared_ptr<std::array<uint32_t, 256>> colours;
    int resizes = 0;
    int paintTimerResets = 0;
};

struct DetectorLog;

// A detector that records every call as one text line, in its own list and
// in the shared journal of the detectors made for a surface; the base's
// behaviour (RDP 8 check, overlay, client caching answer) is kept.
class RecordingDetector : public FrameDetector {
public:
    RecordingDetector(RdpGdi* surface, std::weak_ptr<IDisplaySession> session, std::weak_ptr<RdpApiDisplay> api,
                      std::shared_ptr<DetectorLog> log = nullptr);
    ~RecordingDetector() override;

    void flushAllFrames(int maxAgeMs) override { record(QStringLiteral("flush %1").arg(maxAgeMs)); }
    void beforeParse() override { record(QStringLiteral("beforeParse")); }
    void afterParse() override { record(QStringLiteral("afterParse")); }
    void afterScreenSizeChanged() override { record(QStringLiteral("afterScreenSizeChanged")); }
    void beforeDrawRect(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand command,
                        const QPoint& point) override
    {
        record(describe("before", area, changed, type, command, point));
    }
    void afterDrawRect(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand command,
                       const QPoint& point) override
    {
        record(describe("after", area, changed, type, command, point));
        afterDrawRectRdp8Check(area, changed, type, command);
    }
    void setInFrame(bool begin) override
    {
        record(QStringLiteral("frame %1").arg(begin ? "begin" : "end"));
        FrameDetector::setInFrame(begin);
    }
    int computeCompressionQualityForClientCachedImage(const QImage&) override { return cachedQuality; }
    bool shouldGenerateDisplayCommands() override { return generateCommands; }
    bool shouldUseClientSideCaching(const QRect& rect, RdpImageType type) override
    {
        record(QStringLiteral("clientCaching %1 %2").arg(dbgRectXYWH(rect), QLatin1String(RdpImageTypeNames(type))));
        return clientCaching < 0 ? FrameDetector::shouldUseClientSideCaching(rect, type) : clientCaching != 0;
    }

    // "before [x, y, wxh] [x, y, wxh] IMAGE_NONE RDP_UNKNOWN [0, 0]".
    static QString describe(const char* what, const QRect& area, const QRect& changed, RdpImageType type,
                            RdpCommand command, const QPoint& point);

    QStringList calls;
    bool generateCommands = true;
    // The answer to the client-caching question: below 0 the base's.
    int clientCaching = -1;
    int cachedQuality = 90;
    // Runs at every recorded call, with its line.
    std::function<void(const QString&)> onCall;
    // The session view the detector was made with.
    using FrameDetector::sessionLink;

private:
    void record(const QString& line);
    std::shared_ptr<DetectorLog> m_log;
    int m_number = 0;
};

// The detectors made for a surface, in order (the surface owns them), and
// the journal of their calls: "#n line", "#n destroyed".
struct DetectorLog {
    QList<RecordingDetector*> made;
    QList<FrameDetectionAlgorithm> algorithms;
    QStringList journal;
    // Answers of the detectors made from now on.
    bool generateCommands = true;
    RecordingDetector* last() const { return made.isEmpty() ? nullptr : made.last(); }
};
FrameDetectorFactory recordingDetectors(std::shared_ptr<DetectorLog> log);

// The RDP side of the browser session: the display session's flags, the
// surface and its detector, and the real JPEG compressor.
class DisplayRdpSide : public FerrowRdpSession {
public:
    IDebugSwitches& debugFlags() override
    {
        if (display)
            return display->flags;
        return flags;
    }
    int turbo_jpeg_compress(unsigned char* destination, int capacity, int width, int height,
                            const unsigned int* pixels, int bytesPerPixel, int bytesPerLine, int quality,
                            std::string& error) override
    {
        qualities << quality;
        return FerrowRdpSession::turbo_jpeg_compress(destination, capacity, width, height, pixels, bytesPerPixel,
                                                     bytesPerLine, quality, error);
    }
    IFrameDetection* frameDetector() override { return surface ? surface->frameDetector() : nullptr; }
    std::shared_ptr<IDrawingSurface> drawingSurface() const override { return surface; }

    std::shared_ptr<FakeDisplaySession> display;
    std::shared_ptr<RdpGdi> surface;
    // The quality of every JPEG compression, in order.
    QList<int> qualities;
};

// A real browser session (short names, binary frames, image quality 80)
// with the display session, a real surface of the desktop size whose
// detectors are recording ones, and a model browser of the same size.
class SurfaceFixture : public sessiontest::SessionFixture {
protected:
    SurfaceFixture();
    void SetUp() override;
    void TearDown() override;

    // Makes the screen image and installs a detector.
    void start(bool withDetector = true);
    // Points the server configuration at a file of this text (the browser
    // session reads its debug mode when it is made).
    void configure(const QByteArray& text);
    // What the browser session has sent since the last call, through the
    // model browser; returns the instructions in order as
    // "channel/name".
    QStringList deliver();
    // Ends the current frame and sends it.
    void sendFrame();
    RecordingDetector* detector() const { return detectors->last(); }
    QImage& screen() { return *surface->screenImage(); }

    std::shared_ptr<DisplayRdpSide> side = std::make_shared<DisplayRdpSide>();
    std::shared_ptr<FakeDisplaySession> display = std::make_shared<FakeDisplaySession>();
    std::shared_ptr<DetectorLog> detectors = std::make_shared<DetectorLog>();
    std::shared_ptr<RdpGdi> surface;
    model_browser::ModelBrowser browser;

private:
    QTemporaryDir m_configDir;
};

// The instructions of one text message, as "channel/name".
QStringList instructionNames(const QByteArray& text);
// Of such names, those of the display channel ("D/..."), in order.
QStringList displayOnly(const QStringList& names);

// Deterministic opaque RGB32 noise.
QImage noise(int width, int height, unsigned seed);
// The first pixel where two images differ, or empty when they are equal
// (sizes included).
QString firstDifference(const QImage& a, const QImage& b);

} // namespace displaytest
