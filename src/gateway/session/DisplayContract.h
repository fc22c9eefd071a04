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
// steps of the statistics the pump and the connection options run. The
// display pipeline's session debug flags derive from it, read the server
// configuration into it and give the fields their meaning. The starting
// values are the display pipeline's; the configured ones start at the
// configuration's defaults.
class DebugSwitches {
public:
    virtual ~DebugSwitches() = default;

    // Updates the per-interval statistics from the counters (now: the
    // session clock, ms).
    virtual void calcFrameDetectionStatistics(long long now) = 0;
    // The connection option that shows the frame statistics: switches them
    // on, written every `seconds` (a value below 1 counts as 1).
    virtual void setShowFps(int seconds) = 0;
    // Counts a frame the drawing surface's update cycle detected while the
    // statistics are shown; answers whether they are.
    virtual bool newFrameDetected(long long now) = 0;

    bool debugFrameDetection = false;
    bool debugFrameDetectionImages = false;
    bool showCompressionRegions = false;
    bool debugTouch = false;
    bool debugOnRdpData = false;
    bool debugJsonSend = false;
    bool traceIncomingJson = false;
    bool showCompressionClassification = false;
    // The drawing-order trace ([General] "debugRdp").
    bool debugRdpOrder = false;
    bool showMovieMap = false;
    bool useFrameMarkers = true;
    bool analyzeAndCompressTimes = false;
    bool debugMovies = false;
    bool showMovieThresholds = false;
    bool traceMessageSizes = false;
    // [Server] "UseFlowControl", "UseFlowControlAlways".
    bool useFlowControl = true;
    bool useFlowControlAlways = false;
    bool showFrameDetectionStatistics = false;
    int frameDetectionTestMode = 0;
    FrameDetectionAlgorithm frameDetectionAlgorithm = FrameDetectionRegionBased3;
    // [Server] "debugPacketSizeLogLevel".
    int debugPacketSizeLogLevel = 0;
    ForceAsMovieMode forceAsMovie = dontForceMovie;
    ClassificationMode classificationMode = ClassificationDynamic;
    ClientSideCacheMode cacheMode = cacheDynamic;
    int collapseMode = 0;
    int compressionAlgorithm = 5;
    // [Server] "FlowControlMaxFps".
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

    // Switches of the display pipeline that no debug command reaches.
    // Text tiles are outlined in the classification overlay.
    bool textOverlay = true;
    // Size traces of the classification and the cell segmentation.
    bool traceClassification = false;
    // Changed tiles that compress well enough are sent without loss.
    bool losslessChangedTiles = true;

    // The frame statistics, counted by the display pipeline.
    // Seconds between two statistics lines, at least 1.
    int statisticsInterval = 1;
    // Frames the frame detector sent and detected.
    unsigned long long framesSent = 0;
    unsigned long long framesDetected = 0;
    // Frame begin markers of the host.
    unsigned long long rdpFrameMarkers = 0;
    // The session clock (ms) and the counters at the last statistics.
    long long lastStatisticsTime = 0;
    unsigned long long markersAtLastStatistics = 0;
    unsigned long long framesDetectedAtLastStatistics = 0;
    long long bytesReceivedAtLastStatistics = 0;
    // The detected-frame rate of the last interval newFrameDetected closed.
    int newFrameDetectedRate = 0;
};

// One packet of display output as the gateway records it for the flow
// control: a plain record the gateway fills and the flow control reads.
struct PacketCreationInfo {
    // Session clock when the packet was built, ms.
    unsigned long long time = 0;
    // 1 for the session's first packet, one more for each further one; the
    // browser acknowledges the packet by it.
    int packetNumber = 0;
    // Bytes the write put on the WebSocket for the packet (packed when the
    // stream is); filled in once the socket reports the write.
    int m_PhysicalSize = 0;
    // Size of the packet's text before packing.
    int m_LogicalSize = 0;
    // The packet carries a screen-to-screen copy.
    bool screenCopy = false;
    // Session clock of the last sound sent to the browser, ms.
    unsigned long long lastSoundTime = 0;
};

// The frame detector of the session's drawing surface, as the browser
// session's data pump, its flow control and the session lifecycle drive it.
class FrameDetection {
public:
    virtual ~FrameDetection() = default;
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
    virtual void showCompressionRegions(std::shared_ptr<RdpSide> session, const QImage& image) = 0;
    // Whether the host's drawing has been consistent with tiled, frame-
    // bracketed RDP 8 graphics so far; the frame-detection debug command
    // reads it to choose its order.
    virtual bool first() const = 0;
};

// The drawing surface of an RDP session, as far as the debug commands use it.
class DrawingSurface {
public:
    virtual ~DrawingSurface() = default;
    // Sends the whole screen image to the browser as one image.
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
