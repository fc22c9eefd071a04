// The base of the frame detectors: the links, the collapse-mode defaults,
// the RDP 8 consistency check's feed, the debug overlay, and the image
// decisions both frame detectors and the drawing surface's cached-bitmap
// blits share: the JPEG quality of images, of text and of bitmaps the
// browser caches, and whether a small area goes without loss. The
// decisions read the browser session's image quality and LZ4 ability and
// the session's lossless switch, locked anew at every call.

#include "display/surface/FrameDetector.h"

#include "display/surface/IDisplaySession.h"
#include "gateway/session/IDisplayBrowser.h"
#include "gateway/session/RdpApiDisplay.h"

#include <QVector>

namespace {

// The browser session's lossless encoding.
constexpr int kLosslessQuality = 100;
// Image qualities from this one up are kept for text and cached bitmaps.
constexpr int kKeptQuality = 95;
// Image qualities from this one up give text kKeptQuality, below it
// kLowestTextQuality.
constexpr int kMiddleQuality = 60;
constexpr int kLowestTextQuality = 90;
// Areas of at most this many pixels always go without loss.
constexpr long long kAlwaysLosslessPixels = 1024;
// Larger areas only up to a tile's side, and only when their LZ4 estimate is
// at most this many bytes.
constexpr int kLosslessTileSide = 64;
constexpr int kLosslessLz4Bytes = 925;

void lockFailed(int line, const char* operation)
{
    qDebug("lock not acquired: %s %d %s", "qpaintFrameDetection", line, operation);
}

} // namespace

FrameDetector::FrameDetector(RdpGdi* surface, std::weak_ptr<IDisplaySession> session, std::weak_ptr<RdpApiDisplay> displayApi)
    : m_surface(surface), m_session(std::move(session)), m_displayApi(std::move(displayApi))
{
}

FrameDetector::~FrameDetector() = default;

bool FrameDetector::isInRdpFrame()
{
    return false;
}

void FrameDetector::forceSendCurrentAfterEof() {}

void FrameDetector::afterScreenSizeChanged() {}

bool FrameDetector::supportsCollapseMode()
{
    return false;
}

void FrameDetector::setCollapseFrameMode(bool) {}

bool FrameDetector::getCollapseFrameMode()
{
    return false;
}

void FrameDetector::sendCollapsedFrames() {}

bool FrameDetector::hasDeferredData()
{
    return false;
}

void FrameDetector::showCompressionRegions(std::shared_ptr<ISessionParts>, const QImage& image)
{
    CompressionSegmentation segmentation(m_session, this);
    segmentation.showCompressionClassifications(image, image.rect());
}

void FrameDetector::setInFrame(bool begin)
{
    setInFrameRdp8Check(begin);
}

bool FrameDetector::shouldUseClientSideCaching(const QRect&, RdpImageType type)
{
    return type == MEMBLT_NOT_WAITING;
}

bool FrameDetector::shouldGenerateDisplayCommands()
{
    return true;
}

void FrameDetector::rfxStarted(bool started, bool passThrough)
{
    m_rfxActive = started;
    if (!passThrough)
        return;
    // A passed-through RemoteFX stream is paced by the browser itself.
    if (std::shared_ptr<IDisplaySession> session = m_session.lock())
        DebugFlags(session).useFlowControl = !started;
}

void FrameDetector::drawRect(const QRect& rect, QColor colour, int thickness, bool completeFrame)
{
    if (colour == QColor(Qt::transparent))
        return;
    for (int i = 0; i < thickness && i <= rect.width() / 3 && i <= rect.height() / 3; ++i) {
        std::shared_ptr<RdpApiDisplay> api = m_displayApi.lock();
        if (!api)
            break;
        const QVector<QPoint> outline = {QPoint(rect.right() - i, rect.top() + i), QPoint(rect.left() + i, rect.top() + i),
                                         QPoint(rect.left() + i, rect.bottom() - i),
                                         QPoint(rect.right() - i, rect.bottom() - i),
                                         QPoint(rect.right() - i, rect.top() + i)};
        api->DrawPolyline(RASTEROP_COPYPEN, outline, colour);
    }
    if (!completeFrame)
        return;
    std::shared_ptr<IDisplaySession> session = m_session.lock();
    if (!session)
        return;
    if (std::shared_ptr<IDisplayBrowser> browser = browserSession(session).lock())
        browser->frameCompleted(false);
}

IDebugSwitches& FrameDetector::DebugFlags(std::shared_ptr<IDisplaySession>& session)
{
    return session->debugFlags();
}

std::weak_ptr<IDisplayBrowser> FrameDetector::browserSession(std::shared_ptr<IDisplaySession>& session)
{
    return session->browserSession();
}

uint64_t FrameDetector::ElapsedTime() const
{
    std::shared_ptr<IDisplaySession> session = m_session.lock();
    if (!session) {
        lockFailed(__LINE__, "ElapsedTime");
        return 0;
    }
    std::shared_ptr<IDisplayBrowser> browser = session->browserSession().lock();
    if (!browser) {
        lockFailed(__LINE__, "ElapsedTime");
        return 0;
    }
    const qint64 elapsed = browser->ElapsedTime();
    return elapsed > 0 ? uint64_t(elapsed) : 0;
}

// ---------------------------------------------------------------------------
// Image decisions

int FrameDetector::imageQuality()
{
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (!session) {
        lockFailed(__LINE__, "imageQuality");
        return kLosslessQuality;
    }
    std::shared_ptr<IDisplayBrowser> browser = browserSession(session).lock();
    if (!browser) {
        lockFailed(__LINE__, "imageQuality");
        return kLosslessQuality;
    }
    return browser->imageQuality();
}

int FrameDetector::textQuality()
{
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (!session)
        return kLowestTextQuality;
    std::shared_ptr<IDisplayBrowser> browser = browserSession(session).lock();
    if (!browser)
        return kLowestTextQuality;
    const int quality = browser->imageQuality();
    if (quality >= kKeptQuality)
        return quality;
    return quality >= kMiddleQuality ? kKeptQuality : kLowestTextQuality;
}

int FrameDetector::doComputeCompressionQualityForClientCachedImage(CompressionSegmentation& segmentation,
                                                                   const QImage& image)
{
    // One reading serves every step: a lock that fails gives 100 at once.
    const int quality = imageQuality();
    if (quality == kLosslessQuality)
        return kLosslessQuality;
    if (quality >= kKeptQuality)
        return quality;
    bool losslessTiles = false;
    if (std::shared_ptr<IDisplaySession> session = sessionLink().lock())
        losslessTiles = DebugFlags(session).losslessChangedTiles;
    if (losslessTiles && shouldBeSentLossless(segmentation, image, image.rect()))
        return kLosslessQuality;
    if (image.width() <= CompressionSegmentation::kTileSize && image.height() <= CompressionSegmentation::kTileSize
        && segmentation.classifyRegion(image, image.rect(), false) == RegionImage)
        return quality;
    return textQuality();
}

bool FrameDetector::shouldBeSentLossless(CompressionSegmentation& segmentation, const QImage& image,
                                         const QRect& rect)
{
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (!session) {
        lockFailed(__LINE__, "shouldBeSentLossless");
        return false;
    }
    // Without the browser session its LZ4 ability is unknown; the rules go
    // on as if it had it.
    if (std::shared_ptr<IDisplayBrowser> browser = browserSession(session).lock()) {
        if (!browser->lz4Images())
            return false;
    }
    const int width = rect.width();
    const int height = rect.height();
    if (static_cast<long long>(width) * height <= kAlwaysLosslessPixels)
        return true;
    if (width > kLosslessTileSide || height > kLosslessTileSide)
        return false;
    // Below 1 the estimate failed (nothing inside the image, or the library
    // refused): that is no evidence the area is small.
    const int lz4 = segmentation.lz4Size(image, rect);
    return lz4 >= 1 && lz4 <= kLosslessLz4Bytes;
}
