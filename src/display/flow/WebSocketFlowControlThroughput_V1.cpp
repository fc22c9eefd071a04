/*
 * Turns sent and acknowledged packets into a working rate, derives from it how many bytes may be
 * outstanding, and asks the frame detector to merge or release frames to match. Both events update
 * the packet history first, then pass through RunFlowControl to StartStopAsNecessary, which picks
 * the rate and branches on whether the detector supports collapse mode. The event handlers take
 * the session's flow-control mutex before they touch the history, the rate and the send times they
 * share. The timer pass covers what no packet event would: merged output left with nothing
 * outstanding, and a session end noted in m_pendingEnd.
 */
#include "display/flow/WebSocketFlowControlThroughput_V1.h"

#include "display/flow/FlowControlArithmetic.h"
#include "gateway/session/IDisplayBrowser.h"
#include "gateway/session/IFrameDetection.h"
#include "gateway/session/ISessionParts.h"
#include "gateway/session/ISessionLifecycle.h"
#include "shell/CommandLine.h"
#include "shell/Trace.h"

#include <QMutexLocker>
#include <QString>

#include <algorithm>
#include <limits>

using namespace flowcontrol;

// ---------------------------------------------------------------------------
// WebSocketFlowControlThroughput_V1

WebSocketFlowControlThroughput_V1::WebSocketFlowControlThroughput_V1(IDisplayBrowser* session, const Limits& limits)
    : WebSocketsFlowControl(session), m_limits(limits)
{
}

void WebSocketFlowControlThroughput_V1::PacketSent(const PacketCreationInfo& info)
{
    QMutexLocker lock(&session()->flowControlMutex());
    if (info.screenCopy)
        m_lastBlitTime = info.time;
    m_lastSendTime = info.time;
    m_lastSoundTime = info.lastSoundTime;
    // The RDP session can end before its browser session: its flags are
    // looked up anew for every packet, never kept.
    std::shared_ptr<ISessionParts> rdp = session()->sessionParts();
    IDebugSwitches* flags = DebugFlags(rdp);
    m_packetHistory.PacketSent(info, flags);
    RunFlowControl(rdp, flags);
    // Set after the decision, so that while a send is evaluated this is still the time of the
    // packet before it; FlowControlWithCollapsing measures the gap since the last send from it.
    m_previousSendTime = m_lastSendTime;
}

void WebSocketFlowControlThroughput_V1::PacketAcknowledged(int packetId)
{
    QMutexLocker lock(&session()->flowControlMutex());
    std::shared_ptr<ISessionParts> rdp = session()->sessionParts();
    IDebugSwitches* flags = DebugFlags(rdp);
    // A negative clock value is raised to 0 first; converted to unsigned as it is, it would become
    // a huge time.
    const uint64_t now = uint64_t(std::max<qint64>(session()->ElapsedTime(), 0));
    if (!m_packetHistory.PacketAcknowledged(packetId, now, flags))
        return;
    RunFlowControl(rdp, flags);
}

void WebSocketFlowControlThroughput_V1::PacketTimerInterrupt()
{
    QString end;
    {
        QMutexLocker lock(&session()->flowControlMutex());
        // The swap takes the reason and clears the member in one step, so the next pass does not
        // cancel again. The inner scope releases the mutex before Cancel runs.
        end.swap(m_pendingEnd);
    }
    if (!end.isEmpty()) {
        if (const std::shared_ptr<ISessionLifecycle> machine = session()->stateMachine())
            machine->Cancel(eClosedByPortavo, end, 0);
        return;
    }
    QMutexLocker lock(&session()->flowControlMutex());
    if (m_packetHistory.m_outstandingBytes != 0)
        return;
    std::shared_ptr<ISessionParts> rdp = session()->sessionParts();
    IDebugSwitches* flags = DebugFlags(rdp);
    IFrameDetection* detector = session()->frameDetector(rdp);
    if (!flags || !detector || !flags->useFlowControlAlways || !detector->supportsCollapseMode())
        return;
    if (detector->getCollapseFrameMode() && detector->hasDeferredData())
        detector->sendCollapsedFrames();
}

void WebSocketFlowControlThroughput_V1::RunFlowControl(std::shared_ptr<ISessionParts>& rdp, IDebugSwitches* flags)
{
    // The walk is skipped when it would find what it found last time (its
    // summary trace then is not repeated either, unless asked for).
    if (!m_packetHistory.metricsCurrent() || tracing(flags, 2))
        m_packetHistory.CalculateMetrics(flags);
    // Runs even when the figures are unchanged, since the outstanding bytes and the send time may
    // have moved.
    StartStopAsNecessary(rdp);
}

WebSocketFlowControlThroughput_V1::UseRateChoice
WebSocketFlowControlThroughput_V1::chooseUseRate(const FlowControlPacketHistory& history, uint64_t oldRate)
{
    const uint64_t send = history.m_sendRateBPS;
    const uint64_t ack = history.m_acknowledgeRateBPS;
    const uint64_t fast = history.m_lastBlockTooFastRate;
    const uint64_t max = history.m_maxPacketRoundTripBPS;
    // Sending faster than the browser acknowledges, by more than the margin, shows that the link
    // is full, so the acknowledged rate is taken as it is. Otherwise that rate shows only what was
    // offered, and the next case goes above it to probe for more.
    if (ack != 0 && send != 0 && send > addSaturated(ack, kRateMargin))
        return {ack, "loaded using acknowledgeRateBPS"};
    if (ack != 0 && send != 0)
        return {std::max({times12(ack), addSaturated(ack, kRateMargin), fast}), "unloaded using acknowledgeRateBPS"};
    if (fast != 0)
        return {std::min(times12(fast), addSaturated(fast, kRateMargin)), "using lastBlockTooFastRate"};
    // With oldRate among the candidates, this case can raise the rate in force but not lower it.
    if (max != 0)
        return {std::max({times12(max), addSaturated(max, kRateMargin), oldRate}), "using maxPacketRoundTripBPS"};
    return {oldRate, "old value"};
}

void WebSocketFlowControlThroughput_V1::StartStopAsNecessary(std::shared_ptr<ISessionParts>& rdp)
{
    const UseRateChoice choice = chooseUseRate(m_packetHistory, m_useRate);
    const uint64_t useRate = choice.rate;
    const char* reason = choice.reason;

    // Without the RDP session no decision is taken; the rates stay.
    IDebugSwitches* flags = DebugFlags(rdp);
    if (!rdp) {
        m_useRate = useRate;
        return;
    }
    if (tracing(flags, 1)) {
        const FlowControlPacketHistory& h = m_packetHistory;
        traceStream() << StartOfDebugMessage("StartStopAsNecessary")
                      << item("kbps(useRate)", kbps(useRate)).constData()
                      << item("m_packetHistory.m_maxPacketRoundTripBPS", qulonglong(h.m_maxPacketRoundTripBPS)).constData()
                      << item("m_packetHistory.m_lastBlockTooFastRate", qulonglong(h.m_lastBlockTooFastRate)).constData()
                      << item("m_packetHistory.m_acknowledgeRateBPS", qulonglong(h.m_acknowledgeRateBPS)).constData()
                      << item("m_packetHistory.m_sendRateBPS", qulonglong(h.m_sendRateBPS)).constData()
                      << item("kbps(m_useRate)", kbps(m_useRate)).constData() << reason << EndOfDebugMessage();
    }
    // Stored after the trace, which prints the new rate beside the one it replaces.
    m_useRate = useRate;

    IFrameDetection* detector = session()->frameDetector(rdp);
    if (detector && detector->supportsCollapseMode()) {
        FlowControlWithCollapsing(rdp);
        return;
    }
    // Nothing holds this detector's output: the cap ends the session.
    const uint64_t outstanding = m_packetHistory.m_outstandingBytes;
    // EndAboveHardCap only notes the end, so the limit below is still brought up to date.
    if (detector && m_limits.hardCapBytes != 0 && outstanding > m_limits.hardCapBytes)
        EndAboveHardCap(outstanding);
    FlowControlWithStartStopReceiving();
}

void WebSocketFlowControlThroughput_V1::EndAboveHardCap(uint64_t outstanding)
{
    // Later packets above the cap stop here, so the log line is written and the end requested
    // once, as long as FlowControlWithCollapsing does not clear the flag in between.
    if (m_overHardCap)
        return;
    m_overHardCap = true;
    const QString reason =
        QStringLiteral("Flow control: %1 bytes unacknowledged, above the limit of %2, and the frame detector in use "
                       "cannot hold display output; session ended")
            .arg(outstanding)
            .arg(m_limits.hardCapBytes);
    session()->writeConnectionLog(reason);
    // Ending the session sends to the browser: not inside this packet's
    // send, and not under the lock. The timer pass ends it.
    m_pendingEnd = reason;
}

void WebSocketFlowControlThroughput_V1::FlowControlWithStartStopReceiving()
{
    // Allows what the rate carries in 150 ms: 1,000,000 bytes per second gives 150,000 bytes,
    // unless kMinimumLimit is larger. No request goes to the detector on this path.
    m_outstandingLimit = std::max(kMinimumLimit, mulDiv(m_useRate, 150, 1000));
}

void WebSocketFlowControlThroughput_V1::FlowControlWithCollapsing(std::shared_ptr<ISessionParts>& rdp)
{
    const uint64_t T = m_lastSendTime;
    const uint64_t O = m_packetHistory.m_outstandingBytes;
    const uint64_t U = m_useRate;
    const uint64_t window = addSaturated(m_packetHistory.m_fastestPacketTimeMs, kRoundTripAllowanceMs);
    // The limit is what the rate delivers within the window: 400 ms at 1,000,000 bytes per second
    // allows 400,000 bytes, with kMinimumLimit as the floor.
    m_outstandingLimit = std::max(kMinimumLimit, mulDiv(window, U, 1000));
    const uint64_t L = m_outstandingLimit;

    IDebugSwitches* flags = DebugFlags(rdp);
    IFrameDetection* detector = session()->frameDetector(rdp);
    if (!flags || !detector)
        return;
    // Only requests are made of the detector here; it acts on them at its
    // next parse bracket or flush, outside this lock.
    const bool collapse = detector->getCollapseFrameMode();

    if (!collapse && flags->useFlowControlAlways) {
        detector->setCollapseFrameMode(true);
        return;
    }

    // A browser that stops acknowledging must not make the server queue
    // without end: above the cap, output is held whatever the switches say.
    if (m_limits.hardCapBytes != 0 && O > m_limits.hardCapBytes) {
        // Logged once per crossing: a pass at or below the cap clears the flag, and the next
        // crossing is logged again.
        if (!m_overHardCap) {
            m_overHardCap = true;
            session()->writeConnectionLog(
                QStringLiteral("Flow control: %1 bytes unacknowledged, above the limit of %2; display output held")
                    .arg(O)
                    .arg(m_limits.hardCapBytes));
        }
        if (!collapse)
            detector->setCollapseFrameMode(true);
        return;
    }
    m_overHardCap = false;

    if (O == 0) {
        if (collapse && flags->useFlowControlAlways) {
            // Collapse mode stays, but what it merged goes now: no further
            // acknowledgement would come to send it.
            if (detector->hasDeferredData())
                detector->sendCollapsedFrames();
        } else if (collapse) {
            // Leaving collapse mode takes two passes: merged frames are requested while the mode
            // is still on, and it is switched off only when nothing is deferred, so no merged
            // output is left behind.
            if (detector->hasDeferredData()) {
                detector->sendCollapsedFrames();
            } else {
                m_collapseLeftTime = T;
                detector->setCollapseFrameMode(false);
            }
        }
        m_tooFastSince = 0;
        return;
    }

    if (O <= L) {
        // Below the limit, merged frames go out once more than half an average packet time has
        // passed since the last send: with an average of 40 ms, 20 ms is too early and 21 ms is
        // enough. A negative average means there is none yet.
        if (collapse && flags->m_flowControlMaxFps == 0 && m_packetHistory.m_averagePacketTimeMs >= 0) {
            const qint64 now = session()->ElapsedTime();
            // Gives 0 when the clock is not past the last send, where the unsigned subtraction
            // would wrap.
            const uint64_t sinceSend = now > qint64(m_previousSendTime) ? uint64_t(now) - m_previousSendTime : 0;
            if (double(sinceSend) > 0.5 * double(m_packetHistory.m_averagePacketTimeMs))
                detector->sendCollapsedFrames();
        }
        m_tooFastSince = 0;
        return;
    }

    // Too many bytes outstanding.
    if (T - m_lastBlitTime <= 499 && O <= mulDiv(L, 5, 1))
        return;
    // Recent sound skips the waiting period below, and collapse mode is requested on the first
    // pass over the limit. The screen copy allowance above is tested earlier and wins up to five
    // times the limit.
    if (T - m_lastSoundTime <= 999) {
        m_packetHistory.m_lastBlockTooFastRate = by12(U);
        if (flags->useFlowControl && !collapse)
            detector->setCollapseFrameMode(true);
        if (m_tooFastSince == 0)
            m_tooFastSince = T;
        return;
    }
    // Over the limit again within 499 ms of leaving collapse mode: it is re-entered at once,
    // without recording a too-fast rate or starting m_tooFastSince.
    if (T - m_collapseLeftTime <= 499 && !collapse) {
        if (flags->useFlowControl)
            detector->setCollapseFrameMode(true);
        return;
    }
    m_packetHistory.m_lastBlockTooFastRate = by12(U);
    // Zero means no overrun is running. The first pass over the limit only notes its start, so a
    // single burst does not switch the mode.
    if (m_tooFastSince == 0) {
        m_tooFastSince = T;
        return;
    }
    // An overrun noted at 5000 leads to collapse mode from send time 5100 on; with a rate below
    // 300 the next pass over the limit is enough. T moves only with sends, so acknowledgements
    // alone do not age the overrun.
    if (!collapse && T - m_tooFastSince >= (U >= 300 ? 100u : 0u) && flags->useFlowControl)
        detector->setCollapseFrameMode(true);
}
