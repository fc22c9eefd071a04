#include "gateway/session/DataPump.h"

#include "gateway/session/IDebugSwitches.h"
#include "gateway/session/IFrameDetection.h"
#include "gateway/session/IOutputPacing.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpSide.h"
#include "shell/IHostLink.h"
#include "shell/Trace.h"

namespace {

// Input within this many ms keeps frames on the short age limit.
constexpr quint64 kRecentInputMs = 250;
constexpr int kActiveFrameAgeMs = 25;
constexpr int kIdleFrameAgeMs = 100;

// The session goes on; the user sees what was found inconsistent.
void reportCorrupted(PortavoSession& session, const SessionCorruptedException& e)
{
    if (std::shared_ptr<RdpApi> api = session.rdpApi())
        api->control.Error(e.message());
}

} // namespace

int DataPump::frameAgeLimit(qint64 now, qint64 lastKeyboardInput, qint64 lastMouseInput)
{
    const quint64 keyboardAge = quint64(now - lastKeyboardInput);
    const quint64 mouseAge = quint64(now - lastMouseInput);
    return (keyboardAge > kRecentInputMs && mouseAge > kRecentInputMs) ? kIdleFrameAgeMs : kActiveFrameAgeMs;
}

void DataPump::OnRdpData(bool fromSocket, int available)
{
    // Host bytes that wait are parsed by the host connection's driver: it
    // runs this pass around its parse.
    if (available != 0 && !m_session.isClosed()) {
        if (const std::shared_ptr<IHostLink> link = m_session.lockHostLink(); link && link->runHostPass(fromSocket))
            return;
    }
    // Without a driver nothing is parsed: the pass goes on as after a
    // parse that took nothing.
    if (hostPdusAhead(fromSocket, available))
        hostPdusParsed(0);
}

// The one place that decides whether the connection's 20 ms tick goes on:
// after every pass, whatever drove it.
void DataPump::scheduleNextPass()
{
    if (!m_session.isClosed())
        m_session.socket().setPassPending(passPending());
}

bool DataPump::passPending()
{
    if (m_session.isClosed())
        return false;
    std::shared_ptr<IConnectionState> rdp = m_session.rdpSide().connection.lock();
    if (!rdp)
        return false;
    // The pass checks a native client's heartbeat each time; during the
    // connection sequence it keeps ticking as it always did.
    if (m_session.clientType() != RdpApi::Protocol::kWebBrowser
        || rdp->engineState() != IConnectionState::EngineState::Active)
        return true;
    if (m_session.debugCommands().size() > 0 || m_session.output().displayDataToSendLen() > 0 || m_touchCount > 0)
        return true;
    if (std::shared_ptr<IHostTraffic> traffic = m_session.rdpSide().traffic.lock())
        if (IHostLink* link = traffic->hostLink(); link && link->bytes_available() > 0)
            return true;
    std::shared_ptr<ISessionParts> parts = m_session.rdpSide().parts.lock();
    IFrameDetection* detector = m_session.frameDetector(parts);
    return detector && detector->framesPending();
}

void DataPump::noteTouch(short id, bool down)
{
    int at = 0;
    while (at < m_touchCount && m_touchesHeld[at] != id)
        ++at;
    if (down && at == m_touchCount && m_touchCount < kMaxTouchesHeld)
        m_touchesHeld[m_touchCount++] = id;
    else if (!down && at < m_touchCount)
        m_touchesHeld[at] = m_touchesHeld[--m_touchCount];
}

bool DataPump::hostPdusAhead(bool fromHost, int available)
{
    bool parse = false;
    try {
        parse = beginPass(fromHost, available);
    } catch (...) {
        m_pass = Pass();
        scheduleNextPass();
        throw;
    }
    if (!parse) {
        m_pass = Pass();
        scheduleNextPass();
    }
    return parse;
}

void DataPump::hostPdusParsed(int consumed)
{
    try {
        try {
            if (m_pass.flags) {
                m_pass.flags->parsedBytes += consumed;
                // The stack can end the session while it runs (host lost, a
                // redirection): nothing more goes to a closed browser.
                if (!m_session.isClosed()) {
                    // The detector is looked up again: the drawing surface
                    // may have replaced it during the run.
                    if (IFrameDetection* detector = m_session.frameDetector(m_pass.rdp))
                        detector->afterParse();
                    finishPass();
                }
            }
        } catch (const SessionCorruptedException& e) {
            reportCorrupted(m_session, e);
        }
    } catch (...) {
        m_pass = Pass();
        scheduleNextPass();
        throw;
    }
    m_pass = Pass();
    scheduleNextPass();
}

bool DataPump::hostPdusFailed(std::exception_ptr failure)
{
    m_pass = Pass();
    bool handled = false;
    try {
        std::rethrow_exception(failure);
    } catch (const SessionCorruptedException& e) {
        reportCorrupted(m_session, e);
        handled = true;
    } catch (...) {
    }
    scheduleNextPass();
    return handled;
}

bool DataPump::beginPass(bool fromSocket, int available)
{
    // This runs every 20 ms while a pass is pending: the path that finds
    // nothing to do takes one weak lock, reads the connection state and
    // allocates nothing.
    if (m_session.isClosed())
        return false;
    std::shared_ptr<IConnectionState> connection = m_session.rdpSide().connection.lock();
    if (!connection)
        return false;
    const IConnectionState::EngineState state = connection->engineState();
    if (state == IConnectionState::EngineState::None)
        return false;
    // A web browser's connection is driven by its socket layer until the
    // connection sequence has finished; a native client runs its own.
    if (m_session.clientType() == RdpApi::Protocol::kWebBrowser && state != IConnectionState::EngineState::Active)
        return false;
    // The families of one RDP session share its life: holding them holds it
    // for the pass.
    std::shared_ptr<ISessionParts> rdp = m_session.rdpSide().parts.lock();
    std::shared_ptr<IHostPointer> pointer = m_session.rdpSide().pointer.lock();
    std::shared_ptr<IBrowserHeartbeat> heartbeat = m_session.rdpSide().heartbeat.lock();
    if (!pointer || !heartbeat)
        return false;

    try {
        m_session.processDebugCommands();
        const qint64 now = m_session.ElapsedTime();
        if (m_session.clientType() == RdpApi::Protocol::kNativeClient)
            heartbeat->HeartbeatCheck(quint64(now));
        IDebugSwitches* flags = m_session.DebugFlags(rdp);
        if (!flags) {
            qDebug("%s", "DebugFlags for rdpSessionShared is null");
            return false;
        }
        pointer->TouchRefresh(quint64(now), flags->debugTouch);
        const int maxAge = frameAgeLimit(now, m_lastKeyboardInputTime, m_lastMouseInputTime);
        if (IOutputPacing* flowControl = m_session.output().flowControl(); !fromSocket && flowControl)
            flowControl->PacketTimerInterrupt();
        m_pass.rdp = rdp;
        m_pass.flags = flags;
        m_pass.now = now;
        m_pass.maxAge = maxAge;
        m_pass.available = available;
        if (available != 0) {
            if (IFrameDetection* detector = m_session.frameDetector(rdp))
                detector->beforeParse();
            return true;
        }
        finishPass();
    } catch (const SessionCorruptedException& e) {
        reportCorrupted(m_session, e);
    }
    return false;
}

void DataPump::finishPass()
{
    std::shared_ptr<ISessionParts>& rdp = m_pass.rdp;
    IDebugSwitches* const flags = m_pass.flags;
    const qint64 now = m_pass.now;
    const int maxAge = m_pass.maxAge;
    if (IFrameDetection* detector = m_session.frameDetector(rdp))
        detector->flushAllFrames(maxAge);
    // A detector that follows the host's own frames sends at their end.
    bool sent = false;
    if (IFrameDetection* detector = m_session.frameDetector(rdp); detector && detector->isInRdpFrame()) {
        detector->forceSendCurrentAfterEof();
    } else {
        sent = m_session.SendCurrentData("OnRdpData");
        flags->lastSendTime = now;
    }
    flags->calcFrameDetectionStatistics(m_session.ElapsedTime());
    if (flags->debugOnRdpData) {
        const quint64 keyboardAge = quint64(now - m_lastKeyboardInputTime);
        const quint64 mouseAge = quint64(now - m_lastMouseInputTime);
        traceStream() << StartOfDebugMessage("OnRdpData") << static_cast<const void*>(&m_session) << "sent"
                      << "  maxAge=" << maxAge << "; forMouse=" << (mouseAge <= kRecentInputMs)
                      << "; forKbd=" << (keyboardAge <= kRecentInputMs) << "; dataLen=" << m_pass.available
                      << "; dataSent=" << sent << "; now=" << m_session.ElapsedTime()
                      << "; mouse=" << m_lastMouseInputTime << "; kbd=" << m_lastKeyboardInputTime
                      << EndOfDebugMessage();
    }
}
