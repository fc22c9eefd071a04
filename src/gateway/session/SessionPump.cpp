// The RDP data pump: the RDP stack of a session has no thread of its own,
// so arrived host data and the connection's 20 ms tick both drive it from
// here, on the connection thread, and send the frames it finishes.

#include "gateway/session/PortavoSession.h"

#include "shell/HostLink.h"
#include "shell/Trace.h"

namespace {

// Input within this many ms keeps frames on the short age limit.
constexpr quint64 kRecentInputMs = 250;
constexpr int kActiveFrameAgeMs = 25;
constexpr int kIdleFrameAgeMs = 100;

} // namespace

int PortavoSession::frameAgeLimit(qint64 now, qint64 lastKeyboardInput, qint64 lastMouseInput)
{
    const quint64 keyboardAge = quint64(now - lastKeyboardInput);
    const quint64 mouseAge = quint64(now - lastMouseInput);
    return (keyboardAge > kRecentInputMs && mouseAge > kRecentInputMs) ? kIdleFrameAgeMs : kActiveFrameAgeMs;
}

void PortavoSession::OnRdpData(bool fromSocket, int available)
{
    // This runs every 20 ms for every connection: the path that finds
    // nothing to do takes one weak lock, reads the connection state and
    // allocates nothing.
    if (m_closed)
        return;
    std::shared_ptr<RdpSide> rdp = rdpSession();
    if (!rdp)
        return;
    const int state = rdp->engineConnectionState();
    if (state < 0)
        return;
    // A web browser's connection is driven by its socket layer until the
    // connection sequence has finished; a native client runs its own.
    if (m_clientType == RdpApi::Protocol::kWebBrowser && state != RdpSide::kConnectionStateActive)
        return;

    try {
        processDebugCommands();
        const qint64 now = ElapsedTime();
        if (m_clientType == RdpApi::Protocol::kNativeClient)
            rdp->HeartbeatCheck(quint64(now));
        DebugSwitches* flags = DebugFlags(rdp);
        if (!flags) {
            qDebug("%s", "DebugFlags for rdpSessionShared is null");
            return;
        }
        rdp->TouchRefresh(quint64(now), flags->debugTouch);
        const int maxAge = frameAgeLimit(now, m_lastKeyboardInputTime, m_lastMouseInputTime);
        if (!fromSocket && m_flowControl)
            m_flowControl->PacketTimerInterrupt();
        if (available != 0) {
            if (FrameDetection* detector = frameDetector(rdp))
                detector->beforeParse();
            HostLink* link = rdp->hostLink();
            const int before = link ? link->bytes_available() : 0;
            rdp->parse();
            // The link is asked again: the run may have replaced it.
            link = rdp->hostLink();
            flags->parsedBytes += before - (link ? link->bytes_available() : 0);
            // The stack can end the session while it runs (host lost, a
            // redirection): nothing more goes to a closed browser.
            if (m_closed)
                return;
            // The detector is looked up again: the drawing surface may have
            // replaced it during the run.
            if (FrameDetection* detector = frameDetector(rdp))
                detector->afterParse();
        }
        if (FrameDetection* detector = frameDetector(rdp))
            detector->flushAllFrames(maxAge);
        const bool sent = SendCurrentData("OnRdpData");
        flags->lastSendTime = now;
        flags->calcFrameDetectionStatistics(ElapsedTime());
        if (flags->debugOnRdpData) {
            const quint64 keyboardAge = quint64(now - m_lastKeyboardInputTime);
            const quint64 mouseAge = quint64(now - m_lastMouseInputTime);
            traceStream() << StartOfDebugMessage("OnRdpData") << static_cast<const void*>(this) << "sent"
                          << "  maxAge=" << maxAge << "; forMouse=" << (mouseAge <= kRecentInputMs)
                          << "; forKbd=" << (keyboardAge <= kRecentInputMs) << "; dataLen=" << available
                          << "; dataSent=" << sent << "; now=" << ElapsedTime()
                          << "; mouse=" << m_lastMouseInputTime << "; kbd=" << m_lastKeyboardInputTime
                          << EndOfDebugMessage();
        }
    } catch (const SessionCorruptedException& e) {
        // The session goes on; the user sees what was found inconsistent.
        if (m_rdpApi)
            m_rdpApi->control.Error(e.message());
    }
}

void PortavoSession::onHeartbeat()
{
    if (std::shared_ptr<RdpSide> rdp = rdpSession())
        rdp->HeartbeatReceived();
}
