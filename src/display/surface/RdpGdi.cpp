// The drawing surface of one browser session: the screen image, the paint
// bracket around every drawing operation, the block transfers (destination
// and pattern blits, screen-to-screen copies, cached-bitmap and image
// blits), the shapes (opaque rectangles, lines, polylines, polygons and
// ellipses), brush cache entries, the desktop save order and the pointer
// operations. The pixels of the desktop save live in DesktopSaveStore, the pointer shapes in RdpCursor.

#include "display/surface/RdpGdi.h"

#include "display/surface/IDisplaySession.h"
#include "display/surface/OrderHelpers.h"
#include "display/surface/RemoteBrush.h"
#include "gateway/session/ClientCacheSizes.h"
#include "gateway/session/IDisplayBrowser.h"
#include "gateway/session/RdpApiControl.h"
#include "gateway/session/RdpApiDisplay.h"
#include "graphics/cache/BrushCache.h"
#include "shell/Trace.h"

#include <QPolygon>
#include <QThread>

#include <cstring>
#include <vector>

using namespace orderhelpers;

namespace {

// The quality of a whole-screen repaint the debug commands ask for.
constexpr int kScreenRepaintQuality = 99;
// A negative age flushes whatever a detector defers.
constexpr int kFlushEverything = -10000;

void lockFailed(const char* source, int line, const char* operation)
{
    qDebug("lock not acquired: %s %d %s", source, line, operation);
}

// Whether clip holds all of rect; an empty rect reaches nowhere.
bool holds(const QRect& clip, const QRect& rect)
{
    return rect.isEmpty()
           || (rect.left() >= clip.left() && rect.right() <= clip.right() && rect.top() >= clip.top()
               && rect.bottom() <= clip.bottom());
}

} // namespace

// Indexed by the raster operation's number, read as a truth table just as ropPixel reads it: bit
// (s << 1 | d) is the result. Entry 6 is binary 0110, set where exactly one of the two is set,
// hence XOR; entry 12 is 1100, the source alone. The order of the entries is therefore fixed, and
// screen copies agree with fills only while both follow it.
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

RdpGdi::RdpGdi(std::weak_ptr<IDisplaySession> session, FrameDetectorFactory detectors, QThread* thread)
    : m_session(std::move(session)), m_detectors(std::move(detectors))
{
    // The link to the browser is taken before the pointer object is made, because that object gets
    // its own copy. If the session is already gone the link stays empty, and
    // displayCommandsAllowed then answers false.
    if (std::shared_ptr<IDisplaySession> locked = m_session.lock())
        m_displayApi = locked->displayApi();
    m_cursor = std::make_unique<RdpCursor>(m_session, m_displayApi);
    // The pointer operations check calls against the thread of this
    // object: it must be the connection thread, wherever it was made.
    if (thread && thread != QObject::thread())
        moveToThread(thread);
}

// The detector was created with a pointer to this surface, so it goes first, while the screen
// image still exists.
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

// The pointer refers to the image object inside the painter, which keeps owning it. Callers get
// null instead of an empty image while there is no screen.
QImage* RdpGdi::screenImage()
{
    return m_painter.screenImage().isNull() ? nullptr : &m_painter.screenImage();
}

// Replaces the detector. An algorithm of -1 means the one in the session's debug flags, and the
// choice made is written back there, so a later call with -1 repeats it. Without a session the
// current detector stays. Without a factory the old one still goes and none follows, after which
// displayCommandsAllowed answers false.
void RdpGdi::initFrameDetection(bool flushFirst, int algorithm)
{
    std::shared_ptr<IDisplaySession> session = m_session.lock();
    if (!session)
        return;
    IDebugSwitches& flags = session->debugFlags();
    if (algorithm == -1)
        algorithm = flags.frameDetectionAlgorithm;
    if (m_detector) {
        // Flushing has to come before the reset, since paints the old detector still defers would
        // be lost with it.
        if (flushFirst)
            m_detector->flushAllFrames(kFlushEverything);
        m_detector.reset();
    }
    // Only the immediate detector has its own value; the browser session's
    // data pump expects a detector, so every other value is the default.
    const FrameDetectionAlgorithm chosen =
        algorithm == FrameDetectionImmediate ? FrameDetectionImmediate : FrameDetectionRegionBased;
    flags.frameDetectionAlgorithm = chosen;
    if (m_detectors)
        m_detector = m_detectors(chosen, this, m_session, m_displayApi);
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
    // The flag is read afresh on each call, so tracing follows a change at once and is off when
    // the session is gone. The price is a lock of the session per call.
    std::shared_ptr<IDisplaySession> session = m_session.lock();
    return session && session->debugFlags().debugRdpOrder;
}

// Whether a drawing order may go to the browser as a command. When it may not, the order is still
// drawn into the screen image and reported to the detector. The expiry test is a snapshot, so
// callers lock the link again before they use it.
bool RdpGdi::displayCommandsAllowed()
{
    return m_detector && m_detector->shouldGenerateDisplayCommands() && !m_displayApi.expired();
}

// The gate of the drawing operations: there must be an image and a painter active on it. The first
// order that fails is logged with its name, and the flag then lets later ones be dropped silently,
// so that a host drawing too early does not fill the log.
bool RdpGdi::hasScreenImage(const char* operation)
{
    if (!m_painter.screenImage().isNull() && m_painter.isActive())
        return true;
    if (!m_droppedOrdersLogged) {
        m_droppedOrdersLogged = true;
        const QString text = QStringLiteral("%1: drawing before the first screen image is dropped")
                                 .arg(QLatin1String(operation));
        if (std::shared_ptr<IDisplaySession> session = m_session.lock())
            session->writeConnectionLog(text);
        else
            qWarning("%s", qPrintable(text));
    }
    return false;
}

// Opens the bracket around a drawing step, which after_paint closes. The detector is told first
// and the browser's clip is settled second. That clip is sent lazily: it goes out once an order
// reaches beyond it, and m_clientClipSet then holds back repeats until ui_reset_clip clears it.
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
    if (std::shared_ptr<RdpApiDisplay> api = m_displayApi.lock()) {
        // The flag is set only after the clip has been handed to the browser link. While the link
        // is missing or commands are not allowed, it stays false and the next order that needs the
        // clip tries again.
        api->SetClipRect(m_painter.clip());
        m_clientClipSet = true;
    }
}

void RdpGdi::after_paint(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand command,
                         const QPoint& point)
{
    // Paints call this after drawing, because a detector reads the pixels of the area from the
    // screen image. Told sooner, it would pick up the old content.
    if (m_detector)
        m_detector->afterDrawRect(area, changed, type, command, point);
}

// Applies the clip but not the screen's bounds, so without a clip a rectangle reaching past the
// screen comes back unchanged. With a clip at 50,50 of 100x100, a rectangle at 0,0 of the same
// size leaves 50x50 at 50,50; one wholly outside leaves an empty rectangle.
QRect RdpGdi::calcPaintRect(const QRect& rect) const
{
    return m_painter.hasClip() ? cut(rect, m_painter.clip()) : rect;
}

// Returns the clipped rectangle, which the drawing orders pass on to after_paint. With a clip at
// 0,0 of 100x100, an order at 80,80 of 40x40 yields 20x20 and makes the browser need the clip,
// because it is sent the full 40x40. The same order at 10,10 fits and needs none.
QRect RdpGdi::before_paint_rect(const QRect& rect, RdpCommand command, const QPoint& point)
{
    const QRect paintRect = calcPaintRect(rect);
    // The browser needs the clip only when the order itself, which it is
    // sent unclipped, reaches beyond it.
    const bool clientClipNeeded = m_painter.hasClip() && !holds(m_painter.clip(), rect);
    before_paint(clientClipNeeded, paintRect, paintRect, IMAGE_NONE, command, point);
    return paintRect;
}

// A path's bounds end at its outermost points, so one pixel is added at the right and bottom to
// take in the pixels drawn there. The line from 10,5 to 20,5 has bounds 10 wide and 0 high, which
// is an empty area; with the addition it is 11x1 and covers both ends.
QRect RdpGdi::before_paint_path(const QPainterPath& path, RdpCommand command, const QPoint& point)
{
    return before_paint_rect(path.boundingRect().toAlignedRect().adjusted(0, 0, 1, 1), command, point);
}

// ---------------------------------------------------------------------------
// Painting

void RdpGdi::setCompositionMode(RasterOp rop)
{
    // The mode stays on the painter until it is changed, so the drawing helpers below set theirs
    // right before they draw. One that skipped this would paint with the raster operation of
    // whatever came before.
    m_painter.setCompositionMode(compositionMode(rop));
}

void RdpGdi::fillRect(const QRect& rect, Qt::GlobalColor colour, RasterOp rop)
{
    fillRect(rect, QColor(colour), rop);
}

void RdpGdi::fillRect(const QRect& rect, const QColor& colour, RasterOp rop)
{
    // An inactive painter has no image to draw on, and the helper then does nothing. This does not
    // replace hasScreenImage, which orders ask earlier so that the detector and the browser are
    // not told of a paint that cannot happen.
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
    // The caller gets the whole screen image and may write into it directly. Such writes bypass
    // the painter and with it the clip, and after_paint_codec must follow with the same rectangle
    // to report them. Null means that there is nothing to write to.
    if (!hasScreenImage("before_paint_codec"))
        return nullptr;
    QImage& screen = m_painter.screenImage();
    // Detectors read the pixels of the area they are told of, so it must lie inside the image:
    // 64x64 at 1900,0 on a 1920x1080 screen is announced as 20x64. An area wholly outside is not
    // announced, yet the image is still returned.
    const QRect inside = cut(rect, screen.rect());
    if (!inside.isEmpty())
        before_paint(false, inside, inside, IMAGEBLT, RDP_UNKNOWN, QPoint(0, 0));
    return &screen;
}

void RdpGdi::after_paint_codec(const QRect& rect)
{
    if (m_painter.screenImage().isNull())
        return;
    // Codec and glyph paints end alike: the rectangle is cut to the screen and reported as an
    // image paint.
    after_glyph(rect);
}

void RdpGdi::draw_image(const QRect& rect, const QImage& image)
{
    // Takes the image from its origin at the size of rect and draws through the painter, so the
    // clip applies. The detector is not told here; that is left to the hooks around this call.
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
    // Source-over lets soft glyph edges blend with what lies beneath. Without this line the raster
    // operation of the last order would still be in force, and after an XOR, for instance, the
    // text would be XORed too.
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
    // This changes the painter's clip alone. The browser learns of it in before_paint, when an
    // order that reaches beyond the clip comes up, so a clip that cuts nothing costs no command.
    m_painter.setClip(rect);
}

void RdpGdi::ui_reset_clip()
{
    // The browser needs a reset only if before_paint has sent it a clip.
    if (m_clientClipSet) {
        if (displayCommandsAllowed()) {
            if (std::shared_ptr<RdpApiDisplay> api = m_displayApi.lock())
                api->ResetClipRect();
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
    // The detector is told of both the start and the end of the stream, while the codec name goes
    // to the browser at the start only. Without a session the detector is still told, with
    // pass-through taken as off.
    if (!m_detector)
        return;
    std::shared_ptr<IDisplaySession> session = m_session.lock();
    if (started && session) {
        if (std::shared_ptr<RdpApiControl> api = session->controlApi().lock())
            api->Codec("RFX");
    }
    const bool passThrough = session && session->nativePassThrough();
    m_detector->rfxStarted(started, passThrough);
}

void RdpGdi::nsc_used(bool used)
{
    // Nothing is undone when the codec is no longer used, and the detector is not told, unlike for
    // RemoteFX.
    if (!used)
        return;
    if (std::shared_ptr<IDisplaySession> session = m_session.lock()) {
        if (std::shared_ptr<RdpApiControl> api = session->controlApi().lock())
            api->Codec("NSC");
    }
}

void RdpGdi::ui_resize_window()
{
    // The work comes back to this surface, as the session recreates the screen image and
    // reinstalls the detector. Pointers to either that were fetched before this call must not be
    // used after it.
    if (std::shared_ptr<IDisplaySession> session = m_session.lock())
        session->ui_resize_window();
}

// ---------------------------------------------------------------------------
// Output to the browser

void RdpGdi::paint(const QRect& rect, int quality)
{
    // Sends a part of the screen image as pixels; nothing is drawn and the paint bracket is not
    // involved. Cutting the rectangle to the screen first keeps the pointer arithmetic below
    // inside the image.
    const QImage& screen = m_painter.screenImage();
    if (screen.isNull())
        return;
    const QRect inside = cut(rect, screen.rect());
    if (inside.isEmpty())
        return;
    std::shared_ptr<RdpApiDisplay> api = m_displayApi.lock();
    if (!api)
        return;
    // A view of the screen's own memory, read while the instruction is
    // built; rows keep the screen's stride.
    const qsizetype stride = screen.bytesPerLine();
    // The address of the first pixel, at 4 bytes a pixel: for 100,10 on a screen 1920 wide it is
    // 10 * 7680 + 100 * 4 = 77200 bytes in. The QImage built on it copies nothing, so it is valid
    // only while the screen image stands.
    const uchar* first = screen.constBits() + qsizetype(inside.top()) * stride + qsizetype(inside.left()) * 4;
    const RemoteImage image(QImage(first, inside.width(), inside.height(), int(stride), QImage::Format_RGB32),
                            quality);
    api->ImageBlt(inside, image);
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
    std::shared_ptr<IDisplaySession> session = m_session.lock();
    if (!session)
        return;
    if (std::shared_ptr<RdpApiDisplay> api = session->displayApi().lock())
        api->BeginUpdate();
}

bool RdpGdi::end_update(bool)
{
    // False means just that the session is gone. The answer of resetPaintTimer is ignored, so a
    // session without a scheduler still counts as success.
    std::shared_ptr<IDisplaySession> session = m_session.lock();
    if (!session) {
        lockFailed("qwin.cpp", __LINE__, "end_update");
        return false;
    }
    session->resetPaintTimer();
    return true;
}

void RdpGdi::ui_end_update()
{
    // The paint timer is restarted first; then the debug flags are told of a new frame with the
    // browser session's elapsed time, or with 0 if that session is gone. The result of end_update
    // is not needed, as the session is locked and tested again here.
    end_update(false);
    std::shared_ptr<IDisplaySession> session = m_session.lock();
    if (!session)
        return;
    std::shared_ptr<IDisplayBrowser> browser = session->browserSession().lock();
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
    if (std::shared_ptr<RdpApiDisplay> api = m_displayApi.lock())
        api->MoveCursor(QPoint(x, y));
}

// ---------------------------------------------------------------------------
// Block transfers

namespace {

// The waiting list's cache index: its blits always reach the browser as
// pixels of the screen image.
constexpr uint32_t kWaitingListIndex = 32767;
// The quality of a bitmap for the browser's image cache without a detector.
constexpr int kDefaultCachedQuality = 90;

// The ROP2 truth table on the colour bits: bit (s << 1 | d) of rop is the
// result for source bit s and destination bit d; the pixels stay opaque.
uint32_t ropPixel(unsigned rop, uint32_t source, uint32_t destination)
{
    // Each of the four low bits of rop adds the colour bits for which its combination of source
    // and destination holds. Rop 6 has bits 1 and 2 set: for source 0xFF00FF and destination
    // 0x0000FF the first adds no colour and the second 0xFF0000, so the result is 0xFFFF0000. The
    // complements also touch the top byte, which is why it is replaced at the end.
    uint32_t result = 0;
    if (rop & 1)
        result |= ~source & ~destination;
    if (rop & 2)
        result |= ~source & destination;
    if (rop & 4)
        result |= source & ~destination;
    if (rop & 8)
        result |= source & destination;
    return 0xFF000000u | (result & 0x00FFFFFFu);
}

// The rows of a brush lie either behind data or in its own p8x8 field, and data wins when it is
// set. Eight bytes are copied in both cases, so data must point to at least that many.
void patternOf(const rdpBrush& brush, uint8_t (&bytes)[8])
{
    std::memcpy(bytes, brush.data ? brush.data : brush.p8x8, 8);
}

} // namespace

const uint8_t RdpGdi::st_hatchPatterns[6][8] = {
    {0x00, 0x00, 0x00, 0xF3, 0x00, 0x00, 0x00, 0x00}, // HS_HORIZONTAL
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08}, // HS_VERTICAL
    {0x01, 0x02, 0x00, 0x08, 0x10, 0x20, 0x40, 0x80}, // HS_FDIAGONAL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x00, 0x02, 0x01}, // HS_BDIAGONAL
    {0x08, 0x08, 0x08, 0xF3, 0x08, 0x08, 0x08, 0x08}, // HS_CROSS
    {0x01, 0x82, 0x40, 0x28, 0x10, 0x28, 0x40, 0x82}, // HS_DIAGCROSS
};

// ---------------------------------------------------------------------------
// Destination and pattern blits

void RdpGdi::ui_dstblt(const DSTBLT_ORDER& order)
{
    // Many orders below follow this pattern: check for an image, trace, open the bracket, send the
    // command, draw the same into the screen image, close the bracket. Command and local drawing
    // have to stay equivalent, because later screen copies and comparisons start from the screen
    // image as if it were the browser's picture.
    if (!hasScreenImage("ui_dstblt"))
        return;
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    if (orderTrace())
        trace("ui_dstblt", dbgRectXYWH(rect) + QStringLiteral(" rop=%1").arg(int(order.rasterOp)));
    // orderRect gives a null rectangle for sides below 1 and for edges past the int range. Such
    // orders end here, before the detector or the browser hears of them.
    if (rect.isEmpty())
        return;
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    // The browser is sent the full rectangle and not paintRect; where the two differ,
    // before_paint_rect has already seen to the browser's clip. The question comes after that
    // call, so the detector knows of the paint when it is asked.
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->DstBlt(order.rasterOp, rect);
    }
    // Black is the source: 0 paints black, 5 inverts, 10 keeps, 15 paints white.
    fillRect(rect, Qt::black, order.rasterOp);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_patblt(const PATBLT_ORDER& order)
{
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    const QColor foreground = orderColour(order.foreColor);
    const QColor background = orderColour(order.backColor);
    const rdpBrush& brush = order.brush;
    // The cached flag is a bit within the style, so it is tested before the switch, which compares
    // the whole value. The bits a pixel then choose between the two brush caches, by the same
    // split with which ui_cache_brush fills them.
    if (brush.style & CACHED_BRUSH) {
        if (brush.bpp == 1)
            patblt_cached_brush_bitmap(order.rasterOp, rect, uint8_t(brush.index), foreground, background);
        else
            patblt_cached_color_brush(order.rasterOp, rect, uint8_t(brush.index));
        return;
    }
    switch (brush.style) {
    case BS_SOLID:
        patblt_solid_color(order.rasterOp, rect, foreground);
        break;
    case BS_HATCHED:
        patblt_hatched_brush(order.rasterOp, rect, brush, foreground, background);
        break;
    case BS_PATTERN: {
        uint8_t bytes[8];
        patternOf(brush, bytes);
        patblt_brush_bitmap(order.rasterOp, rect, bytes, foreground, background);
        break;
    }
    default:
        // BS_NULL and unknown styles paint nothing.
        break;
    }
}

void RdpGdi::patblt_solid_color(RasterOp rop, const QRect& rect, const QColor& color)
{
    if (!hasScreenImage("patblt_solid_color"))
        return;
    if (orderTrace())
        trace("patblt_solid_color", dbgRectXYWH(rect) + QStringLiteral(" rop=%1 colour=%2")
                                                          .arg(int(rop))
                                                          .arg(dbgColour(color.rgba())));
    if (rect.isEmpty())
        return;
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->PatBlt(rop, rect, color);
    }
    // The colour is the source of the raster operation: 12 simply paints it, while 6 flips the
    // bits that are set in it, so that the same blit done twice restores the pixels.
    fillRect(rect, color, rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

// The browser is sent the eight bytes and both colours, while the screen image is filled with a
// texture made from the same values. Pattern brushes come here directly from ui_patblt; hatches
// come through patblt_hatched_brush, which first turns the hatch number into bytes.
void RdpGdi::patblt_brush_bitmap(RasterOp rop, const QRect& rect, const uint8_t (&bytes)[8],
                                 const QColor& foreground, const QColor& background)
{
    if (!hasScreenImage("patblt_brush_bitmap"))
        return;
    if (orderTrace())
        trace("patblt_brush_bitmap", dbgRectXYWH(rect) + QStringLiteral(" rop=%1 colours=%2 %3")
                                                           .arg(int(rop))
                                                           .arg(dbgColour(foreground.rgba()))
                                                           .arg(dbgColour(background.rgba())));
    if (rect.isEmpty())
        return;
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->PatBltWithBrushBitmap(rop, rect, bytes, foreground, background);
    }
    // The pattern repeats from the screen's origin, as in the browser; an
    // opaque texture, so that every raster operation sees both colours.
    const RemoteBrushBitmap brush(bytes, foreground, background);
    fillRect(rect, QBrush(brush.convertToFormat(QImage::Format_RGB32)), rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::patblt_hatched_brush(RasterOp rop, const QRect& rect, const rdpBrush& brush, const QColor& foreground,
                                  const QColor& background)
{
    if (!hasScreenImage("patblt_hatched_brush") || rect.isEmpty())
        return;
    static const uint8_t kNoHatch[8] = {};
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    // The table has six rows, so a hatch number above 5 takes the empty pattern instead of reading
    // past the end.
    const uint8_t(&bytes)[8] = brush.hatch <= 5 ? st_hatchPatterns[brush.hatch] : kNoHatch;
    patblt_brush_bitmap(rop, rect, bytes, foreground, background);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::patblt_cached_brush_bitmap(RasterOp rop, const QRect& rect, uint8_t index, const QColor& foreground,
                                        const QColor& background)
{
    if (!hasScreenImage("patblt_cached_brush_bitmap"))
        return;
    if (orderTrace())
        trace("patblt_cached_brush_bitmap",
              dbgRectXYWH(rect) + QStringLiteral(" rop=%1 index=%2").arg(int(rop)).arg(int(index)));
    if (rect.isEmpty())
        return;
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->PatBltWithCachedBrushBitmap(rop, rect, index, background, foreground);
    }
    // The host's brush from the connection's cache, in this blit's colours;
    // a missing one leaves the rectangle unpainted.
    if (const std::shared_ptr<IDisplaySession> session = sessionLink().lock()) {
        // Kept in a local, so that the cache stays alive during the lookup and the fill even if
        // the connection lets go of it.
        const std::shared_ptr<rdpBrushCache> cache = session->brushCache();
        if (const std::shared_ptr<RemoteBrushBitmap> brush = cache ? cache->brush_bitmap_cache_get(index) : nullptr) {
            // The brush object belongs to the cache and serves many blits, each with colours of
            // its own. They must be set before the conversion, or the texture would show those of
            // an earlier blit.
            brush->setColors(foreground, background);
            fillRect(rect, QBrush(brush->convertToFormat(QImage::Format_RGB32)), rop);
        }
    }
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::patblt_cached_color_brush(RasterOp rop, const QRect& rect, uint8_t index)
{
    // Unlike a cached 1-bit brush, this one carries its own colours, so none are set here and the
    // browser is sent just the index. The slot is one that ui_cache_brush fills for depths other
    // than 1.
    if (!hasScreenImage("patblt_cached_color_brush"))
        return;
    if (orderTrace())
        trace("patblt_cached_color_brush",
              dbgRectXYWH(rect) + QStringLiteral(" rop=%1 index=%2").arg(int(rop)).arg(int(index)));
    if (rect.isEmpty())
        return;
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->PatBltWithCachedColorBrush(rop, rect, index);
    }
    // As above: a missing brush paints nothing but is reported.
    if (const std::shared_ptr<IDisplaySession> session = sessionLink().lock()) {
        const std::shared_ptr<rdpBrushCache> cache = session->brushCache();
        if (const std::shared_ptr<RemoteBrush_t<8, 8>> brush = cache ? cache->color_brush_cache_get(index) : nullptr)
            fillRect(rect, brush->brush(), rop);
    }
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

// ---------------------------------------------------------------------------
// Screen-to-screen copies

void RdpGdi::ui_scrblt(const SCRBLT_ORDER& order)
{
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    const QPoint source(order.nXSrc, order.nYSrc);
    if (orderTrace())
        trace("ui_scrblt", dbgRectXYWH(rect) + QStringLiteral(" from ") + dbgPos(source)
                               + QStringLiteral(" rop=%1").arg(int(order.rasterOp)));
    ui_scrblt(rect, source, order.rasterOp);
}

void RdpGdi::ui_scrblt(const QRect& rect, const QPoint& source, RasterOp rop)
{
    // The order of the steps matters: the source area is reported, the destination announced, the
    // command sent, and only then do the pixels move. An overlapping copy overwrites part of its
    // own source, so reporting the source after the move would show the detector different pixels.
    if (!hasScreenImage("ui_scrblt") || rect.isEmpty())
        return;
    const QPoint at = rect.topLeft();
    // The pixels about to move, reported first so that the detector can
    // account for them.
    const QRect sourceArea = cut(QRect(source, rect.size()), painter().screenImage().rect());
    if (!sourceArea.isEmpty())
        after_paint(sourceArea, sourceArea, IMAGE_NONE, RDP_CLIENT_SIDE_CAPTURE, at);
    const QRect paintRect = before_paint_rect(rect, RDP_SCR_BLT, at);
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->ScrBlt(rop, rect, source);
    }
    // The browser applies the raster operation; so does the screen image,
    // or the two pictures would part for every operation but the copy.
    moveInRdpScreen(rect, source, rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_SCR_BLT, at);
}

void RdpGdi::moveInRdpScreen(const QRect& rect, const QPoint& source, RasterOp rop)
{
    QImage& screen = painter().screenImage();
    if (screen.isNull() || rect.isEmpty())
        return;
    const QPoint offset = source - rect.topLeft();
    // Destination under the clip and inside the screen, then only where
    // the source is inside the screen too.
    QRect destination = cut(calcPaintRect(rect), screen.rect());
    // The destination is mapped to the source, cut there and mapped back, so both keep the same
    // size. Copying 100x100 from -10,0 to 0,0 has the offset -10: columns 0 to 99 map to -10 to
    // 89, the cut leaves 0 to 89, and mapping back gives 10 to 99. Columns 0 to 9 keep their old
    // pixels.
    const QRect from = cut(destination.translated(offset), screen.rect());
    destination = from.translated(-offset);
    if (destination.isEmpty())
        return;

    uchar* bits = screen.bits();
    const qsizetype stride = screen.bytesPerLine();
    const int width = destination.width();
    // Rows from the last when the source lies above: an overlapping copy
    // then reads every source row before it is overwritten.
    const bool upwards = from.top() < destination.top();
    std::vector<uint32_t> row;
    if (rop != RASTEROP_COPYPEN)
        row.resize(size_t(width));
    for (int i = 0; i < destination.height(); ++i) {
        // In a move 20 rows down, row 20 is a destination and also the source of row 40. Working
        // from the bottom, row 40 is filled before row 20 is overwritten.
        const int y = upwards ? destination.bottom() - i : destination.top() + i;
        uint32_t* to = reinterpret_cast<uint32_t*>(bits + qsizetype(y) * stride) + destination.left();
        const uint32_t* in = reinterpret_cast<const uint32_t*>(bits + qsizetype(y + offset.y()) * stride) + from.left();
        if (rop == RASTEROP_COPYPEN) {
            // A sideways copy has source and destination in the same row, where the two spans can
            // overlap; memmove allows that and memcpy does not.
            std::memmove(to, in, size_t(width) * 4);
            continue;
        }
        // The raster operation writes pixel by pixel, so the source row is set aside first. In a
        // copy one pixel to the right, to[0] is the same memory as in[1] and would be changed
        // before it was read.
        std::memcpy(row.data(), in, size_t(width) * 4);
        for (int x = 0; x < width; ++x)
            to[x] = ropPixel(rop, row[size_t(x)], to[x]);
    }
}

// ---------------------------------------------------------------------------
// Cached-bitmap and image blits

RdpGdi::MembltRects RdpGdi::computeFinalRects(const QRect& rect, const QImage& image, const QPoint& source) const
{
    // Cuts the blit to the clip, the screen and the image, in that order, and shifts the source
    // along. For 64x64 at 100,100 from image point 0,0 with a clip beginning at x = 110, the
    // wanted source is 54x64 at 10,0. A 32x32 image leaves 22x32 of it, drawn at 110,100. If
    // nothing is left, all rectangles stay empty and callers stop.
    MembltRects rects;
    const QImage& screen = painter().screenImage();
    if (screen.isNull() || image.isNull())
        return rects;
    const QRect clip = cut(calcPaintRect(rect), screen.rect());
    if (clip.isEmpty())
        return rects;
    const QRect wanted(source.x() + clip.left() - rect.left(), source.y() + clip.top() - rect.top(), clip.width(),
                       clip.height());
    rects.source = cut(wanted, image.rect());
    if (rects.source.isEmpty())
        return MembltRects();
    // Where the image's own edge cuts the source at its left or top, the
    // destination moves with it, so that every pixel lands where the host
    // put it.
    rects.destination = QRect(clip.topLeft() + (rects.source.topLeft() - wanted.topLeft()), rects.source.size());
    rects.changed = rects.destination;
    return rects;
}

RdpGdi::MembltRects RdpGdi::prepareForMemblt(RasterOp rop, const QRect& rect, const QImage& image,
                                             const QPoint& source) const
{
    MembltRects rects = computeFinalRects(rect, image, source);
    // Only a plain copy can be narrowed by comparing, since equal pixels then stay as they are.
    // Under other operations they may change: XOR of two equal colours gives black, so there the
    // whole destination counts as changed.
    if (rop == RASTEROP_COPYPEN && !rects.destination.isEmpty())
        rects.changed = findChangedRect(painter().screenImage(), rects.destination.topLeft(), image, rects.source);
    return rects;
}

// Finds the smallest screen rectangle holding the pixels in which image and screen differ. Equal
// rows are skipped from the top and the bottom, then the rows between are searched from both
// sides. Differences at 5,3 and 20,10 of the blit give a rectangle of 16x8 beginning at 5,3 from
// its corner. A null rectangle means that the screen already shows the image.
QRect RdpGdi::findChangedRect(const QImage& screen, const QPoint& at, const QImage& image, const QRect& source)
{
    const QRect whole(at, source.size());
    // Only whole 32-bit pixels compare; anything else counts as changed.
    if (screen.depth() != 32 || image.depth() != 32 || source.isEmpty()
        || !image.rect().contains(source) || !screen.rect().contains(whole))
        return whole;
    const int width = source.width();
    // Whole pixels of four bytes are compared, so a differing top byte counts as a change even
    // where the colours agree. That can make the rectangle larger than needed but not too small.
    const size_t rowBytes = size_t(width) * 4;
    auto screenRow = [&](int r) {
        return reinterpret_cast<const uint32_t*>(screen.constScanLine(at.y() + r)) + at.x();
    };
    auto imageRow = [&](int r) {
        return reinterpret_cast<const uint32_t*>(image.constScanLine(source.top() + r)) + source.left();
    };
    int top = 0;
    while (top < source.height() && std::memcmp(screenRow(top), imageRow(top), rowBytes) == 0)
        ++top;
    // Past this point row top is known to hold a difference. The search from the bottom may
    // therefore stop at top, and the loop below is sure to find both a left and a right bound.
    if (top == source.height())
        return QRect();
    int bottom = source.height() - 1;
    while (bottom > top && std::memcmp(screenRow(bottom), imageRow(bottom), rowBytes) == 0)
        --bottom;
    // Both start outside the row, on the opposite sides. Each row is searched only as far as the
    // bounds found so far, because a difference between them cannot widen the rectangle.
    int left = width, right = -1;
    for (int r = top; r <= bottom; ++r) {
        const uint32_t* a = screenRow(r);
        const uint32_t* b = imageRow(r);
        for (int x = 0; x < left; ++x) {
            if (a[x] != b[x]) {
                left = x;
                break;
            }
        }
        for (int x = width - 1; x > right; --x) {
            if (a[x] != b[x]) {
                right = x;
                break;
            }
        }
    }
    return QRect(QPoint(at.x() + left, at.y() + top), QPoint(at.x() + right, at.y() + bottom));
}

void RdpGdi::ui_paint_bitmap(const QRect& rect, const RemoteImage& image)
{
    if (orderTrace())
        trace("ui_paint_bitmap", dbgRectXYWH(rect));
    q_imageblt(RASTEROP_COPYPEN, rect, image, QPoint(0, 0));
}

void RdpGdi::q_imageblt(RasterOp rop, const QRect& rect, const QImage& image, const QPoint& source)
{
    if (!hasScreenImage("q_imageblt"))
        return;
    // This path draws into the screen image and sends no command; the detector is told that image
    // pixels changed. When the screen already shows the image the drawing is skipped, but both
    // hooks still run, with an empty changed rectangle.
    const MembltRects rects = prepareForMemblt(rop, rect, image, source);
    if (rects.destination.isEmpty())
        return;
    before_paint(false, rects.destination, rects.changed, IMAGEBLT, RDP_UNKNOWN, QPoint(0, 0));
    if (!rects.changed.isEmpty())
        drawImage(rects.destination.topLeft(), image, rects.source, rop);
    after_paint(rects.destination, rects.changed, IMAGEBLT, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::q_clientblt(RasterOp rop, const QRect& rect, const MEMBLT_ORDER& order, const QPoint& source,
                         RdpImageType type)
{
    RemoteImage* bitmap = order.cachedImage;
    if (!bitmap || !hasScreenImage("q_clientblt"))
        return;
    // The numbers are narrowed to 8 and 16 bits further down, where a larger one could wrap round
    // to a different slot. So a blit outside the browser's cache is diverted to the pixel path
    // before anything is announced.
    if (order.cacheId >= uint32_t(clientcache::kImageCacheIds) ||
        order.cacheIndex >= uint32_t(clientcache::kImageCacheEntries)) {
        q_imageblt(rop, rect, *bitmap, source);
        return;
    }
    const MembltRects rects = prepareForMemblt(rop, rect, *bitmap, source);
    if (rects.destination.isEmpty())
        return;
    before_paint(false, rects.destination, rects.changed, type, RDP_UNKNOWN, QPoint(0, 0));
    // An unchanged destination needs neither the image nor a command, so an image that is already
    // on the screen is not sent to the cache for its sake.
    if (!rects.changed.isEmpty()) {
        std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock();
        std::shared_ptr<IDisplaySession> session = sessionLink().lock();
        const bool browserThere = api && session && !session->browserSession().expired();
        if (browserThere && !bitmap->sent()) {
            FrameDetector* detector = currentDetector();
            // The quality must be settled before CacheImage, which is handed the image together
            // with it. This happens when the image is first sent; later blits find it marked and
            // refer to the slot alone.
            bitmap->setQuality(detector ? detector->computeCompressionQualityForClientCachedImage(*bitmap)
                                        : kDefaultCachedQuality);
            // Marked sent only once the instruction is queued: when the
            // gateway cannot encode the image its builder unwinds, and no
            // later MemBlt may name an entry the browser lacks.
            api->CacheImage(uint8_t(order.cacheId), uint16_t(order.cacheIndex), *bitmap);
            bitmap->setSent(true);
        }
        if (browserThere && bitmap->sent()) {
            // The rectangles are already cut to the clip, the screen and the image, so the browser
            // needs no clip and is not asked for pixels outside the cached image. The drawing that
            // follows keeps the screen image equal to the browser's picture, on which
            // findChangedRect relies at the next blit.
            api->MemBlt(rop, rects.destination, int(order.cacheId), uint16_t(order.cacheIndex),
                                rects.source.topLeft());
            drawImage(rects.destination.topLeft(), *bitmap, rects.source, rop);
        }
    }
    after_paint(rects.destination, rects.changed, type, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_memblt(const MEMBLT_ORDER& order)
{
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight);
    const QPoint source(order.nXSrc, order.nYSrc);
    RemoteImage* bitmap = order.cachedImage;
    if (!bitmap) {
        if (orderTrace())
            trace("ui_memblt", dbgRectXYWH(rect) + QStringLiteral(" missing image"));
        return;
    }
    // Counted before the way is chosen, so the use is recorded whether the blit goes through the
    // browser's cache or as pixels.
    bitmap->addUse();
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (!session)
        return;
    bool client = false;
    // The browser's image cache has the ids and entries it was told; a
    // host's entry beyond them (cells grow with the indexes a host uses,
    // and id 0xFF names an offscreen bitmap) is drawn here and sent as an
    // image.
    const bool browserHasSlot =
        order.cacheId < uint32_t(clientcache::kImageCacheIds) && order.cacheIndex < uint32_t(clientcache::kImageCacheEntries);
    // cacheAlways takes the browser's cache without asking. cacheDynamic lets the detector judge
    // by the part that will really be visible, and without a detector client stays false. Other
    // modes leave it false too, and the blit goes as pixels.
    if (order.cacheIndex != kWaitingListIndex && browserHasSlot) {
        switch (session->debugFlags().cacheMode) {
        case cacheAlways:
            client = true;
            break;
        case cacheDynamic:
            if (FrameDetector* detector = currentDetector())
                client = detector->shouldUseClientSideCaching(computeFinalRects(rect, *bitmap, source).destination,
                                                              MEMBLT_NOT_WAITING);
            break;
        default:
            break;
        }
    }
    if (orderTrace())
        trace("ui_memblt", QStringLiteral("%1 %2 ").arg(order.cacheIndex).arg(client ? "true" : "false")
                               + dbgRectXYWH(rect));
    // cacheAlways has not consulted the detector, so its presence and its consent to commands are
    // tested here for both modes. If either is missing the blit is drawn as pixels, which needs no
    // slot in the browser.
    if (client && currentDetector() && displayCommandsAllowed())
        q_clientblt(order.rasterOp, rect, order, source, MEMBLT_NOT_WAITING);
    else
        q_imageblt(order.rasterOp, rect, *bitmap, source);
}

// ---------------------------------------------------------------------------
// Shapes

void RdpGdi::ui_opaque_rect(const OPAQUE_RECT_ORDER& order)
{
    if (!hasScreenImage("ui_opaque_rect"))
        return;
    // The browser is sent the part inside the screen, unlike other orders.
    const QRect rect = orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight)
                           .intersected(painter().screenImage().rect());
    const QColor colour = orderColour(order.color);
    if (orderTrace())
        trace("ui_opaque_rect", dbgRectXYWH(rect) + QStringLiteral(" colour=%1").arg(dbgColour(colour.rgba())));
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->DrawRect(rect, colour);
    }
    // The order carries no raster operation; its colour replaces what was there.
    fillRect(rect, colour, RASTEROP_COPYPEN);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_multi_opaque_rect(const MULTI_OPAQUE_RECT_ORDER& order)
{
    // Accepted and not drawn.
    if (orderTrace())
        trace("ui_multi_opaque_rect",
              dbgRectXYWH(orderRect(order.nLeftRect, order.nTopRect, order.nWidth, order.nHeight))
                  + QStringLiteral(" colour=%1 %2 %3 rectangles=%4")
                        .arg(order.redOrPaletteIndex)
                        .arg(order.green)
                        .arg(order.blue)
                        .arg(order.numRectangles));
}

void RdpGdi::ui_lineto(const LINE_TO_ORDER& order)
{
    if (!hasScreenImage("ui_lineto"))
        return;
    const QPoint start(order.nXStart, order.nYStart);
    const QPoint end(order.nXEnd, order.nYEnd);
    const QColor colour = orderColour(order.penColor);
    if (orderTrace())
        trace("ui_lineto", dbgPos(start) + QLatin1Char(' ') + dbgPos(end)
                               + QStringLiteral(" rop=%1 colour=%2").arg(int(order.rasterOp)).arg(dbgColour(colour.rgba())));
    // The path serves twice, for the announced bounds and for the stroke into the screen image.
    // The browser is sent the two end points instead.
    QPainterPath path;
    path.moveTo(start);
    path.lineTo(end);
    const QRect paintRect = before_paint_path(path, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->DrawLine(order.rasterOp, start, end, colour);
    }
    RdpStrokePath(path, QPen(colour), order.rasterOp);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_polyline(const POLYLINE_ORDER& order)
{
    const QVector<QPoint>& points = order.points.points;
    if (points.isEmpty() || !hasScreenImage("ui_polyline"))
        return;
    const QColor colour = orderColour(order.penColor);
    // Asked once and kept, because orderTrace locks the session each time and the loop below would
    // ask again for every point.
    const bool tracing = orderTrace();
    if (tracing)
        trace("ui_polyline", QStringLiteral("points=%1 rop=%2 colour=%3")
                                 .arg(points.size())
                                 .arg(int(order.rasterOp))
                                 .arg(dbgColour(colour.rgba())));
    QPainterPath path;
    // The points are taken as absolute positions, not as steps from the one before. The first just
    // places the pen, so a polyline of n points has n - 1 segments.
    for (int i = 0; i < points.size(); ++i) {
        if (i == 0)
            path.moveTo(points[i]);
        else
            path.lineTo(points[i]);
        if (tracing)
            trace("ui_polyline", QStringLiteral("%1 %2").arg(i == 0 ? "moveTo" : "lineTo", dbgPos(points[i])));
    }
    const QRect paintRect = before_paint_path(path, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->DrawPolyline(order.rasterOp, points, colour);
    }
    RdpStrokePath(path, QPen(colour), order.rasterOp);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_polygon_sc(const POLYGON_SC_ORDER& order)
{
    const QVector<QPoint>& points = order.points.points;
    if (points.isEmpty() || !hasScreenImage("ui_polygon_sc"))
        return;
    const QColor colour = orderColour(order.brushColor);
    if (orderTrace())
        trace("ui_polygon_sc", QStringLiteral("points=%1 rop=%2 colour=%3")
                                   .arg(points.size())
                                   .arg(int(order.rasterOp))
                                   .arg(dbgColour(colour.rgba())));
    QPainterPath path;
    // Under the odd-even rule an area enclosed twice stays unpainted: a five-pointed star drawn in
    // one stroke keeps a hollow centre. Closing the path joins the last point to the first, so the
    // host need not repeat it.
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(QPolygonF(QPolygon(points)));
    path.closeSubpath();
    // The browser is sent no command: it receives the pixels.
    const QRect paintRect = before_paint_path(path, RDP_UNKNOWN, QPoint(0, 0));
    RdpFillPath(path, QBrush(colour), order.rasterOp);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_polygon_cb(const POLYGON_CB_ORDER&)
{
    // Accepted and not drawn.
    if (orderTrace())
        trace("ui_polygon_cb", QString());
}

void RdpGdi::ui_ellipse_sc(const ELLIPSE_SC_ORDER& order)
{
    // Both corners belong to the rectangle: left 10 and right 19 make it 10 wide. A right edge
    // before the left one, or a bottom above the top, makes it empty, and the methods called below
    // then draw nothing.
    const QRect rect(QPoint(order.leftRect, order.topRect), QPoint(order.rightRect, order.bottomRect));
    const QColor colour = orderColour(order.color);
    if (order.fillMode != 0)
        ui_fill_ellipse(order.rasterOp, rect, colour);
    else
        ui_draw_ellipse(order.rasterOp, rect, colour);
}

void RdpGdi::ui_ellipse_cb(const ELLIPSE_CB_ORDER& order)
{
    const QRect rect(QPoint(order.leftRect, order.topRect), QPoint(order.rightRect, order.bottomRect));
    const QColor foreground = orderColour(order.foreColor);
    // An outline uses the foreground colour alone. The brush and the background colour matter for
    // the filled form only, so the pattern is read after this branch.
    if (order.fillMode == 0) {
        ui_draw_ellipse(order.rasterOp, rect, foreground);
        return;
    }
    uint8_t bytes[8];
    std::memcpy(bytes, order.brush.data ? order.brush.data : order.brush.p8x8, 8);
    ui_fill_ellipse(order.rasterOp, rect, bytes, foreground, orderColour(order.backColor));
}

namespace {

// The ellipse inscribed from the rectangle's left and top to its right and
// bottom edge.
QPainterPath ellipsePath(const QRect& rect)
{
    QPainterPath path;
    // QRect counts pixels while QRectF measures distance, hence the 1 taken off each side. Columns
    // 10 to 19 are 10 pixels but span a distance of 9, so the ellipse ends at 19 and not at 20.
    path.addEllipse(QRectF(rect.left(), rect.top(), rect.width() - 1, rect.height() - 1));
    return path;
}

} // namespace

void RdpGdi::ui_draw_ellipse(RasterOp rop, const QRect& rect, const QColor& colour)
{
    if (!hasScreenImage("ui_draw_ellipse") || rect.isEmpty())
        return;
    if (orderTrace())
        trace("ui_draw_ellipse", dbgRectLTRB(rect) + QStringLiteral(" rop=%1 colour=%2")
                                                       .arg(int(rop))
                                                       .arg(dbgColour(colour.rgba())));
    // ellipsePath ends on the rectangle's last column and row, so the rectangle is announced as it
    // is, without the extra pixel that before_paint_path adds to other paths.
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->DrawEllipse(rop, rect, colour);
    }
    RdpStrokePath(ellipsePath(rect), QPen(colour), rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_fill_ellipse(RasterOp rop, const QRect& rect, const QColor& colour)
{
    if (!hasScreenImage("ui_fill_ellipse") || rect.isEmpty())
        return;
    if (orderTrace())
        trace("ui_fill_ellipse", dbgRectLTRB(rect) + QStringLiteral(" rop=%1 colour=%2")
                                                       .arg(int(rop))
                                                       .arg(dbgColour(colour.rgba())));
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->FillEllipse(rop, rect, colour);
    }
    // Outline and filling share ellipsePath, so both forms of an ellipse keep to the same bounds.
    RdpFillPath(ellipsePath(rect), QBrush(colour), rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

void RdpGdi::ui_fill_ellipse(RasterOp rop, const QRect& rect, const uint8_t (&bytes)[8], const QColor& foreground,
                             const QColor& background)
{
    if (!hasScreenImage("ui_fill_ellipse") || rect.isEmpty())
        return;
    if (orderTrace())
        trace("ui_fill_ellipse", dbgRectLTRB(rect) + QStringLiteral(" rop=%1 colours=%2 %3")
                                                       .arg(int(rop))
                                                       .arg(dbgColour(foreground.rgba()))
                                                       .arg(dbgColour(background.rgba())));
    const QRect paintRect = before_paint_rect(rect, RDP_UNKNOWN, QPoint(0, 0));
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->FillEllipse(rop, rect, bytes, foreground, background);
    }
    // Made into an opaque texture as in patblt_brush_bitmap, so both colours are painted and the
    // raster operation sees either of them as its source.
    const RemoteBrushBitmap brush(bytes, foreground, background);
    RdpFillPath(ellipsePath(rect), QBrush(brush.convertToFormat(QImage::Format_RGB32)), rop);
    after_paint(paintRect, paintRect, IMAGE_NONE, RDP_UNKNOWN, QPoint(0, 0));
}

// ---------------------------------------------------------------------------
// Brush cache entries and the desktop save

namespace {

constexpr uint32_t kRestoreBits = 1;  // SV_RESTOREBITS

QString ltrb(const QRect& rect, uint32_t position)
{
    return dbgRectLTRB(rect) + QStringLiteral(" position=%1").arg(position);
}

} // namespace

void RdpGdi::ui_cache_brush(const CACHE_BRUSH_ORDER& order)
{
    const std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (!session)
        return;
    const uint8_t index = uint8_t(order.index);
    std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock();
    // The browser's brush cache follows every entry, whatever the detector
    // says about display commands. The connection's cache keeps the brush
    // for later pattern blits; a brush that cannot be stored there (no
    // connection context) goes with this call.
    const std::shared_ptr<rdpBrushCache> cache = session->brushCache();
    if (order.bpp == 1) {
        if (api)
            api->CacheBrushBitmap(index, order.data);
        if (cache)
            cache->brush_bitmap_cache_put(order.index, create_brush_bitmap(order.data));
    } else {
        // The brush serves both the browser and the connection's cache. Its image must be sent
        // before std::move hands the pointer to the cache, since brush is empty afterwards.
        std::shared_ptr<RemoteBrush_t<8, 8>> brush = create_color_brush(order.colorPattern);
        if (api)
            api->CacheColorBrush(index, brush->image());
        if (cache)
            cache->color_brush_cache_put(order.index, std::move(brush));
    }
    if (orderTrace())
        trace("ui_cache_brush", QStringLiteral("bpp=%1 index=%2").arg(order.bpp).arg(order.index));
}

void RdpGdi::ui_save_bitmap(const SAVE_BITMAP_ORDER& order)
{
    if (!hasScreenImage("ui_save_bitmap"))
        return;
    const QRect rect(QPoint(order.nLeftRect, order.nTopRect), QPoint(order.nRightRect, order.nBottomRect));
    if (orderTrace())
        trace("ui_save_bitmap", QStringLiteral("operation=%1 ").arg(order.operation)
                                    + ltrb(rect, order.savedBitmapPosition));
    // Only the value 1 restores; any other operation is treated as a save. Both paths use the
    // position to name the saved area.
    if (order.operation == kRestoreBits)
        ui_desktop_restore(order.savedBitmapPosition, rect);
    else
        ui_desktop_save(order.savedBitmapPosition, rect);
}

void RdpGdi::ui_desktop_save(uint32_t position, const QRect& rect)
{
    if (rect.isEmpty())
        return;
    // A save reads pixels and changes none, so the clipped rectangle returned here is not needed.
    // The whole rectangle is reported as a capture at the end.
    before_paint_rect(rect, RDP_CLIENT_SIDE_CAPTURE, QPoint(0, 0));
    bool forwarded = false;
    if (displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock()) {
            api->DesktopSave(position, rect);
            forwarded = true;
        }
    }
    // Remembered for ui_desktop_restore, which must know whether the browser was told of the save.
    // It stays false when commands were not allowed or the link was gone.
    m_painter.desktopSaves().setForwarded(forwarded);
    if (orderTrace())
        trace("ui_desktop_save", ltrb(rect, position));
    if (!m_session.expired())
        m_painter.desktopSaves().save(position, rect, m_painter);
    after_paint(rect, rect, IMAGE_NONE, RDP_CLIENT_SIDE_CAPTURE, QPoint(0, 0));
}

void RdpGdi::ui_desktop_restore(uint32_t position, const QRect& rect)
{
    if (rect.isEmpty())
        return;
    // A browser that did not get the save must be sent the pixels.
    const RdpCommand command = m_painter.desktopSaves().forwarded() ? RDP_UNKNOWN : RDP_NON_IMAGE_USE_CACHE;
    const QRect paintRect = before_paint_rect(rect, command, QPoint(0, 0));
    // The browser can restore only what it was told to save, so the command needs a forwarded save
    // as well as permission at this moment. The screen image is restored from the server's own
    // store in either case, as long as the session lives.
    if (m_painter.desktopSaves().forwarded() && displayCommandsAllowed()) {
        if (std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock())
            api->DesktopRestore(position, rect);
    }
    if (orderTrace())
        trace("ui_desktop_restore", ltrb(rect, position));
    if (!m_session.expired())
        m_painter.desktopSaves().restore(position, rect, m_painter);
    after_paint(paintRect, paintRect, IMAGE_NONE, command, QPoint(0, 0));
}

// ---------------------------------------------------------------------------
// Pointer shapes

template <typename Call>
void RdpGdi::onOwnThread(const char* operation, Call&& call)
{
    // Runs a pointer call on the thread this object belongs to. If that is the current thread the
    // call is made directly, because a blocking queued call to one's own thread would wait for
    // itself for ever.
    QThread* own = thread();
    if (own == QThread::currentThread()) {
        call();
        return;
    }
    // A blocking call to a thread whose loop has ended would never return.
    if (!own || !own->isRunning()) {
        qWarning("%s: the connection thread has stopped; the pointer call is dropped", operation);
        return;
    }
    // Blocking until the call has run is what lets ui_create_cursor pass its update by reference:
    // the update and the masks it points to need to last only until this returns. Exactly one of
    // the two ways runs the call, so forwarding it here is fine.
    QMetaObject::invokeMethod(this, std::forward<Call>(call), Qt::BlockingQueuedConnection);
}

void RdpGdi::ui_has_xor_cursor()
{
    // Takes effect for pointers created from now on. Those already in the browser's cache stay as
    // they were sent.
    m_cursor->setXorCursorMode(true);
}

void RdpGdi::ui_create_cursor(const POINTER_NEW_UPDATE& pointer)
{
    // The result of create is dropped, so a rejected pointer shows only as the line RdpCursor
    // logs. The browser's cache entry under that index then stays as it was.
    onOwnThread("ui_create_cursor", [this, &pointer] { m_cursor->create(pointer); });
}

void RdpGdi::ui_set_cursor(uint16_t cacheIndex)
{
    onOwnThread("ui_set_cursor", [this, cacheIndex] { m_cursor->select(cacheIndex); });
}

void RdpGdi::ui_set_null_cursor()
{
    // Routed like the others: it reaches the browser session's output
    // buffers, which belong to the connection thread.
    onOwnThread("ui_set_null_cursor", [this] { m_cursor->hide(); });
}

void RdpGdi::ui_set_default_cursor()
{
    onOwnThread("ui_set_default_cursor", [this] { m_cursor->showDefault(); });
}
