#include "display/surface/RdpGdi.h"

#include "display/surface/DisplaySession.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"
#include "shell/Trace.h"

#include <QThread>

namespace {

// The quality of a whole-screen repaint the debug commands ask for.
constexpr int kScreenRepaintQuality = 99;
// A negative age flushes whatever a detector defers.
constexpr int kFlushEverything = -10000;

void lockFailed(const char* source, int line, const char* operation)
{
    qDebug("lock not acquired: %s %d %s", source, line, operation);
}

// The part of rect inside area; empty for an empty or flipped rect (Qt's
// intersection would take a flipped one's normalised form).
QRect cut(const QRect& rect, const QRect& area)
{
    return rect.isEmpty() ? QRect() : rect.intersected(area);
}

// Whether clip holds all of rect; an empty rect reaches nowhere.
bool holds(const QRect& clip, const QRect& rect)
{
    return rect.isEmpty()
           || (rect.left() >= clip.left() && rect.right() <= clip.right() && rect.top() >= clip.top()
               && rect.bottom() <= clip.bottom());
}

void trace(const char* operation, const QString& text)
{
    traceStream() << StartOfDebugMessage(operation) << text.toUtf8().constData() << EndOfDebugMessage();
}

} // namespace

const QPainter::CompositionMode RdpGdi::st_RopToCompositionMode[16] = {
    QPainter::RasterOp_ClearDestination,           // 0 R2_BLACK
    QPainter::RasterOp_NotSourceAndNotDestination, // 1 R2_NOTMERGEPEN
    QPainter::RasterOp_NotSourceAndDestination,    // 2 R2_MASKNOTPEN
    QPainter::RasterOp_NotSource,                  // 3 R2_NOTCOPYPEN
    QPainter::RasterOp_SourceAndNotDestination,    // 4 R2_MASKPENNOT
    QPainter::RasterOp_NotDestination,             // 5 R2_NOT
    QPainter::RasterOp_SourceXorDestination,       // 6 R2_XORPEN
    QPainter::RasterOp_NotSourceOrNotDestination,  // 7 R2_NOTMASKPEN
    QPainter::RasterOp_SourceAndDestination,       // 8 R2_MASKPEN
    QPainter::RasterOp_NotSourceXorDestination,    // 9 R2_NOTXORPEN
    QPainter::CompositionMode_Destination,         // 10 R2_NOP
    QPainter::RasterOp_NotSourceOrDestination,     // 11 R2_MERGENOTPEN
    QPainter::CompositionMode_Source,              // 12 R2_COPYPEN
    QPainter::RasterOp_SourceOrNotDestination,     // 13 R2_MERGEPENNOT
    QPainter::RasterOp_SourceOrDestination,        // 14 R2_MERGEPEN
    QPainter::RasterOp_SetDestination,             // 15 R2_WHITE
};

RdpGdi::RdpGdi(std::weak_ptr<DisplaySession> session, FrameDetectorFactory detectors, QThread* thread)
    : m_session(std::move(session)), m_detectors(std::move(detectors))
{
    if (std::shared_ptr<DisplaySession> locked = m_session.lock())
        m_rdpApi = locked->rdpApi();
    m_cursor = std::make_unique<RdpCursor>(m_session, m_rdpApi);
    // The pointer operations check calls against the thread of this
    // object: it must be the connection thread, wherever it was made.
    if (thread && thread != QObject::thread())
        moveToThread(thread);
}

RdpGdi::~RdpGdi()
{
    m_detector.reset();
    m_painter.destroyScreenImage();
}

// ---------------------------------------------------------------------------
// Screen image and frame detector

ScreenImageResult RdpGdi::createScreenImage(const QSize& size)
{
    return m_painter.createScreenImage(size);
}

QImage* RdpGdi::screenImage()
{
    return m_painter.screenImage().isNull() ? nullptr : &m_painter.screenImage();
}

void RdpGdi::initFrameDetection(bool flushFirst, int algorithm)
{
    std::shared_ptr<DisplaySession> session = m_session.lock();
    if (!session)
        return;
    DebugSwitches& flags = session->debugFlags();
    if (algorithm == -1)
        algorithm = flags.frameDetectionAlgorithm;
    if (m_detector) {
        if (flushFirst)
            m_detector->flushAllFrames(kFlushEverything);
        m_detector.reset();
    }
    // Only the immediate detector has its own value; the browser session's
    // data pump expects a detector, so every other value is the default.
    const FrameDetectionAlgorithm chosen =
        algorithm == FrameDetectionImmediate ? FrameDetectionImmediate : FrameDetectionRegionBased3;
    flags.frameDetectionAlgorithm = chosen;
    if (m_detectors)
        m_detector = m_detectors(chosen, this, m_session, m_rdpApi);
}

void RdpGdi::afterScreenSizeChanged()
{
    if (m_detector)
        m_detector->afterScreenSizeChanged();
}

// ---------------------------------------------------------------------------
// The paint bracket

bool RdpGdi::orderTrace() const
{
    std::shared_ptr<DisplaySession> session = m_session.lock();
    return session && session->debugFlags().debugRdpOrder;
}

bool RdpGdi::displayCommandsAllowed()
{
    return m_detector && m_detector->shouldGenerateDisplayCommands() && !m_rdpApi.expired();
}

bool RdpGdi::hasScreenImage(const char* operation)
{
    if (!m_painter.screenImage().isNull() && m_painter.isActive())
        return true;
    if (!m_droppedOrdersLogged) {
        m_droppedOrdersLogged = true;
        const QString text = QStringLiteral("%1: drawing before the first screen image is dropped")
                                 .arg(QLatin1String(operation));
        if (std::shared_ptr<DisplaySession> session = m_session.lock())
            session->writeConnectionLog(text);
        else
            qWarning("%s", qPrintable(text));
    }
    return false;
}

void RdpGdi::before_paint(bool clientClipNeeded, const QRect& area, const QRect& changed, RdpImageType type,
                          RdpCommand command, const QPoint& point)
{
    if (m_detector)
        m_detector->beforeDrawRect(area, changed, type, command, point);
    // Image paints reach the browser as pixels of the screen image, which
    // are painted under the clip already.
    if (!clientClipNeeded || type == IMAGEBLT || m_clientClipSet || !m_painter.hasClip())
        return;
    if (orderTrace())
        trace("before_paint",
              QStringLiteral("m_rdpApi.display.SetClipRect(%1)").arg(dbgRectXYWH(m_painter.clip())));
    if (!displayCommandsAllowed())
        return;
    if (std::shared_ptr<RdpApi> api = m_rdpApi.lock()) {
        api->display.SetClipRect(m_painter.clip());
        m_clientClipSet = true;
    }
}

void RdpGdi::after_paint(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand command,
                         const QPoint& point)
{
    if (m_detector)
        m_detector->afterDrawRect(area, changed, type, command, point);
}

QRect RdpGdi::calcPaintRect(const QRect& rect) const
{
    return m_painter.hasClip() ? cut(rect, m_painter.clip()) : rect;
}

QRect RdpGdi::before_paint_rect(const QRect& rect, RdpCommand command, const QPoint& point)
{
    const QRect paintRect = calcPaintRect(rect);
    // The browser needs the clip only when the order itself, which it is
    // sent unclipped, reaches beyond it.
    const bool clientClipNeeded = m_painter.hasClip() && !holds(m_painter.clip(), rect);
    before_paint(clientClipNeeded, paintRect, paintRect, IMAGE_NONE, command, point);
    return paintRect;
}

QRect RdpGdi::before_paint_path(const QPainterPath& path, RdpCommand command, const QPoint& point)
{
    return before_paint_rect(path.boundingRect().toAlignedRect().adjusted(0, 0, 1, 1), command, point);
}

// ---------------------------------------------------------------------------
// Painting

void RdpGdi::setCompositionMode(RasterOp rop)
{
    m_painter.setCompositionMode(compositionMode(rop));
}

void RdpGdi::fillRect(const QRect& rect, Qt::GlobalColor colour, RasterOp rop)
{
    fillRect(rect, QColor(colour), rop);
}

void RdpGdi::fillRect(const QRect& rect, const QColor& colour, RasterOp rop)
{
    if (!m_painter.isActive())
        return;
    setCompositionMode(rop);
    m_painter.fillRect(rect, colour);
}

void RdpGdi::fillRect(const QRect& rect, const QBrush& brush, RasterOp rop)
{
    if (!m_painter.isActive())
        return;
    setCompositionMode(rop);
    m_painter.fillRect(rect, brush);
}

void RdpGdi::RdpStrokePath(const QPainterPath& path, const QPen& pen, RasterOp rop)
{
    if (!m_painter.isActive())
        return;
    setCompositionMode(rop);
    m_painter.strokePath(path, pen);
}

void RdpGdi::RdpFillPath(const QPainterPath& path, const QBrush& brush, RasterOp rop)
{
    if (!m_painter.isActive())
        return;
    setCompositionMode(rop);
    m_painter.fillPath(path, brush);
}

void RdpGdi::drawImage(const QPoint& destination, const QImage& image, const QRect& source, RasterOp rop)
{
    if (!m_painter.isActive())
        return;
    setCompositionMode(rop);
    m_painter.drawImage(destination, image, source);
}

// ---------------------------------------------------------------------------
// Codec and glyph paints

QImage* RdpGdi::before_paint_codec(const QRect& rect)
{
    if (!hasScreenImage("before_paint_codec"))
        return nullptr;
    QImage& screen = m_painter.screenImage();
    const QRect inside = cut(rect, screen.rect());
    if (!inside.isEmpty())
        before_paint(false, inside, inside, IMAGEBLT, RDP_UNKNOWN, QPoint(0, 0));
    return &screen;
}

void RdpGdi::after_paint_codec(const QRect& rect)
{
    if (m_painter.screenImage().isNull())
        return;
    after_glyph(rect);
}

void RdpGdi::draw_image(const QRect& rect, const QImage& image)
{
    drawImage(rect.topLeft(), image, QRect(0, 0, rect.width(), rect.height()), RASTEROP_COPYPEN);
}

QPainter* RdpGdi::before_glyph(const QRect& rect)
{
    if (!hasScreenImage("before_glyph"))
        return nullptr;
    // As for codec paints: the detectors read the pixels of what they are
    // told, so only the part inside the screen is announced.
    const QRect inside = cut(rect, m_painter.screenImage().rect());
    if (!inside.isEmpty())
        before_paint(false, inside, inside, IMAGEBLT, RDP_UNKNOWN, QPoint(0, 0));
    m_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    return &m_painter;
}

void RdpGdi::after_glyph(const QRect& rect)
{
    if (m_painter.screenImage().isNull())
        return;
    const QRect inside = cut(rect, m_painter.screenImage().rect());
    if (!inside.isEmpty())
        after_paint(inside, inside, IMAGEBLT, RDP_UNKNOWN, QPoint(0, 0));
}

// ---------------------------------------------------------------------------
// Clip

void RdpGdi::ui_set_clip(const QRect& rect)
{
    m_painter.setClip(rect);
}

void RdpGdi::ui_reset_clip()
{
    if (m_clientClipSet) {
        if (displayCommandsAllowed()) {
            if (std::shared_ptr<RdpApi> api = m_rdpApi.lock())
                api->display.ResetClipRect();
        }
        m_clientClipSet = false;
    }
    m_painter.resetClip();
}

// ---------------------------------------------------------------------------
// Notices

void RdpGdi::set_in_frame(bool begin)
{
    if (!m_detector)
        return;
    if (orderTrace())
        trace("set_in_frame", begin ? QStringLiteral("true") : QStringLiteral("false"));
    m_detector->setInFrame(begin);
}

void RdpGdi::rfx_started(bool started)
{
    if (!m_detector)
        return;
    std::shared_ptr<DisplaySession> session = m_session.lock();
    if (started && session) {
        if (std::shared_ptr<RdpApi> api = session->rdpApi().lock())
            api->control.Codec("RFX");
    }
    const bool passThrough = session && session->nativePassThrough();
    m_detector->rfxStarted(started, passThrough);
}

void RdpGdi::nsc_used(bool used)
{
    if (!used)
        return;
    if (std::shared_ptr<DisplaySession> session = m_session.lock()) {
        if (std::shared_ptr<RdpApi> api = session->rdpApi().lock())
            api->control.Codec("NSC");
    }
}

void RdpGdi::ui_resize_window()
{
    if (std::shared_ptr<DisplaySession> session = m_session.lock())
        session->ui_resize_window();
}

// ---------------------------------------------------------------------------
// Output to the browser

void RdpGdi::paint(const QRect& rect, int quality)
{
    const QImage& screen = m_painter.screenImage();
    if (screen.isNull())
        return;
    const QRect inside = cut(rect, screen.rect());
    if (inside.isEmpty())
        return;
    std::shared_ptr<RdpApi> api = m_rdpApi.lock();
    if (!api)
        return;
    // A view of the screen's own memory, read while the instruction is
    // built; rows keep the screen's stride.
    const qsizetype stride = screen.bytesPerLine();
    const uchar* first = screen.constBits() + qsizetype(inside.top()) * stride + qsizetype(inside.left()) * 4;
    const RemoteImage image(QImage(first, inside.width(), inside.height(), int(stride), QImage::Format_RGB32),
                            quality);
    api->display.ImageBlt(inside, image);
}

void RdpGdi::paint_screen()
{
    if (!m_painter.screenImage().isNull())
        paint(m_painter.screenImage().rect(), kScreenRepaintQuality);
}

// ---------------------------------------------------------------------------
// Update cycle

void RdpGdi::begin_update()
{
    std::shared_ptr<DisplaySession> session = m_session.lock();
    if (!session)
        return;
    if (std::shared_ptr<RdpApi> api = session->rdpApi().lock())
        api->display.BeginUpdate();
}

bool RdpGdi::end_update(bool)
{
    std::shared_ptr<DisplaySession> session = m_session.lock();
    if (!session) {
        lockFailed("qwin.cpp", __LINE__, "end_update");
        return false;
    }
    session->resetPaintTimer();
    return true;
}

void RdpGdi::ui_end_update()
{
    end_update(false);
    std::shared_ptr<DisplaySession> session = m_session.lock();
    if (!session)
        return;
    std::shared_ptr<PortavoSession> browser = session->browserSession().lock();
    session->debugFlags().newFrameDetected(browser ? browser->ElapsedTime() : 0);
}

// ---------------------------------------------------------------------------
// Pointer position

void RdpGdi::ui_move_pointer(int x, int y)
{
    if (m_session.expired())
        return;
    if (orderTrace())
        trace("ui_move_pointer", dbgPos(QPoint(x, y)));
    if (std::shared_ptr<RdpApi> api = m_rdpApi.lock())
        api->display.MoveCursor(QPoint(x, y));
}
