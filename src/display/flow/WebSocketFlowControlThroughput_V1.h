#pragma once

// The throughput flow control: it holds the session's flow-control mutex
// while it updates the packet history and decides the collapse mode.

#include "display/flow/FlowControlPacketHistory.h"
#include "display/flow/WebSocketsFlowControl.h"

#include <QString>

#include <cstdint>
#include <memory>

class WebSocketFlowControlThroughput_V1 final : public WebSocketsFlowControl {
public:
    WebSocketFlowControlThroughput_V1(IDisplayBrowser* session, const Limits& limits = Limits());

    void PacketSent(const PacketCreationInfo& info) override;
    void PacketAcknowledged(int packetId) override;
    // With the always-on flow control and nothing outstanding, no packet
    // and no acknowledgement comes to send what collapse mode merged: the
    // timer pass asks for it. It also ends a session that passed the hard
    // cap with a detector that cannot hold output.
    void PacketTimerInterrupt() override;

    // The working rate the history's figures choose, given the one in
    // force, and why.
    struct UseRateChoice {
        uint64_t rate;
        const char* reason;
    };
    static UseRateChoice chooseUseRate(const FlowControlPacketHistory& history, uint64_t oldRate);

    const FlowControlPacketHistory& history() const { return m_packetHistory; }
    uint64_t useRate() const { return m_useRate; }
    uint64_t outstandingLimit() const { return m_outstandingLimit; }
    uint64_t tooFastSince() const { return m_tooFastSince; }
    uint64_t collapseLeftTime() const { return m_collapseLeftTime; }
    // Whether the outstanding bytes are above the hard cap now. A frame
    // detector that cannot hold output (the immediate one) ends the session
    // there instead.
    bool overHardCap() const { return m_overHardCap; }

private:
    void RunFlowControl(std::shared_ptr<ISessionParts>& rdp, IDebugSwitches* flags);
    void StartStopAsNecessary(std::shared_ptr<ISessionParts>& rdp);
    void FlowControlWithStartStopReceiving();
    // Above the hard cap with a detector that cannot hold output: the
    // session ends, once.
    void EndAboveHardCap(uint64_t outstanding);
    void FlowControlWithCollapsing(std::shared_ptr<ISessionParts>& rdp);

    FlowControlPacketHistory m_packetHistory;
    uint64_t m_lastBlitTime = 0;
    uint64_t m_lastSendTime = 0;
    uint64_t m_tooFastSince = 0;
    uint64_t m_collapseLeftTime = 0;
    uint64_t m_lastSoundTime = 0;
    uint64_t m_previousSendTime = 0;
    uint64_t m_outstandingLimit = 5000;
    uint64_t m_useRate = 0;
    Limits m_limits;
    bool m_overHardCap = false;
    // The reason the session is to end for, until the timer pass ends it.
    QString m_pendingEnd;
};
