#pragma once

// The browser session as the display layer sees it: what the drawing
// surface, its frame detectors, the region classification and the flow
// control of the browser stream use of it, and no more. PortavoSession
// implements it; the display reaches it through the RDP session (the
// surface and its detectors, held weakly and locked per use) or is handed it
// when the browser session makes its flow control (which the session owns).

#include <QString>
#include <QtGlobal>

#include <memory>

class IDebugSwitches;
class IFrameDetection;
class IImageCompressor;
class ISessionLifecycle;
class ISessionParts;
class QMutex;

class IDisplayBrowser {
public:
    virtual ~IDisplayBrowser() = default;

    // ---- frames and images
    // A frame of display output is complete (a movie frame or not): what
    // was built for it goes out as one packet.
    virtual void frameCompleted(bool isMovieFrame) = 0;
    // Milliseconds of the session clock.
    virtual qint64 ElapsedTime() const = 0;
    // The browser's image quality, 1 to 100 (100: lossless).
    virtual int imageQuality() const = 0;
    // The browser takes LZ4-packed images.
    virtual bool lz4Images() const = 0;
    // The JPEG encoder of the image payloads; never null once the session
    // was initialised.
    virtual IImageCompressor& imageCompressor() const = 0;
    // One line in the log of the browser connection.
    virtual void writeConnectionLog(const QString& text) = 0;

    // ---- the flow control of the browser stream
    virtual QMutex& flowControlMutex() = 0;
    // The parts of the RDP session the flow control reads; null once the
    // RDP session is gone.
    virtual std::shared_ptr<ISessionParts> sessionParts() const = 0;
    virtual std::shared_ptr<ISessionLifecycle> stateMachine() const = 0;
    // The debug switches and the frame detector of the locked session
    // parts; null without them.
    virtual IDebugSwitches* DebugFlags(std::shared_ptr<ISessionParts>& rdpSession) const = 0;
    virtual IFrameDetection* frameDetector(std::shared_ptr<ISessionParts>& rdpSession) const = 0;
};
