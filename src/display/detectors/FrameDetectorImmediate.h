#pragma once

// The simple frame detector: it keeps nothing back. Every image paint goes
// to the browser at once as one image of the painted area, and every paint
// that changed something ends a frame in the browser session's output.
// Drawing orders reach the browser as the surface's display commands.
// The browser's debug command for the frame-detection algorithm selects it.

#include "display/analysis/CompressionSegmentation.h"
#include "display/surface/FrameDetector.h"

#include <memory>

class FrameDetectorImmediate final : public FrameDetector {
public:
    // The JPEG quality of every image this detector sends.
    static constexpr int kImageQuality = 88;

    FrameDetectorImmediate(RdpGdi* surface, std::weak_ptr<IDisplaySession> session, std::weak_ptr<RdpApiDisplay> displayApi);

    // Nothing is deferred, so there is nothing to flush or to prepare.
    void flushAllFrames(int) override {}
    void beforeParse() override {}
    void afterParse() override {}
    void beforeDrawRect(const QRect&, const QRect&, RdpImageType, RdpCommand, const QPoint&) override {}
    // Sends the painted area of an image paint that changed pixels and ends
    // the frame; a saved area or a copy's source sends nothing. With the
    // images overlay on, the area is outlined instead (which ends the frame
    // as well), thick when something was sent.
    void afterDrawRect(const QRect& area, const QRect& changed, RdpImageType type, RdpCommand command,
                       const QPoint& point) override;
    void setInFrame(bool begin) override;
    bool shouldUseClientSideCaching(const QRect& rect, RdpImageType type) override;
    int computeCompressionQualityForClientCachedImage(const QImage& image) override;

    // The colour of the images overlay for a paint of the type, bright when
    // something was sent.
    static QColor overlayColour(RdpImageType type, bool sent);

private:
    CompressionSegmentation m_segmentation;
};

// A new immediate detector for the surface; the surface owns it.
std::unique_ptr<FrameDetector> createFrameDetectorImmediate(RdpGdi* surface, std::weak_ptr<IDisplaySession> session,
                                                            std::weak_ptr<RdpApiDisplay> displayApi);
