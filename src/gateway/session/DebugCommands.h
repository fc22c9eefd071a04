#pragma once

// The debug commands: with the server's debug mode on, keys of the
// browser's keyboard become one-byte codes that toggle or cycle the
// session's debug and tuning switches (IDebugSwitches) or run a diagnostic.
// The codes are fixed: the browser's key sequence sends them.

#include <QImage>
#include <QList>
#include <QRect>

class PortavoSession;

enum class DebugCommand : unsigned char {
    FrameDetectionTestMode1 = 2,
    FrameDetectionTestMode2 = 3,
    TraceMessageSizes = 4,
    CollapseMode = 5,
    ShowMovieMap = 8,
    ShowMovieThresholds = 9,
    ForceAsMovie = 10,
    TraceTotalSent = 11,
    PacketSizeLogLevel = 17,
    DebugMovies = 18,
    RepaintScreen = 19,
    DebugTouch = 20,
    ShowFrameDetectionStatistics = 23,
    DebugRdpOrder = 24,
    DebugOnRdpData = 25,
    FrameDetectionAlgorithm = 30,
    SaveScreen = 31,
    UseFlowControlAlways = 32,
    DebugFrameDetection = 33,
    FlowControlMaxFps = 34,
    ClassificationMode = 35,
    DebugJsonSend = 36,
    TraceIncomingJson = 37,
    CacheMode = 38,
    ShowCompressionRegions = 44,
    ShowCompressionClassification = 45,
    ShowRegionsOnScreen = 46,
    DebugFrameDetectionImages = 47,
    UseFlowControl = 48,
    AnalyzeAndCompressTimes = 49,
    UseFrameMarkers = 50,
    CompressionAlgorithm = 51,
};

// Writes the part of the image inside rect as a PNG file numbered `number`
// into the screen dump folder; false when nothing was written.
bool saveTmpImage(const QImage& image, const QRect& rect, const char* name, int number);

// The session's queue of debug command codes: the browser's input queues
// them, the next data pump run applies them.
class DebugCommandQueue {
public:
    void queue(unsigned char code) { m_codes.append(code); }
    int size() const { return m_codes.size(); }
    // Applies the queued commands to session and its RDP side; false when
    // none were queued. Without an RDP side they stay queued.
    bool process(PortavoSession& session);

private:
    QList<unsigned char> m_codes;
    bool m_announced = false;
};
