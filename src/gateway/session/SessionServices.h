#pragma once

// What the browser session needs of the parts that sit above the gateway:
// the RDP session with its drawing surface and debug flags, the session's
// state machine, the flow control of the browser stream and the frame
// detector. The session lifecycle and display layers implement these; the
// server program wires them in through the factories below.

#include "gateway/session/RdpSessionChannels.h"
#include "gateway/session/RdpSessionImaging.h"
#include "gateway/session/RdpSessionInput.h"
#include "gateway/session/RdpSessionOperations.h"
#include "gateway/session/SoundCoding.h"
#include "gateway/websocket/BrowserSessionEndpoint.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class PortavoSession;

// The per-session debug and tuning switches that the gateway reads and the
// debug commands change. The display pipeline owns the meaning of most of
// them; the gateway only toggles and shows them.
enum FrameDetectionAlgorithm : int { FrameDetectionImmediate = 0, FrameDetectionRegionBased3 = 1 };
enum ForceAsMovieMode : int { dontForceMovie = 0, forceAsMovie = 1, forceAsNonMovie = 2 };
enum ClassificationMode : int { ClassificationDynamic = 0, ClassificationText = 1, ClassificationImage = 2 };
enum ClientSideCacheMode : int { cacheNever = 0, cacheAlways = 1, cacheDynamic = 2 };

struct SessionDebugFlags {
    virtual ~SessionDebugFlags() = default;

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

    // Updates the per-interval statistics from the counters; the display
    // pipeline's flags do the counting.
    virtual void calcFrameDetectionStatistics(long long /*now*/) {}
};

// One packet of display output as the flow control keeps it.
struct PacketCreationInfo {
    unsigned long long time = 0;
    int packetNumber = 0;
    int m_PhysicalSize = 0;
    int m_LogicalSize = 0;
    bool screenCopy = false;
    unsigned long long lastSoundTime = 0;
};

class FrameDetector {
public:
    virtual ~FrameDetector() = default;
    // Completes the frames older than the age limit; each one is reported
    // with PortavoSession::frameCompleted(false).
    virtual void flushAllFrames(int maxAgeMs) = 0;
    // Bracket one run of the RDP stack over received bytes.
    virtual void beforeParse() {}
    virtual void afterParse() {}
    // Draws the detector's compression regions over the image.
    virtual void showCompressionRegions(std::shared_ptr<RdpSession> /*session*/, const QImage& /*image*/) {}
    // Set when the detector is made; the frame-detection debug command
    // reads it to choose its order.
    virtual bool first() const { return true; }
};

// The values of the session's parsed setup text the browser session reads.
struct RdpSetupView {
    int textOnly = 0;
    QString imageCompression;
    QString bulkCompression;
    int renderMode = 0;
};

// The RDP client side of one browser session.
class RdpSession : public HostConnection,
                   public RdpSessionImaging,
                   public RdpSessionInput,
                   public RdpSessionChannels,
                   public RdpSessionOperations {
public:
    virtual SessionDebugFlags& debugFlags() = 0;
    // Null until the drawing surface has made one.
    virtual FrameDetector* frameDetector() = 0;
    // The connected mark: set when the connection sequence finished.
    virtual bool isConnected() const = 0;
    virtual void clearConnected() = 0;
    // The drawing surface's client can show XOR pointers.
    virtual void markXorCursor() = 0;
    virtual RdpSetupView setupView() const = 0;
    // The image quality and lossless type of the connection's settings;
    // false while there is no connection context.
    virtual bool connectionImageSettings(int& quality, int& losslessType) const = 0;
    // The sound channel's confirmations (MS-RDPEA 2.2.3.2, 2.2.3.8); false
    // when the connection has no sound channel.
    virtual bool sendTrainingConfirm(unsigned short timestamp, unsigned short packSize) = 0;
    virtual bool sendWaveConfirm(unsigned short timestamp, unsigned char blockNo) = 0;
    // The file-transfer switches, set from the redirected device options;
    // off until the connection settings turn them on.
    virtual bool fileUploadAllowed() const { return false; }
    virtual bool fileDownloadAllowed() const { return false; }
};

// The connection state machine of one browser session.
class SessionStateMachine {
public:
    // Reason code of a session whose browser side closed.
    static constexpr int eClosedByWebSocket = 12;

    virtual ~SessionStateMachine() = default;
    virtual void Cancel(int type, const QString& details, int code) = 0;
    virtual bool Configure(std::shared_ptr<PortavoSession> session, const QByteArray& setup) = 0;
    virtual void Resize() = 0;
    virtual std::shared_ptr<RdpSession> rdpSession() const = 0;
    // A reason other than none is recorded: the session is being ended.
    virtual bool isCancelled() const { return false; }
};

// The flow control of one browser stream.
class WebSocketsFlowControl {
public:
    virtual ~WebSocketsFlowControl() = default;
    virtual void PacketSent(const PacketCreationInfo& packet) = 0;
    virtual void PacketAcknowledged(int packetNumber) = 0;
    virtual void PacketTimerInterrupt() {}
};

// How a browser session makes its state machine and its flow control.
struct SessionServices {
    std::function<std::shared_ptr<SessionStateMachine>(std::shared_ptr<PortavoSession>)> makeStateMachine;
    std::function<std::unique_ptr<WebSocketsFlowControl>(PortavoSession*)> makeFlowControl;
    // The sound coders; none when null.
    std::shared_ptr<SoundCoding> soundCoding = nullptr;

    // The process-wide services of sessions made for a ServerWebSocket.
    static void setDefault(const SessionServices& services);
    static SessionServices defaults();
};
