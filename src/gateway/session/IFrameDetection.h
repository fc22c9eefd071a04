#pragma once

#include <QImage>

#include <memory>

class ISessionParts;

// The frame detector of the session's drawing surface, as the browser
// session's data pump, its flow control and the session lifecycle drive it.
class IFrameDetection {
public:
    virtual ~IFrameDetection() = default;
    // Completes the frames older than the age limit; each one is reported
    // with PortavoSession::frameCompleted(false). A negative age completes
    // whatever is deferred.
    virtual void flushAllFrames(int maxAgeMs) = 0;
    // Bracket one run of the RDP stack over received bytes.
    virtual void beforeParse() = 0;
    virtual void afterParse() = 0;
    // Whether the host is inside a frame of its own: the pump then leaves
    // the sending to forceSendCurrentAfterEof instead of sending its data.
    virtual bool isInRdpFrame() = 0;
    virtual void forceSendCurrentAfterEof() = 0;
    // Told after the screen image got a new size and this detector was
    // installed for it.
    virtual void afterScreenSizeChanged() = 0;
    // Collapse mode, switched by the flow control: while it is on, finished
    // frames are merged instead of sent; sendCollapsedFrames sends what was
    // merged.
    virtual bool supportsCollapseMode() = 0;
    virtual void setCollapseFrameMode(bool on) = 0;
    virtual bool getCollapseFrameMode() = 0;
    virtual void sendCollapsedFrames() = 0;
    // Whether changes wait to be sent.
    virtual bool hasDeferredData() = 0;
    // Whether a later flush may still complete something: changes or
    // display commands wait for their frame's end. A detector that cannot
    // tell says yes, and the session's 20 ms pass keeps running for it.
    virtual bool framesPending() const { return true; }
    // Draws the detector's compression regions over the image.
    virtual void showCompressionRegions(std::shared_ptr<ISessionParts> session, const QImage& image) = 0;
    // Whether the host's drawing has been consistent with tiled, frame-
    // bracketed RDP 8 graphics so far; the frame-detection debug command
    // reads it to choose its order.
    virtual bool first() const = 0;
};
