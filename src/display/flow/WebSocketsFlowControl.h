#pragma once

// The flow control of one browser session's display output. The browser
// session reports every packet it has written (PacketSent) and every
// "PacketSize" acknowledgement of the browser (PacketAcknowledged); from
// the round trips of the most recent packets the flow control derives the
// rate the link carries, the number of bytes that may be on their way, and
// switches the frame detector's collapse mode: on when too many bytes are
// outstanding (frames are then merged in the detector instead of queued on
// the link), off or "send what was merged" when the link has drained.
//
// One object per browser session, owned by it; all calls come from the
// session's connection thread. The throughput variant holds the session's
// flow-control mutex while it updates and decides; it never sends: the
// detector's collapse operations only set requests, which the detector acts
// on at its next parse bracket or flush.

#include "gateway/session/DisplayContract.h"

#include <cstdint>
#include <memory>

class IDisplayBrowser;
class ISessionParts;

// The flow control as the browser session holds it.
class WebSocketsFlowControl : public IOutputPacing {
public:
    // What the throughput variant reads of the server configuration once.
    struct Limits {
        // Outstanding bytes above which display output is held in collapse
        // mode whatever the other switches say ([Server]
        // "FlowControlMaxOutstandingMiB", in MiB; 0 is no cap).
        uint64_t hardCapBytes = 32ull << 20;
        // The limits of the server configuration.
        static Limits fromConfiguration();
    };

    explicit WebSocketsFlowControl(IDisplayBrowser* session) : m_session(session) {}
    ~WebSocketsFlowControl() override = default;

    void PacketSent(const PacketCreationInfo& info) override = 0;
    void PacketAcknowledged(int packetId) override = 0;
    void PacketTimerInterrupt() override {}

    // The browser session's debug flags for its locked RDP session; null
    // without one.
    IDebugSwitches* DebugFlags(std::shared_ptr<ISessionParts>& rdpSession) const;

    // The throughput variant (true) or the one that paces nothing; the
    // throughput variant with the server configuration's limits.
    static std::unique_ptr<WebSocketsFlowControl> ClassFactory(IDisplayBrowser* session, bool throughput);
    static std::unique_ptr<WebSocketsFlowControl> ClassFactory(IDisplayBrowser* session, bool throughput,
                                                               const Limits& limits);

protected:
    IDisplayBrowser* session() const { return m_session; }

private:
    IDisplayBrowser* m_session;
};
