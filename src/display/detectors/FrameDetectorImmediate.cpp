/*
 * Handles each finished paint in afterDrawRect: the base class's check runs first, then the
 * surface sends an image's area, and last the session's browser gets either an outline or the end
 * of a frame. The session is held weakly and locked anew for each paint.
 */
#include "display/detectors/FrameDetectorImmediate.h"

#include "display/surface/IDisplaySession.h"
#include "display/surface/RdpGdi.h"
#include "gateway/session/IDisplayBrowser.h"

namespace {

// Overlay outlines: thick around what was sent, thin around the rest.
constexpr int kSentThickness = 3;
constexpr int kNotSentThickness = 1;

} // namespace

// The session is copied to the base, not moved, because m_segmentation takes it too and would
// otherwise get an empty link.
FrameDetectorImmediate::FrameDetectorImmediate(RdpGdi* surface, std::weak_ptr<IDisplaySession> session,
                                               std::weak_ptr<RdpApiDisplay> displayApi)
    : FrameDetector(surface, session, std::move(displayApi)), m_segmentation(session, this)
{
}

void FrameDetectorImmediate::afterDrawRect(const QRect& area, const QRect& changed, RdpImageType type,
                                           RdpCommand command, const QPoint&)
{
    // Runs before the early return below, so captures reach this check too.
    afterDrawRectRdp8Check(area, changed, type, command);
    // An area saved, or the source of a screen-to-screen copy: the screen
    // did not change there.
    if (command == RDP_CLIENT_SIDE_CAPTURE)
        return;
    // Also true for an IMAGE_NONE order that changed pixels: it paints nothing here but still ends
    // a frame.
    const bool sent = !changed.isEmpty();
    // The whole painted area, not only its changed part; the surface sends
    // the part inside the screen. Display commands carry the rest.
    if (sent && type != IMAGE_NONE && surface())
        surface()->paint(area, kImageQuality);
    std::shared_ptr<IDisplaySession> session = sessionLink().lock();
    if (!session)
        return;
    if (DebugFlags(session).debugFrameDetectionImages) {
        // Unchanged paints get here too: MEMBLT_WAITING without changes draws a dark blue outline
        // of thickness 1.
        drawRect(area, overlayColour(type, sent), sent ? kSentThickness : kNotSentThickness, true);
        return;
    }
    if (!sent)
        return;
    if (std::shared_ptr<IDisplayBrowser> browser = browserSession(session).lock())
        browser->frameCompleted(false);
}

void FrameDetectorImmediate::setInFrame(bool begin)
{
    setInFrameRdp8Check(begin);
}

bool FrameDetectorImmediate::shouldUseClientSideCaching(const QRect&, RdpImageType type)
{
    return type == MEMBLT_NOT_WAITING;
}

int FrameDetectorImmediate::computeCompressionQualityForClientCachedImage(const QImage& image)
{
    // Worked out from the image, not taken from kImageQuality.
    return doComputeCompressionQualityForClientCachedImage(m_segmentation, image);
}

QColor FrameDetectorImmediate::overlayColour(RdpImageType type, bool sent)
{
    switch (type) {
    // Yellow either way; only the outline's thickness shows whether something changed.
    case IMAGE_NONE:
        return QColor(Qt::yellow);
    case IMAGEBLT:
        return QColor(sent ? Qt::red : Qt::darkRed);
    case MEMBLT_NOT_WAITING:
        return QColor(sent ? Qt::green : Qt::darkGreen);
    case MEMBLT_WAITING:
        return QColor(sent ? Qt::blue : Qt::darkBlue);
    }
    // Reached only by a type without a case above.
    return QColor(sent ? Qt::magenta : Qt::darkMagenta);
}

std::unique_ptr<FrameDetector> createFrameDetectorImmediate(RdpGdi* surface, std::weak_ptr<IDisplaySession> session,
                                                            std::weak_ptr<RdpApiDisplay> displayApi)
{
    return std::make_unique<FrameDetectorImmediate>(surface, std::move(session), std::move(displayApi));
}
