/*
 * Discards each report of a packet, acknowledgement or timer pass, so output is neither measured
 * nor held back.
 */
#pragma once

// The flow control that paces nothing.

#include "display/flow/WebSocketsFlowControl.h"

class WebSocketFlowControlNoOp final : public WebSocketsFlowControl {
public:
    using WebSocketsFlowControl::WebSocketsFlowControl;
    void PacketSent(const PacketCreationInfo&) override {}
    void PacketAcknowledged(int) override {}
    void PacketTimerInterrupt() override {}
};
