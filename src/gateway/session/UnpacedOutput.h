#pragma once

#include "gateway/session/OutputPacing.h"

// The flow control that paces nothing.
class UnpacedOutput : public OutputPacing {
public:
    void PacketSent(const PacketCreationInfo&) override {}
    void PacketAcknowledged(int) override {}
    void PacketTimerInterrupt() override {}
};
