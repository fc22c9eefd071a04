#pragma once

// The choices the debug commands cycle through; the display pipeline gives
// them their meaning.
enum FrameDetectionAlgorithm : int { FrameDetectionImmediate = 0, FrameDetectionRegionBased = 1 };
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
class IDebugSwitches {
public:
    virtual ~IDebugSwitches() = default;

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
    FrameDetectionAlgorithm frameDetectionAlgorithm = FrameDetectionRegionBased;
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
