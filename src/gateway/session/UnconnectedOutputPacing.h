#pragma once

#include "gateway/session/IOutputPacing.h"

// The flow control that paces nothing.
class UnconnectedOutputPacing final : public IOutputPacing {
public:
    void PacketSent(const PacketCreationInfo&) override {}
    void PacketAcknowledged(int) override {}
    void PacketTimerInterrupt() override {}
};
