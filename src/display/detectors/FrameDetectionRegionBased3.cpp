#include "display/detectors/FrameDetectionRegionBased3.h"

#include "gateway/session/IImageCompressor.h"
#include "display/surface/IDisplaySession.h"
#include "display/surface/RdpGdi.h"
#include "gateway/session/IDisplayBrowser.h"
#include "gateway/session/RdpApiDisplay.h"
#include "shell/Trace.h"

#include <QElapsedTimer>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

// A movie plays on the screen when more cells than this changed with image
// content in at least kMovieCellCount of the last 32 slices.
constexpr int kMovieCells = 59;
constexpr int kMovieCellCount = 3;
// A rectangle may be a movie when one of its cells changed in more slices.
constexpr int kPotentialMovieCount = 2;
// A deferred region at most this thick, and at least this long, is a strip
// sent at once; after one strip was sent, any length will do.
constexpr int kStripThickness = 7;
constexpr int kStripLength = 40;
// Frames open longer than this are logged, at their end at most
// kSlowFramesLogged times per detector.
constexpr uint64_t kSlowFrame = 5000;
constexpr int kSlowFramesLogged = 10;
// Collapsed changes are dated this far back when their sending is asked for.
constexpr uint64_t kCollapsedBackdate = 50;
// The whole-region rule tolerates this many tiles of the other kind when
// more than kManyTiles tiles changed.
constexpr int kManyTiles = 59;
constexpr int kTolerance = 2;
// A region of which at least this share (per cent) changed may go as one
// image.
constexpr int kMostlyChanged = 90;
constexpr int kLosslessQuality = 100;
constexpr unsigned char kCopy = 12;
constexpr int kStripCacheId = -1;
constexpr unsigned short kStripCacheIndex = 0;

uint64_t saturatingSub(uint64_t value, uint64_t minus)
{
    return value > minus ? value - minus : 0;
}

uint64_t saturatingAdd(uint64_t value, uint64_t plus)
{
    return value > UINT64_MAX - plus ? UINT64_MAX : value + plus;
}

// The bounding rectangle of two rectangles, an empty one adding nothing.
QRect unite(const QRect& a, const QRect& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a.united(b);
}

// The part of rect inside area; empty for an empty or flipped rect.
QRect cut(const QRect& rect, const QRect& area)
{
    return rect.isEmpty() ? QRect() : rect.intersected(area);
}

QString rectText(const QRect& rect)
{
    return dbgRectXYWH(rect);
}

const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

} // namespace

FrameDetectionRegionBased3::FrameDetectionRegionBased3(RdpGdi* surface, std::weak_ptr<IDisplaySession> session,
                                                       std::weak_ptr<RdpApiDisplay> displayApi, Clock clock)
    : FrameDetector(surface, session, std::move(displayApi)), m_clock(std::move(clock)), m_segmentation(session, this)
{
    m_frameStartTime = now();
    // Sized now, not at the first beforeParse: a detector installed while
    // the host's data is parsed (a resize) gets paints before that.
    if (std::shared_ptr<IDisplaySession> locked = sessionLink().lock()) {
        const QSize desktop = locked->desktopSize();
        m_movieDetector.initMovieMap(desktop.width(), desktop.height(), m_frameStartTime);
        sizeCellMap(desktop.width(), desktop.height());
    }
}

FrameDetectionRegionBased3::~FrameDetectionRegionBased3() = default;

uint64_t FrameDetectionRegionBased3::now() const
{
    return m_clock ? m_clock() : ElapsedTime();
}

// ---------------------------------------------------------------------------
// The cell map

void FrameDetectionRegionBased3::sizeCellMap(int width, int height)
{
    if (width == m_knownWidth && height == m_knownHeight)
        return;
    int columns = 0, rows = 0;
    if (width > 0 && height > 0) {
        columns = (width - 1) / kCellSize + 1;
        rows = (height - 1) / kCellSize + 1;
        if (int64_t(columns) * rows > kScreenMapMaxCells)
            columns = rows = 0;
    }
    m_gridColumns = columns;
    m_gridRows = rows;
    m_cellMap.fill(0, columns * rows);
    m_knownWidth = width;
    m_knownHeight = height;
}

template <class Visit>
void FrameDetectionRegionBased3::forCells(const QRect& rect, Visit visit) const
{
    if (m_cellMap.isEmpty() || rect.isEmpty())
        return;
    // Only cells inside the map: a rectangle reaching past the desktop
    // (after a resize, or a paint past its edge) indexes nothing beyond it.
    const QRect inside = rect.intersected(QRect(0, 0, m_gridColumns * kCellSize, m_gridRows * kCellSize));
    if (inside.isEmpty())
        return;
    const int lastColumn = inside.right() / kCellSize;
    const int lastRow = inside.bottom() / kCellSize;
    for (int row = inside.top() / kCellSize; row <= lastRow; ++row)
        for (int column = inside.left() / kCellSize; column <= lastColumn; ++column)
            visit(row * m_gridColumns + column);
}

void FrameDetectionRegionBased3::markCells(const QRect& rect)
{
    forCells(rect, [this](int index) { m_cellMap[index] = 1; });
}

void FrameDetectionRegionBased3::clearCells()
{
    std::fill(m_cellMap.begin(), m_cellMap.end(), ChangeType(0));
}

bool FrameDetectionRegionBased3::cellChanged(int x, int y) const
{
    bool changed = false;
    forCells(QRect(x, y, 1, 1), [&](int index) { changed = m_cellMap[index] != 0; });
    return changed;
}

// ---------------------------------------------------------------------------
// Traces and log lines

bool FrameDetectionRegionBased3::traceOn(bool IDebugSwitches::*flag) const
{
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    return session && session->debugFlags().*flag;
}

void FrameDetectionRegionBased3::trace(const char* operation, const QString& text) const
{
    traceStream() << StartOfDebugMessage(operation) << text.toUtf8().constData() << EndOfDebugMessage();
}

void FrameDetectionRegionBased3::logConnection(const QString& text) const
{
    if (std::shared_ptr<IDisplaySession> session = sessionLink().lock())
        session->writeConnectionLog(text);
}

// ---------------------------------------------------------------------------
// Change collection

void FrameDetectionRegionBased3::beforeParse()
{
    m_currentTimeStamp = now();
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (!session)
        return;
    const QSize desktop = session->desktopSize();
    m_movieDetector.initMovieMap(desktop.width(), desktop.height(), m_currentTimeStamp);
    m_movieDetector.setCurrentSlice(m_currentTimeStamp);
    // The deferred region is kept: it is cut to the screen when it is sent.
    sizeCellMap(desktop.width(), desktop.height());
    m_MoviePlayingOnScreen = computeMoviePlayingOnScreen();
    IDebugSwitches& flags = session->debugFlags();
    if (flags.showMovieMap) {
        flags.showMovieMap = false;
        m_movieDetector.showMovieMap(true);
    }
    processCollapseModeRequests();
    if (flags.debugFrameDetection)
        trace("beforeParse", QString::fromLatin1(yesNo(m_MoviePlayingOnScreen)));
}

bool FrameDetectionRegionBased3::computeMoviePlayingOnScreen()
{
    const QRect screen = m_movieDetector.screenRect();
    const int cells = m_movieDetector.movieMapCountGte(screen, kMovieCellCount);
    const bool haveMovie = cells > kMovieCells;
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (session && session->debugFlags().showMovieThresholds) {
        int bins[MovieDetector::kHistorySlices + 1];
        m_movieDetector.movieMapHistogram(screen, bins, MovieDetector::kHistorySlices + 1, true);
        QString text = QStringLiteral("haveMovie=%1 n=%2").arg(QLatin1String(yesNo(haveMovie))).arg(cells);
        for (int bin : bins)
            text += QLatin1Char(' ') + QString::number(bin);
        trace("computeMoviePlayingOnScreen", text);
        if (!haveMovie)
            m_movieDetector.showMovieMap(true);
    }
    return haveMovie;
}

bool FrameDetectionRegionBased3::isPotentialMovie(const QRect& rect) const
{
    return m_MoviePlayingOnScreen && m_movieDetector.movieMapMaxCount(rect) > kPotentialMovieCount;
}

void FrameDetectionRegionBased3::adjustTopAndLeftMost(const QRect& rect)
{
    if (m_TopMost.isEmpty() || m_TopMost.top() > rect.top()
        || (m_TopMost.top() == rect.top() && m_TopMost.left() > rect.left()))
        m_TopMost = rect;
    if (m_LeftMost.isEmpty() || m_LeftMost.left() > rect.left()
        || (m_LeftMost.left() == rect.left() && m_LeftMost.top() > rect.top()))
        m_LeftMost = rect;
}

void FrameDetectionRegionBased3::beforeDrawRect(const QRect& area, const QRect&, RdpImageType type,
                                                RdpCommand command, const QPoint&)
{
    if (area.isEmpty())
        return;
    if (type != IMAGEBLT) {
        // The images collected so far go out before this paint's display
        // command, so that the browser draws in the host's order.
        if (command != RDP_NON_IMAGE_USE_CACHE)
            queueDeferredUpdates(PostEnqueueNone);
        return;
    }
    // RDP 8 frames end at the host's markers.
    if (consistentWithRdp8())
        return;
    if (!m_MoviePlayingInDeferred) {
        // A movie area starts a deferred region of its own.
        if (isPotentialMovie(area))
            queueDeferredUpdates(PostEnqueueNone);
        return;
    }
    if (m_TopMost.isEmpty())
        return;
    // The movie's tiles come left to right and top to bottom: a paint back
    // at the frame's first tile starts the next movie frame.
    adjustTopAndLeftMost(area);
    // A wide, flat movie area is anchored at its leftmost tile.
    const bool useTop =
        !(m_LeftMost.bottom() - m_TopMost.top() <= 63 && m_TopMost.right() - m_LeftMost.left() > 63);
    const QRect& anchor = useTop ? m_TopMost : m_LeftMost;
    const bool newFrame = area.topLeft() == anchor.topLeft()
                          || (area.top() < m_LeftMost.top() && area.right() <= m_LeftMost.right());
    if (!newFrame)
        return;
    if (traceOn(&IDebugSwitches::debugFrameDetection))
        trace("beforeDrawRect", QStringLiteral("FlushAll - Movie Frame useTop=%1 m_LeftMost=%2 m_TopMost=%3 rect=%4")
                                    .arg(QLatin1String(yesNo(useTop)), rectText(m_LeftMost), rectText(m_TopMost),
                                         rectText(area)));
    queueDeferredUpdates(PostEnqueueSend);
}

void FrameDetectionRegionBased3::afterDrawRect(const QRect& area, const QRect& changed, RdpImageType type,
                                               RdpCommand command, const QPoint&)
{
    afterDrawRectRdp8Check(area, changed, type, command);
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    const bool overlay = session && session->debugFlags().debugFrameDetectionImages;
    if (session && session->debugFlags().debugFrameDetection)
        trace("afterDrawRect", QStringLiteral("rect=%1 changed=%2 imageType=%3 cmd=%4")
                                   .arg(rectText(area), rectText(changed), QLatin1String(RdpImageTypeNames(type)),
                                        QLatin1String(RdpCommandNames(command))));
    session.reset();
    // A capture changes nothing on the screen.
    if (command == RDP_CLIENT_SIDE_CAPTURE)
        return;

    if (type == IMAGEBLT || type == MEMBLT_NOT_WAITING) {
        if (m_oldestImageChange == kNone)
            m_oldestImageChange = m_currentTimeStamp;
        if (!changed.isEmpty()) {
            if (type == IMAGEBLT) {
                markCells(changed);
                m_DeferredRegion = unite(m_DeferredRegion, changed);
            } else if (overlay) {
                // The surface forwarded this bitmap to the browser's cache.
                drawRect(area, Qt::green, 2, false);
            }
        }
        m_movieDetector.movieMapSetSlice(area, m_oldestImageChange);
        if (!m_MoviePlayingInDeferred)
            m_MoviePlayingInDeferred = isPotentialMovie(area);
        adjustTopAndLeftMost(area);
        if (changed.isEmpty())
            return;
        if (m_DeferredRegion.isEmpty()) {
            m_stripSent = false;
            return;
        }
        // A thin line of changes (a text cursor, a line of typing) goes at
        // once; after one such strip every thin change does.
        const int length = m_stripSent ? 1 : kStripLength;
        const int width = m_DeferredRegion.width();
        const int height = m_DeferredRegion.height();
        const bool strip =
            (height <= kStripThickness && width >= length) || (width <= kStripThickness && height >= length);
        if (strip) {
            queueDeferredUpdates(PostEnqueueSend);
            m_stripSent = true;
        } else {
            m_stripSent = false;
        }
        return;
    }

    m_stripSent = false;
    m_movieDetector.movieMapReset(area);
    if (m_oldestNonImageChange == kNone)
        m_oldestNonImageChange = m_currentTimeStamp;
    if (m_collapseActive || command == RDP_NON_IMAGE_USE_CACHE) {
        // No display command went for this paint: its pixels travel with
        // the deferred region.
        markCells(area);
        m_DeferredRegion = unite(m_DeferredRegion, area);
        if (m_oldestImageChange == kNone)
            m_oldestImageChange = m_currentTimeStamp;
    } else if (overlay) {
        drawRect(area, Qt::yellow, 2, false);
    }
}

bool FrameDetectionRegionBased3::shouldUseClientSideCaching(const QRect& rect, RdpImageType type)
{
    if (m_collapseActive || type != MEMBLT_NOT_WAITING)
        return false;
    // Movie pixels are not worth keeping in the browser.
    if (isPotentialMovie(rect))
        return false;
    // When every cell under the bitmap waits to be sent anyway, it goes
    // with the deferred region.
    bool anyCell = false;
    bool anyUnchanged = false;
    forCells(rect, [&](int index) {
        anyCell = true;
        if (!m_cellMap[index])
            anyUnchanged = true;
    });
    return !anyCell || anyUnchanged;
}

int FrameDetectionRegionBased3::computeCompressionQualityForClientCachedImage(const QImage& image)
{
    return doComputeCompressionQualityForClientCachedImage(m_segmentation, image);
}

// ---------------------------------------------------------------------------
// Frame ends, flushing and collapse mode

void FrameDetectionRegionBased3::setInFrame(bool begin)
{
    setInFrameRdp8Check(begin);
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (session && begin == m_rdpFrameOpen)
        session->writeConnectionLog(
            QStringLiteral("*** setInFrame: Got two same inframe values in a row: %1").arg(begin ? 1 : 0));
    m_rdpFrameOpen = begin;
    const uint64_t time = now();
    if (begin) {
        m_frameStartTime = time;
        if (session)
            ++session->debugFlags().rdpFrameMarkers;
    } else {
        const uint64_t took = saturatingSub(time, m_frameStartTime);
        if (took > kSlowFrame && m_slowFrameLogCount < kSlowFramesLogged) {
            if (session)
                session->writeConnectionLog(
                    QStringLiteral("*** setInFrame: frame took too long to send: %1, m_id=%2").arg(took).arg(0));
            ++m_slowFrameLogCount;
        }
    }
    if (session && session->debugFlags().debugFrameDetection)
        trace("setInFrame", QStringLiteral("inFrame=%1").arg(QLatin1String(yesNo(begin))));
    session.reset();
    if (!begin && consistentWithRdp8())
        queueDeferredUpdates(PostEnqueueSend);
}

void FrameDetectionRegionBased3::flushAllFrames(int maxAgeMs)
{
    {
        std::shared_ptr<IDisplaySession> session = sessionLink().lock();
        if (session && session->debugFlags().analyzeAndCompressTimes) {
            session->debugFlags().analyzeAndCompressTimes = false;
            session.reset();
            analyzePerformance();
        }
    }
    processCollapseModeRequests();

    // Something drawn while no host frame is open was drawn outside the
    // host's frames: the host does not draw the RDP 8 way. The next frame
    // begin would find that out too, but a host that sends no markers at
    // all never gets there, and its changes, with the display commands
    // queued behind them, would wait for an end marker that never comes.
    if (consistentWithRdp8() && !m_rdpFrameOpen && rdp8CheckState() != 0)
        setNotConsistentWithRdp8();

    if (consistentWithRdp8()) {
        const uint64_t time = now();
        const uint64_t open = saturatingSub(time, m_frameStartTime);
        if (m_rdpFrameOpen && open > kSlowFrame)
            logConnection(QStringLiteral("flushAllFrames: *** took too long to receive a frame end message: %1")
                              .arg(open));
        // Outside collapse mode frames leave only at their end markers; a
        // collapsed frame asked for leaves once nothing of the next frame
        // is drawn.
        if (hasDeferredData() && rdp8CheckState() == 0 && m_sendAllowedInCollapse)
            queueDeferredUpdates(PostEnqueFlush);
        return;
    }

    // Frames by age, once the movie map knows the desktop.
    if (m_movieDetector.movieMap().columns < 1)
        return;
    m_currentTimeStamp = now();
    m_movieDetector.setCurrentSlice(m_currentTimeStamp);
    const uint64_t oldest = std::min(m_oldestNonImageChange, m_oldestImageChange);
    if (oldest == kNone)
        return;
    const uint64_t wait = m_MoviePlayingInDeferred ? kMovieWait : uint64_t(std::max(maxAgeMs, 0));
    if (maxAgeMs < 0 || saturatingAdd(oldest, wait) <= m_currentTimeStamp)
        queueDeferredUpdates(PostEnqueFlush);
}

void FrameDetectionRegionBased3::queueDeferredUpdates(PostEnqueueAction action)
{
    const bool allowSend = m_collapseActive ? m_sendAllowedInCollapse : true;
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (session && session->debugFlags().debugFrameDetection)
        trace("queueDeferredUpdates",
              QStringLiteral("action=%1 allowSend=%2 m_DeferredRegion=%3 m_MoviePlayingOnScreen=%4 "
                             "m_MoviePlayingInDeferred=%5 m_consistentWithRdp8=%6")
                  .arg(QLatin1String(PostEnqueueActionNames(action)), QLatin1String(yesNo(allowSend)),
                       rectText(m_DeferredRegion), QLatin1String(yesNo(m_MoviePlayingOnScreen)),
                       QLatin1String(yesNo(m_MoviePlayingInDeferred)), QLatin1String(yesNo(consistentWithRdp8()))));

    if (!m_DeferredRegion.isEmpty()) {
        if (action != PostEnqueueNone && session) {
            ++session->debugFlags().framesDetected;
            if (allowSend)
                ++session->debugFlags().framesSent;
        }
        // Held back in collapse mode: the region, its cells and its frames
        // stay for a later frame.
        if (allowSend) {
            paintAllImageBltsUsingGrid();
            clearCells();
            m_DeferredRegion = QRect();
        }
    }

    m_oldestNonImageChange = std::min(m_oldestNonImageChange, m_oldestImageChange);
    m_LeftMost = QRect();
    m_TopMost = QRect();
    m_oldestImageChange = kNone;
    m_MoviePlayingInDeferred = false;

    if (action == PostEnqueueNone)
        return;
    if (allowSend) {
        if (session) {
            if (std::shared_ptr<IDisplayBrowser> browser = browserSession(session).lock())
                browser->frameCompleted(action == PostEnqueueSend);
        }
        m_sendAllowedInCollapse = false;
        if (m_collapseActive) {
            const int level = session ? session->debugFlags().debugPacketSizeLogLevel : 0;
            if (level > 2)
                trace("queueDeferredUpdates", QStringLiteral("*** Send Collapsed Frame ***"));
            if (m_collapseRequest == kLeaveCollapse) {
                if (level != 0)
                    trace("queueDeferredUpdates", QStringLiteral("*** Exit Collapse Mode ***"));
                m_collapseActive = false;
                m_collapseRequest = 0;
            }
        }
    }
    m_oldestNonImageChange = kNone;
}

void FrameDetectionRegionBased3::processCollapseModeRequests()
{
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (!session)
        return;
    const int level = session->debugFlags().debugPacketSizeLogLevel;
    if (!m_collapseActive) {
        if (m_collapseRequest != kEnterCollapse) {
            m_sendCollapsedRequest = false;
            return;
        }
        m_collapseActive = true;
        m_collapseRequest = 0;
        if (level != 0)
            trace("processCollapseModeRequests", QStringLiteral("*** Enter Collapse Mode ***"));
    }
    if (m_collapseRequest == kLeaveCollapse) {
        if (m_DeferredRegion.isEmpty()) {
            if (level != 0)
                trace("processCollapseModeRequests", QStringLiteral("*** Exit Collapse Mode ***"));
            m_collapseActive = false;
            m_collapseRequest = 0;
            m_sendCollapsedRequest = false;
            return;
        }
        // The collapsed frame goes first; the mode ends once it is sent.
        m_sendCollapsedRequest = true;
    }
    if (m_sendCollapsedRequest) {
        if (!m_sendAllowedInCollapse) {
            m_sendAllowedInCollapse = true;
            // Dated back so that the next flush by age finds them due. Both
            // clocks may still be below the offset early in a session.
            uint64_t due = saturatingSub(now(), kCollapsedBackdate);
            if (due > m_currentTimeStamp)
                due = saturatingSub(m_currentTimeStamp, kCollapsedBackdate);
            m_oldestNonImageChange = due;
            m_oldestImageChange = due;
        }
        m_sendCollapsedRequest = false;
    }
}

// ---------------------------------------------------------------------------
// Sending the deferred region

int FrameDetectionRegionBased3::setStripeSize()
{
    // Never 0: a batch of no tiles would never end.
    const int64_t cells = int64_t(std::max(m_gridColumns, 0)) * std::max(m_gridRows, 0);
    const int wanted = int(std::max<int64_t>(1, std::min<int64_t>(kMaxStripTiles, cells)));
    if (stripeSlots() < wanted) {
        m_stripeBuffer.resize(wanted * kTileBytes);
        return wanted;
    }
    return stripeSlots();
}

void FrameDetectionRegionBased3::paintAllImageBltsUsingGrid()
{
    const int iq = imageQuality();
    const int tq = textQuality();
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (!session || !surface())
        return;
    const QImage* screen = surface()->screenImage();
    if (!screen)
        return;
    // Tiles start at the region's corner inside the screen: after a resize
    // or a paint past the edge the region can reach outside it.
    const QRect region = cut(m_DeferredRegion, screen->rect());
    if (region.isEmpty())
        return;
    const IDebugSwitches& flags = session->debugFlags();
    const bool lossless = flags.losslessChangedTiles;
    const ClassificationMode mode = flags.classificationMode;
    const bool overlay = flags.debugFrameDetectionImages;
    const bool traceOn = flags.debugFrameDetection;
    session.reset();

    // The tile lists keep their room between frames: a frame's tiles cost
    // no allocation each.
    QVector<QRect>& textTiles = m_textTiles;
    QVector<QRect>& imageTiles = m_imageTiles;
    QVector<QRect>& losslessTiles = m_losslessTiles;
    QVector<QRect>& unchangedTiles = m_unchangedTiles;
    for (QVector<QRect>* list : {&textTiles, &imageTiles, &losslessTiles, &unchangedTiles})
        list->resize(0);
    int k = 0, j = 0, T = 0, I = 0;
    for (int y = region.top(); y <= region.bottom(); y += kTileSize) {
        for (int x = region.left(); x <= region.right(); x += kTileSize) {
            const QRect tile = QRect(x, y, kTileSize, kTileSize).intersected(region);
            bool changed = false;
            forCells(tile, [&](int index) { changed = changed || m_cellMap[index] != 0; });
            if (!changed) {
                unchangedTiles << tile;
                ++j;
                continue;
            }
            ++k;
            if (lossless && !isPotentialMovie(tile) && shouldBeSentLossless(m_segmentation, *screen, tile)) {
                losslessTiles << tile;
                continue;
            }
            if (mode == ClassificationText) {
                textTiles << tile;
                ++T;
            } else if (mode == ClassificationImage) {
                imageTiles << tile;
                ++I;
            } else if (mode == ClassificationDynamic) {
                if (iq == tq) {
                    textTiles << tile;
                    ++T;
                    continue;
                }
                switch (m_segmentation.classifyRegion(*screen, tile, false)) {
                case RegionText:
                    textTiles << tile;
                    ++T;
                    break;
                case RegionImage:
                    imageTiles << tile;
                    ++I;
                    break;
                case RegionBlank:
                    imageTiles << tile;
                    break;
                default:
                    // No class: the session went away; the tile is not sent.
                    break;
                }
            }
        }
    }

    const int p = k * 100 / (k + j);
    const int nonEmptyLists = int(!textTiles.isEmpty()) + int(!imageTiles.isEmpty()) + int(!losslessTiles.isEmpty());
    int q = -1;
    bool decide = false;
    if (j == 0 && nonEmptyLists == 1) {
        if (!losslessTiles.isEmpty())
            q = kLosslessQuality;
        else {
            q = textTiles.isEmpty() ? iq : tq;
            decide = true;
        }
    } else if (p >= kMostlyChanged && losslessTiles.isEmpty()) {
        if (iq != tq) {
            for (const QRect& tile : unchangedTiles) {
                const RegionClassification kind = m_segmentation.classifyRegion(*screen, tile, false);
                if (kind == RegionText)
                    ++T;
                else if (kind == RegionImage)
                    ++I;
            }
        }
        decide = true;
    }
    if (decide) {
        const int e = k > kManyTiles ? kTolerance : 0;
        if (iq == tq)
            q = iq;
        else if (T == 0 && I == 0)
            q = iq;
        else if (T < I && T <= e)
            q = iq;
        else if (T > I && I <= e)
            q = tq;
    }

    if (q != -1) {
        surface()->paint(region, q);
        if (overlay)
            drawRect(region, q == tq ? QColor(Qt::blue) : QColor(Qt::red), 2, false);
        if (traceOn)
            trace("paintAllImageBltsUsingGrid",
                  QStringLiteral("send single image %1 q=%2").arg(rectText(region)).arg(q));
        return;
    }
    sendWithCaching(textTiles, tq, Qt::blue);
    sendWithCaching(imageTiles, iq, Qt::red);
    sendWithCaching(losslessTiles, kLosslessQuality, Qt::black);
    if (traceOn)
        trace("paintAllImageBltsUsingGrid", QStringLiteral("lowQualityRects.length()=%1 highQualityRects.length()=%2")
                                                .arg(imageTiles.size())
                                                .arg(textTiles.size()));
}

void FrameDetectionRegionBased3::sendWithCaching(const QVector<QRect>& tiles, int quality, QColor colour)
{
    if (tiles.isEmpty())
        return;
    const int batch = setStripeSize();
    for (int from = 0; from < tiles.size(); from += batch)
        sendWithCaching(tiles, from, std::min(from + batch, int(tiles.size())), quality, colour);
}

void FrameDetectionRegionBased3::sendWithCaching(const QVector<QRect>& tiles, int from, int to, int quality,
                                                 QColor colour)
{
    const int count = to - from;
    if (count < 1 || from < 0 || to > tiles.size() || !surface())
        return;
    const QImage* screen = surface()->screenImage();
    if (!screen || screen->depth() != 32)
        return;
    if (stripeSlots() < count)
        m_stripeBuffer.resize(count * kTileBytes);
    // The strip wraps the buffer's memory: the screen's pixels are copied
    // once, into it. The gateway encodes the strip when CacheImage appends
    // it, before the next batch refills the buffer.
    const int stripWidth = kTileSize * count;
    const qsizetype stripStride = qsizetype(stripWidth) * 4;
    uchar* bits = reinterpret_cast<uchar*>(m_stripeBuffer.data());
    QImage strip(bits, stripWidth, kTileSize, int(stripStride), screen->format());
    const QRect screenRect = screen->rect();
    for (int i = from; i < to; ++i) {
        const int x = kTileSize * (i - from);
        const QRect tile = cut(tiles.at(i), screenRect);
        if (tile.width() != kTileSize || tile.height() != kTileSize) {
            // The unused part of a short column is white.
            for (int row = 0; row < kTileSize; ++row)
                std::memset(bits + row * stripStride + qsizetype(x) * 4, 0xFF, kTileSize * 4);
        }
        if (tile.isEmpty())
            continue;
        const qsizetype stride = screen->bytesPerLine();
        const uchar* source = screen->constBits() + qsizetype(tile.top()) * stride + qsizetype(tile.left()) * 4;
        for (int row = 0; row < tile.height(); ++row)
            std::memcpy(bits + row * stripStride + qsizetype(x) * 4, source + row * stride, size_t(tile.width()) * 4);
    }

    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (!session)
        return;
    const bool overlay = session->debugFlags().debugFrameDetectionImages;
    session.reset();

    struct Run {
        QRect area;
        QPoint source;
    };
    QVector<Run> runs;
    runs.reserve(count);
    for (int i = from; i < to; ++i) {
        const QRect& tile = tiles.at(i);
        if (!runs.isEmpty() && tile.top() == runs.last().area.top() && tile.left() == runs.last().area.right() + 1) {
            runs.last().area = runs.last().area.united(tile);
            continue;
        }
        runs.append(Run{tile, QPoint(kTileSize * (i - from), 0)});
    }
    if (overlay) {
        QPainter painter(&strip);
        painter.setPen(colour);
        for (const Run& run : runs)
            painter.drawRect(QRect(run.source, run.area.size()).adjusted(0, 0, -1, -1));
    }

    std::shared_ptr<RdpApiDisplay> api = displayApiLink().lock();
    if (!api)
        return;
    api->CacheImage(kStripCacheId, kStripCacheIndex, strip, quality);
    for (const Run& run : runs)
        api->MemBlt(kCopy, run.area, kStripCacheId, kStripCacheIndex, run.source);
}

void FrameDetectionRegionBased3::analyzePerformance()
{
    if (!surface() || !surface()->screenImage())
        return;
    const QImage& screen = *surface()->screenImage();
    int text = 0, image = 0, blank = 0;
    QElapsedTimer timer;
    timer.start();
    for (int pass = 0; pass < 10; ++pass)
        for (int y = 0; y < screen.height(); y += kTileSize)
            for (int x = 0; x < screen.width(); x += kTileSize) {
                const QRect tile = QRect(x, y, kTileSize, kTileSize).intersected(screen.rect());
                switch (m_segmentation.classifyRegion(screen, tile, false)) {
                case RegionText:
                    ++text;
                    break;
                case RegionImage:
                    ++image;
                    break;
                case RegionBlank:
                    ++blank;
                    break;
                default:
                    break;
                }
            }
    trace("analyzePerformance",
          QStringLiteral("nText=%1 nImage=%2 nBlank=%3 in %4").arg(text).arg(image).arg(blank).arg(timer.elapsed()));

    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (!session || session->browserSession().expired())
        return;
    const std::shared_ptr<IImageCompressor> jpeg = session->jpegCompressor();
    if (!jpeg)
        return;
    // Stripes of a quarter of the screen, at least one row each.
    const int stripe = std::max(1, screen.height() / 4);
    const unsigned long room = jpeg->requiredOutputSize(screen.width(), stripe);
    if (room == 0 || room >= static_cast<unsigned long>(INT_MAX))
        return;
    QByteArray output(int(room) + 1, Qt::Uninitialized);
    const int qualities[2] = {90, 60};
    for (int which = 0; which < 2; ++which) {
        timer.restart();
        for (int pass = 0; pass < 10; ++pass)
            for (int top = 0; top < screen.height(); top += stripe) {
                const int rows = std::min(stripe, screen.height() - top);
                std::string error;
                const int result = jpeg->turbo_jpeg_compress(
                    reinterpret_cast<unsigned char*>(output.data()), output.size(), screen.width(), rows,
                    reinterpret_cast<const unsigned int*>(screen.constScanLine(top)), 4, screen.bytesPerLine(),
                    qualities[which], error);
                if (result < 1)
                    session->writeConnectionLog(
                        QStringLiteral("FrameDetectionRegionBased3::analyzePerformance %1 turbo_jpeg_compress=%2")
                            .arg(which + 1)
                            .arg(result));
            }
        trace("analyzePerformance", QStringLiteral("compress %1 in %2").arg(qualities[which]).arg(timer.elapsed()));
    }
}

std::unique_ptr<FrameDetector> createFrameDetectionRegionBased3(RdpGdi* surface,
                                                                std::weak_ptr<IDisplaySession> session,
                                                                std::weak_ptr<RdpApiDisplay> displayApi)
{
    return std::make_unique<FrameDetectionRegionBased3>(surface, std::move(session), std::move(displayApi));
}
