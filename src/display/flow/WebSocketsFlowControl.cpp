/*
 * Chooses the flow control a session gets and works out its byte cap. The shorter ClassFactory
 * reads the cap from the server settings and passes it to the longer one, which takes the limits
 * from its caller. Without throughput, neither uses any limits.
 */
#include "display/flow/WebSocketsFlowControl.h"

#include "display/flow/WebSocketFlowControlNoOp.h"
#include "display/flow/WebSocketFlowControlThroughput_V1.h"
#include "gateway/session/IDisplayBrowser.h"
#include "shell/CommandLine.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// WebSocketsFlowControl

WebSocketsFlowControl::Limits WebSocketsFlowControl::Limits::fromConfiguration()
{
    Limits limits;
    // A cap below 1 MiB would hold nearly every frame; it counts as 1.
    const int mebibytes = GetSettingLong(SettingLocation::Server, L"FlowControlMaxOutstandingMiB", 32);
    // Widened before the shift, so 4096 MiB does not overflow an int. The default of 32 gives
    // 33,554,432 bytes; 0 or less becomes 1 MiB, so configuration cannot produce the 0 that means
    // no cap.
    limits.hardCapBytes = uint64_t(std::max(mebibytes, 1)) << 20;
    return limits;
}

IDebugSwitches* WebSocketsFlowControl::DebugFlags(std::shared_ptr<ISessionParts>& rdpSession) const
{
    return m_session->DebugFlags(rdpSession);
}

std::unique_ptr<WebSocketsFlowControl> WebSocketsFlowControl::ClassFactory(IDisplayBrowser* session, bool throughput)
{
    if (!throughput)
        return std::make_unique<WebSocketFlowControlNoOp>(session);
    return ClassFactory(session, true, Limits::fromConfiguration());
}

std::unique_ptr<WebSocketsFlowControl> WebSocketsFlowControl::ClassFactory(IDisplayBrowser* session, bool throughput,
                                                                           const Limits& limits)
{
    if (!throughput)
        return std::make_unique<WebSocketFlowControlNoOp>(session);
    return std::make_unique<WebSocketFlowControlThroughput_V1>(session, limits);
}
