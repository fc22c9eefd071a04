#pragma once

// The default frame detector. Instead of sending each painted rectangle at
// once, it collects what the host changes into one deferred region (the
// bounding rectangle of the changes) and marks the changed 32 x 32 cells of
// the screen. The region leaves when a frame is over: at the host's
// frame-end marker while the host draws the tiled, frame-bracketed way of
// RDP 8 graphics, else once its oldest change has waited long enough. It is
// sent as 64 x 64 tiles, sorted into text, image and lossless tiles and
// packed side by side into image strips that go through the browser's image
// cache (slot -1, index 0) and are drawn from it run by run; when nearly the
// whole region changed and one kind dominates, as one image instead.
//
// Image paints reach the browser only through this detector; drawing orders
// reach it as the surface's display commands, and the detector keeps their
// order right by sending pending images before them. A heat map of the
// screen (the movie detector) finds areas that change many times a second:
// a movie frame gets a deferred region of its own and waits longer.
//
// Collapse mode, switched by the flow control, holds frames back while the
// browser lags: frames are still detected and counted, but their changes
// pile up in the deferred region until the flow control asks for the
// collapsed frame or for the mode to end. Meanwhile the surface sends no
// display commands, and drawing orders join the deferred region.
//
// Times are milliseconds of the browser session's clock; every call runs on
// the session's connection thread.

#include "display/analysis/CompressionSegmentation.h"
#include "display/analysis/MovieDetector.h"
#include "display/surface/FrameDetector.h"

#include <QByteArray>
#include <QList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>

class FrameDetectionRegionBased3 final : public FrameDetector {
public:
    // The session clock in ms; tests hand in their own.
    using Clock = std::function<uint64_t()>;
    // A time that has not been set.
    static constexpr uint64_t kNone = UINT64_MAX;
    // Cells of the change map and tiles of the sending, in pixels.
    static constexpr int kCellSize = 32;
    static constexpr int kTileSize = 64;
    // The most tiles one strip carries, and the bytes of one tile's pixels.
    static constexpr int kMaxStripTiles = 256;
    static constexpr int kTileBytes = kTileSize * kTileSize * 4;
    // How long a deferred region with a potential movie waits, ms.
    static constexpr uint64_t kMovieWait = 250;

    using ChangeType = unsigned char;

    // The cell map and the movie map are sized from the session's desktop
    // size at once, so that paints reported before the first beforeParse
    // (a detector installed while host data is parsed) are not lost.
    FrameDetectionRegionBased3(RdpGdi* surface, std::weak_ptr<IDisplaySession> session,
                               std::weak_ptr<RdpApiDisplay> displayApi, Clock clock = Clock());
    ~FrameDetectionRegionBased3() override;

    // ---- driven by the browser session
    void beforeParse() override;
    void afterParse() override {}
    void flushAllFrames(int maxAgeMs) override;
    bool isInRdpFrame() override { return false; }

    // ---- driven by the drawing surface
    void beforeDrawRect(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand command,
                        const QPoint& point) override;
    void afterDrawRect(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand command,
                       const QPoint& point) override;
    void setInFrame(bool begin) override;
    bool shouldUseClientSideCaching(const QRect& rect, RdpImageType type) override;
    int computeCompressionQualityForClientCachedImage(const QImage& image) override;
    bool shouldGenerateDisplayCommands() override { return !m_collapseActive; }

    // ---- collapse mode, driven by the flow control; requests take effect
    // at the next beforeParse or flushAllFrames.
    bool supportsCollapseMode() override { return true; }
    void setCollapseFrameMode(bool on) override { m_collapseRequest = on ? kEnterCollapse : kLeaveCollapse; }
    bool getCollapseFrameMode() override { return m_collapseActive || m_collapseRequest == kEnterCollapse; }
    void sendCollapsedFrames() override { m_sendCollapsedRequest = true; }
    bool hasDeferredData() override { return !m_DeferredRegion.isEmpty(); }
    // A change not yet sent, or sent without its frame's end.
    bool framesPending() const override
    {
        return !m_DeferredRegion.isEmpty() || m_oldestNonImageChange != kNone || m_oldestImageChange != kNone;
    }

    // ---- the steps, open to the tests
    // Hands the deferred region on: sends it (unless collapse mode holds
    // it), and for every action but PostEnqueueNone ends the frame.
    void queueDeferredUpdates(PostEnqueueAction action);
    void processCollapseModeRequests();
    bool computeMoviePlayingOnScreen();
    // A movie plays on the screen and some cell of the rectangle changed
    // with image content in more than 2 of the last 32 slices.
    bool isPotentialMovie(const QRect& rect) const;
    void adjustTopAndLeftMost(const QRect& rect);
    // Sends the deferred region (cut to the screen image) as tiles in
    // strips or as one image.
    void paintAllImageBltsUsingGrid();
    // Sizes the stripe buffer for the next batch; answers the batch size in
    // tiles (at least 1).
    int setStripeSize();
    void sendWithCaching(const QVector<QRect>& tiles, int quality, QColor colour);
    void sendWithCaching(const QVector<QRect>& tiles, int from, int to, int quality, QColor colour);
    // Debug timing of classification and compression of the whole screen.
    void analyzePerformance();

    // ---- state, for the tests and the traces
    const QRect& deferredRegion() const { return m_DeferredRegion; }
    const QRect& leftMost() const { return m_LeftMost; }
    const QRect& topMost() const { return m_TopMost; }
    bool moviePlayingOnScreen() const { return m_MoviePlayingOnScreen; }
    bool moviePlayingInDeferred() const { return m_MoviePlayingInDeferred; }
    bool collapseActive() const { return m_collapseActive; }
    bool sendAllowedInCollapse() const { return m_sendAllowedInCollapse; }
    int collapseRequest() const { return m_collapseRequest; }
    bool stripSent() const { return m_stripSent; }
    bool rdpFrameOpen() const { return m_rdpFrameOpen; }
    uint64_t currentTimeStamp() const { return m_currentTimeStamp; }
    uint64_t oldestNonImageChange() const { return m_oldestNonImageChange; }
    uint64_t oldestImageChange() const { return m_oldestImageChange; }
    int gridColumns() const { return m_gridColumns; }
    int gridRows() const { return m_gridRows; }
    const QVector<ChangeType>& cellMap() const { return m_cellMap; }
    // Whether the cell of pixel (x, y) is marked changed.
    bool cellChanged(int x, int y) const;
    MovieDetector& movieDetector() { return m_movieDetector; }
    int stripeSlots() const { return int(m_stripeBuffer.size() / kTileBytes); }

    static constexpr int kEnterCollapse = 1;
    static constexpr int kLeaveCollapse = 2;

private:
    uint64_t now() const;
    // Rebuilds the cell map (all unchanged) when the desktop size differs
    // from the one it was built for.
    void sizeCellMap(int width, int height);
    // Calls visit(index) for every cell of the map the rectangle touches;
    // nothing outside the map.
    template <class Visit>
    void forCells(const QRect& rect, Visit visit) const;
    void markCells(const QRect& rect);
    void clearCells();
    void trace(const char* operation, const QString& text) const;
    bool traceOn(bool IDebugSwitches::*flag) const;
    void logConnection(const QString& text) const;

    Clock m_clock;
    uint64_t m_currentTimeStamp = 0;
    QByteArray m_stripeBuffer;
    // paintAllImageBltsUsingGrid's tiles by kind, kept for their room.
    QVector<QRect> m_textTiles;
    QVector<QRect> m_imageTiles;
    QVector<QRect> m_losslessTiles;
    QVector<QRect> m_unchangedTiles;
    CompressionSegmentation m_segmentation;
    MovieDetector m_movieDetector;
    QVector<ChangeType> m_cellMap;
    int m_gridColumns = -1;
    int m_gridRows = -1;
    int m_knownWidth = -1;
    int m_knownHeight = -1;
    uint64_t m_oldestNonImageChange = kNone;
    uint64_t m_oldestImageChange = kNone;
    bool m_collapseActive = false;
    bool m_sendAllowedInCollapse = false;
    bool m_sendCollapsedRequest = false;
    int m_collapseRequest = 0;
    QRect m_LeftMost;
    QRect m_TopMost;
    QRect m_DeferredRegion;
    bool m_MoviePlayingOnScreen = false;
    bool m_MoviePlayingInDeferred = false;
    bool m_stripSent = false;
    bool m_rdpFrameOpen = false;
    uint64_t m_frameStartTime = 0;
    int m_slowFrameLogCount = 0;
};

// A new region-based detector for the surface; the surface owns it.
std::unique_ptr<FrameDetector> createFrameDetectionRegionBased3(RdpGdi* surface,
                                                                std::weak_ptr<IDisplaySession> session,
                                                                std::weak_ptr<RdpApiDisplay> displayApi);
