#pragma once

// What the browser session needs of the display layer above the gateway:
// the session's debug and tuning switches (DebugSwitches), the frame
// detector (FrameDetection), the drawing surface as the debug commands use
// it (DrawingSurface) and the flow control of the browser stream
// (OutputPacing), with the packet record the gateway hands the flow control
// (PacketCreationInfo). The display layer implements them; the RDP side
// hands out the switches, the detector and the surface
// (gateway/session/SessionContract.h), the server's SessionServices makes
// the flow control. The gateway's unconnected implementations
// (gateway/session/Unconnected.h) stand for a session without them.

#include <QImage>

#include <memory>

class RdpSide;

// The choices the debug commands cycle through; the display pipeline gives
// them their meaning.
enum FrameDetectionAlgorithm : int { FrameDetectionImmediate = 0, FrameDetectionRegionBased3 = 1 };
enum ForceAsMovieMode : int { dontForceMovie = 0, forceAsMovie = 1, forceAsNonMovie = 2 };
enum ClassificationMode : int { ClassificationDynamic = 0, ClassificationText = 1, ClassificationImage = 2 };
enum ClientSideCacheMode : int { cacheNever = 0, cacheAlways = 1, cacheDynamic = 2 };

// The per-session debug and tuning switches: a record that the gateway's
// debug commands toggle and show and the data pump counts into, with the
// one step of the statistics the pump runs. The display pipeline's session
// debug flags derive from it and give the fields their meaning.
class DebugSwitches {
public:
    virtual ~DebugSwitches() = default;

    // Updates the per-interval statistics from the counters (now: the
    // session clock, ms).
    virtual void calcFrameDetectionStatistics(long long now) = 0;

    bool debugFrameDetection = false;
    bool debugFrameDetectionImages = false;
    bool showCompressionRegions = false;
    bool debugTouch = false;
    bool debugOnRdpData = false;
    bool debugJsonSend = false;
    bool traceIncomingJson = false;
    bool showCompressionClassification = false;
    bool debugRdpOrder = false;
    bool showMovieMap = false;
    bool useFrameMarkers = false;
    bool analyzeAndCompressTimes = false;
    bool debugMovies = false;
    bool showMovieThresholds = false;
    bool traceMessageSizes = false;
    bool useFlowControl = false;
    bool useFlowControlAlways = false;
    bool showFrameDetectionStatistics = false;
    int frameDetectionTestMode = 0;
    FrameDetectionAlgorithm frameDetectionAlgorithm = FrameDetectionRegionBased3;
    int debugPacketSizeLogLevel = 0;
    ForceAsMovieMode forceAsMovie = dontForceMovie;
    ClassificationMode classificationMode = ClassificationDynamic;
    ClientSideCacheMode cacheMode = cacheNever;
    int collapseMode = 0;
    int compressionAlgorithm = 5;
    int m_flowControlMaxFps = 0;
    // Which of the two orders the frame-detection debug command cycles in.
    bool firstOrder = true;
    // Bytes the socket wrote to the browser, all flushes counted.
    long long totalSent = 0;
    // Host bytes the RDP stack has taken.
    long long parsedBytes = 0;
    // Session clock of the last send to the browser, ms.
    long long lastSendTime = 0;
    // Set by the statistics, cleared once sent to the browser.
    int framesPerSecond = 0;
};

// One packet of display output as the gateway records it for the flow
// control: a plain record the gateway fills and the flow control reads.
struct PacketCreationInfo {
    unsigned long long time = 0;
    int packetNumber = 0;
    int m_PhysicalSize = 0;
    int m_LogicalSize = 0;
    bool screenCopy = false;
    unsigned long long lastSoundTime = 0;
};

// The frame detector of the session's drawing surface.
class FrameDetection {
public:
    virtual ~FrameDetection() = default;
    // Completes the frames older than the age limit; each one is reported
    // with PortavoSession::frameCompleted(false).
    virtual void flushAllFrames(int maxAgeMs) = 0;
    // Bracket one run of the RDP stack over received bytes.
    virtual void beforeParse() = 0;
    virtual void afterParse() = 0;
    // Draws the detector's compression regions over the image.
    virtual void showCompressionRegions(std::shared_ptr<RdpSide> session, const QImage& image) = 0;
    // Set when the detector is made; the frame-detection debug command
    // reads it to choose its order.
    virtual bool first() const = 0;
};

// The drawing surface of an RDP session, as far as the debug commands use it.
class DrawingSurface {
public:
    virtual ~DrawingSurface() = default;
    // Marks the whole screen as changed.
    virtual void paint_screen() = 0;
    // Replaces the frame detector, completing the old one's frames first
    // when flushFirst is set.
    virtual void initFrameDetection(bool flushFirst, int algorithm) = 0;
    // The screen image the surface draws into; null while there is none.
    virtual QImage* screenImage() = 0;
};

// The flow control of one browser stream: told of every display packet
// sent and acknowledged, and ticked by the connection's timer.
class OutputPacing {
public:
    virtual ~OutputPacing() = default;
    virtual void PacketSent(const PacketCreationInfo& packet) = 0;
    virtual void PacketAcknowledged(int packetNumber) = 0;
    virtual void PacketTimerInterrupt() = 0;
};
