#include "display/surface/FrameDetector.h"

#include "display/surface/DisplaySession.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"

#include <QVector>

namespace {

// RDP 8 graphics tiles the screen in squares of this side.
constexpr int kRdp8Tile = 64;

void lockFailed(int line, const char* operation)
{
    qDebug("lock not acquired: %s %d %s", "qpaintFrameDetection", line, operation);
}

// An edge of a tile: on the grid, or a whole number of tiles long unless
// it ends at the desktop's edge.
bool alignedSpan(int start, int length, int end, int desktopLength)
{
    return start % kRdp8Tile == 0 && (length % kRdp8Tile == 0 || end + 1 == desktopLength);
}

} // namespace

FrameDetector::FrameDetector(RdpGdi* surface, std::weak_ptr<DisplaySession> session, std::weak_ptr<RdpApi> rdpApi)
    : m_surface(surface), m_session(std::move(session)), m_rdpApi(std::move(rdpApi))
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

void FrameDetector::showCompressionRegions(std::shared_ptr<RdpSide>, const QImage& image)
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
    if (std::shared_ptr<DisplaySession> session = m_session.lock())
        DebugFlags(session).useFlowControl = !started;
}

void FrameDetector::setInFrameRdp8Check(bool begin)
{
    if (!m_consistentWithRdp8)
        return;
    if (!begin) {
        m_rdp8State = 0;
        return;
    }
    // Something was drawn outside any frame.
    if (m_rdp8State != 0)
        setNotConsistentWithRdp8();
}

void FrameDetector::afterDrawRectRdp8Check(const QRect& area, const QRect&, RdpImageType type, RdpCommand command)
{
    if (!m_consistentWithRdp8)
        return;
    if (type == IMAGE_NONE) {
        if (command == RDP_CLIENT_SIDE_CAPTURE)
            return;
        // Non-image drawing after images of the same frame.
        if (m_rdp8State >= 2)
            setNotConsistentWithRdp8();
        else
            m_rdp8State = 1;
        return;
    }
    std::shared_ptr<DisplaySession> session = m_session.lock();
    if (!session)
        return;
    if (!m_rfxActive) {
        const QSize desktop = session->desktopSize();
        if (!alignedSpan(area.left(), area.width(), area.right(), desktop.width())
            || !alignedSpan(area.top(), area.height(), area.bottom(), desktop.height())) {
            setNotConsistentWithRdp8();
            return;
        }
    }
    m_rdp8State = command == RDP_MEMBLT && m_rdp8State != 3 ? 2 : 3;
}

void FrameDetector::drawRect(const QRect& rect, QColor colour, int thickness, bool completeFrame)
{
    if (colour == QColor(Qt::transparent))
        return;
    for (int i = 0; i < thickness && i <= rect.width() / 3 && i <= rect.height() / 3; ++i) {
        std::shared_ptr<RdpApi> api = m_rdpApi.lock();
        if (!api)
            break;
        const QVector<QPoint> outline = {QPoint(rect.right() - i, rect.top() + i), QPoint(rect.left() + i, rect.top() + i),
                                         QPoint(rect.left() + i, rect.bottom() - i),
                                         QPoint(rect.right() - i, rect.bottom() - i),
                                         QPoint(rect.right() - i, rect.top() + i)};
        api->display.DrawPolyline(RASTEROP_COPYPEN, outline, colour);
    }
    if (!completeFrame)
        return;
    std::shared_ptr<DisplaySession> session = m_session.lock();
    if (!session)
        return;
    if (std::shared_ptr<PortavoSession> browser = browserSession(session).lock())
        browser->frameCompleted(false);
}

DebugSwitches& FrameDetector::DebugFlags(std::shared_ptr<DisplaySession>& session)
{
    return session->debugFlags();
}

std::weak_ptr<PortavoSession> FrameDetector::browserSession(std::shared_ptr<DisplaySession>& session)
{
    return session->browserSession();
}

uint64_t FrameDetector::ElapsedTime() const
{
    std::shared_ptr<DisplaySession> session = m_session.lock();
    if (!session) {
        lockFailed(__LINE__, "ElapsedTime");
        return 0;
    }
    std::shared_ptr<PortavoSession> browser = session->browserSession().lock();
    if (!browser) {
        lockFailed(__LINE__, "ElapsedTime");
        return 0;
    }
    const qint64 elapsed = browser->ElapsedTime();
    return elapsed > 0 ? uint64_t(elapsed) : 0;
}
