#pragma once

// The frame detector of a drawing surface decides when the changes the host
// draws on the screen image form a frame for the browser, and how the
// changed areas are sent. The surface reports every paint to it before and
// after painting, the host's frame markers reach it through the surface,
// the browser session asks it for finished frames after each batch of host
// data and on its timer, and the flow control switches its collapse mode.
//
// This is the base of the concrete detectors: it holds the links to the
// surface, the session and the browser's display encoders, feeds the check
// whether the host draws in the tiled, frame-bracketed way of RDP 8 graphics
// (Rdp8ConsistencyCheck), and draws the debug overlay. One detector exists
// per surface at a time; the surface owns it. Every call locks the session
// anew: a detector whose session is gone does nothing useful and does not
// fail. All of it runs on the session's connection thread.

#include "display/analysis/CompressionSegmentation.h"
#include "display/surface/DisplayTypes.h"
#include "display/surface/Rdp8ConsistencyCheck.h"
#include "gateway/session/DisplayContract.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>

class IDisplaySession;
class IDisplayBrowser;
class RdpApiDisplay;
class RdpGdi;

class FrameDetector : public IFrameDetection, public IClassificationCanvas {
public:
    FrameDetector(RdpGdi* surface, std::weak_ptr<IDisplaySession> session, std::weak_ptr<RdpApiDisplay> displayApi);
    ~FrameDetector() override;
    FrameDetector(const FrameDetector&) = delete;
    FrameDetector& operator=(const FrameDetector&) = delete;

    // ---- driven by the browser session (IFrameDetection)
    void flushAllFrames(int maxAgeMs) override = 0;
    void beforeParse() override = 0;
    void afterParse() override = 0;
    bool isInRdpFrame() override;
    void forceSendCurrentAfterEof() override;
    void afterScreenSizeChanged() override;
    bool supportsCollapseMode() override;
    void setCollapseFrameMode(bool on) override;
    bool getCollapseFrameMode() override;
    void sendCollapsedFrames() override;
    bool hasDeferredData() override;
    // Outlines every 64 x 64 tile of the image in the colour of its class
    // (the session argument is the browser side's; the detector's own
    // session link is used).
    void showCompressionRegions(std::shared_ptr<ISessionParts> session, const QImage& image) override;
    bool first() const override { return m_rdp8.consistent(); }

    // ---- driven by the drawing surface
    // Every paint, before and after: the area it covers and the part whose
    // pixels really change (the null rectangle when none do).
    virtual void beforeDrawRect(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand command,
                                const QPoint& point) = 0;
    virtual void afterDrawRect(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand command,
                               const QPoint& point) = 0;
    // A frame marker of the host: begin (true) or end (false).
    virtual void setInFrame(bool begin);
    // Whether a cached-bitmap blit goes to the browser's image cache.
    virtual bool shouldUseClientSideCaching(const QRect& rect, RdpImageType type);
    // The JPEG quality of a bitmap the browser keeps in its image cache.
    virtual int computeCompressionQualityForClientCachedImage(const QImage& image) = 0;
    // Whether drawing orders are also forwarded as display commands.
    virtual bool shouldGenerateDisplayCommands();

    // A RemoteFX stream started (true) or a new connection to the host
    // started (false). With a passed-through stream the flow control is off
    // while RemoteFX runs, and on again after a new connection.
    void rfxStarted(bool started, bool passThrough);

    // The RDP 8 consistency check (Rdp8ConsistencyCheck): every image
    // inside frame markers, in tiles on a 64-pixel grid. Once inconsistent,
    // the detector stays so.
    void setNotConsistentWithRdp8() { m_rdp8.setNotConsistent(); }
    void setInFrameRdp8Check(bool begin) { m_rdp8.setInFrame(begin); }
    void afterDrawRectRdp8Check(const QRect& area, const QRect&, RdpImageType type, RdpCommand command)
    {
        m_rdp8.afterDraw(area, type, command, m_rfxActive, m_session);
    }
    bool consistentWithRdp8() const { return m_rdp8.consistent(); }
    bool rfxActive() const { return m_rfxActive; }
    // 0: nothing drawn since the last frame end; 1: only non-image
    // drawing; 2: aligned cached-blit images; 3: other aligned images.
    int rdp8CheckState() const { return m_rdp8.state(); }

    // The debug overlay: outlines the rectangle `thickness` times inwards in
    // the browser only (the screen image is not touched); with completeFrame
    // the frame ends. Nothing for Qt::transparent.
    void drawRect(const QRect& rect, QColor colour, int thickness, bool completeFrame) override;

    // ---- image decisions, shared by the detectors
    // JPEG qualities run from 1 to 100; 100 is the browser session's
    // lossless encoding.
    // The browser session's image quality; 100 (and the lock-failure line)
    // when the session or the browser session is gone.
    int imageQuality();
    // The quality of areas that hold text: never below 90 (95 for a browser
    // quality of 60 to 94; a quality of 95 or more stays); 90 without the
    // sessions.
    int textQuality();
    // The quality of a bitmap the browser keeps in its image cache: the
    // image quality when that is above 94; lossless when the changed-tiles
    // switch is on and the bitmap is small enough; the image quality for a
    // tile of at most 64 x 64 that classifies as image; else textQuality().
    int doComputeCompressionQualityForClientCachedImage(CompressionSegmentation& segmentation, const QImage& image);
    // Whether the rectangle of the image is sent without loss: never when
    // the browser takes no LZ4 images or the session is gone (lock-failure
    // line); always for at most 1024 pixels; for at most 64 x 64 when its
    // LZ4 estimate is at most 925 bytes (no estimate: not lossless).
    bool shouldBeSentLossless(CompressionSegmentation& segmentation, const QImage& image, const QRect& rect);

    // The session's debug flags; the session must be locked.
    static IDebugSwitches& DebugFlags(std::shared_ptr<IDisplaySession>& session);
    // The session's browser session, for log lines and frame ends.
    static std::weak_ptr<IDisplayBrowser> browserSession(std::shared_ptr<IDisplaySession>& session);
    // The browser session's clock, ms; 0 (and the lock-failure line) when
    // the session or the browser session is gone.
    uint64_t ElapsedTime() const;

protected:
    RdpGdi* surface() const { return m_surface; }
    const std::weak_ptr<IDisplaySession>& sessionLink() const { return m_session; }
    const std::weak_ptr<RdpApiDisplay>& displayApiLink() const { return m_displayApi; }

private:
    Rdp8ConsistencyCheck m_rdp8;
    bool m_rfxActive = false;
    RdpGdi* m_surface;
    std::weak_ptr<IDisplaySession> m_session;
    std::weak_ptr<RdpApiDisplay> m_displayApi;
};

// Makes the frame detector of an algorithm for a surface; null when there
// is none for it. The concrete detectors provide it; the surface is handed
// one when it is made.
using FrameDetectorFactory = std::function<std::unique_ptr<FrameDetector>(
    FrameDetectionAlgorithm algorithm, RdpGdi* surface, std::weak_ptr<IDisplaySession> session,
    std::weak_ptr<RdpApiDisplay> displayApi)>;
