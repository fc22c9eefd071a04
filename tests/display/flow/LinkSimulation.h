#pragma once

// An in-process simulation of one browser session over a slow link, on a
// simulated clock: the real browser session, drawing surface, frame
// detector and flow control; a socket that puts the session's output on a
// link of bandwidth B and one-way latency D; at the far end the model
// browser, which draws every message on arrival and acknowledges every
// packet with "PacketSize" (its acknowledgement reaching the server D
// later). The host draws a scripted activity for a while, then stops; the
// run goes on until the link is quiet.
//
// Deterministic: the session's clock, the detector's and the flow
// control's are the simulation's, the browser session's 20 ms timer pass is
// run by the simulation, and nothing waits for real time.

#include <QImage>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class RdpGdi;

namespace linksim {

enum class Activity {
    // The whole screen changes every 20 ms, each change between the host's
    // frame markers.
    FullScreen,
    // A 640 x 360 video at 25 frames a second.
    Video,
    // A terminal: a character every 150 ms, the screen scrolled by a
    // screen-to-screen copy every 20 characters, the keyboard in use.
    Typing,
    // The caller's host (Settings::host).
    Custom,
};

struct Settings {
    // The link: bytes per second, one-way latency in ms.
    double bytesPerSecond = 1e6;
    int latencyMs = 20;
    Activity activity = Activity::FullScreen;
    QSize desktop = QSize(800, 600);
    // How long the host draws, then the longest the run goes on after.
    int activeMs = 3000;
    int quietLimitMs = 60000;
    // The [Server] switches as the session's flags read them.
    bool useFlowControl = true;
    bool useFlowControlAlways = false;
    int flowControlMaxFps = 0;
    // The flow control's hard cap on outstanding bytes.
    uint64_t hardCapBytes = 32ull << 20;
    // The region-based detector (else the immediate one).
    bool regionDetector = true;
    // False: the detector and the surface reach no display encoder (change
    // collection, tiling and classification only; nothing is sent).
    bool withEncoders = true;
    // Activity::Custom: handed the drawing surface once before the run,
    // then asked at every ms of the activity for that ms's host data
    // (nothing to run: no host data then).
    std::function<void(const std::shared_ptr<RdpGdi>&)> attachHost;
    std::function<std::function<void()>(int64_t now)> host;
};

struct Result {
    // Frames the detector found and sent, packets the session wrote.
    uint64_t framesDetected = 0;
    uint64_t framesSent = 0;
    uint64_t packets = 0;
    uint64_t packetsDelivered = 0;
    uint64_t packetsDeliveredWhileActive = 0;
    uint64_t bytesWritten = 0;
    uint64_t largestPacket = 0;
    // Outstanding bytes (written, not acknowledged), sampled every ms while
    // the host draws: mean, largest, largest in the first and in the second
    // half of the activity.
    double meanOutstanding = 0;
    uint64_t maxOutstanding = 0;
    uint64_t maxOutstandingFirstHalf = 0;
    uint64_t maxOutstandingSecondHalf = 0;
    // The flow control's limit: its largest value and its value when the
    // outstanding bytes were largest.
    uint64_t maxLimit = 0;
    uint64_t limitAtMaxOutstanding = 0;
    // Output the server held and had not yet put on the wire: the
    // session's unsent frame text plus the bytes queued on the link.
    uint64_t maxUnsent = 0;
    uint64_t unsentAtStop = 0;
    // Times collapse mode was entered.
    int collapseEpisodes = 0;
    // When the host stopped, when the last message reached the browser,
    // when the run ended (ms).
    int64_t stopTime = 0;
    int64_t lastArrival = 0;
    int64_t endTime = 0;
    // The model browser's picture equals the screen image (within the
    // lossy image encodings' error) at the end; the differences.
    bool converged = false;
    double meanDifference = 0;
    int largestDifference = 0;
    // Writes to the browser while the flow-control mutex was held.
    int writesUnderFlowControlMutex = 0;
    // The model browser's errors and the server's log lines.
    QStringList browserErrors;
    QStringList logLines;
    // Thread CPU time of the server's side (host data passes, the host's
    // drawing included; timer passes; acknowledgements), the model
    // browser's drawing left out; the largest single pass.
    int64_t serverCpuNs = 0;
    int64_t largestPassCpuNs = 0;
    // The JPEG compressions the session made, by quality.
    QMap<int, int> jpegQualities;
    // Packets (frames) that reached the browser per second while the host
    // drew, bytes per packet.
    double framesDeliveredPerSecond() const;
    double bytesPerPacket() const { return packets ? double(bytesWritten) / double(packets) : 0; }
};

Result simulate(const Settings& settings);

// Mean and largest channel difference of two images of one size; -1 as the
// largest when the sizes differ.
void compare(const QImage& a, const QImage& b, double& mean, int& largest);

} // namespace linksim
