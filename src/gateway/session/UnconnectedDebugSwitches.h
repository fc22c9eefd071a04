#pragma once

#include "gateway/session/IDebugSwitches.h"

// Switches with their starting values whose statistics count nothing.
class UnconnectedDebugSwitches final : public IDebugSwitches {
public:
    void calcFrameDetectionStatistics(long long) override {}
    void setShowFps(int) override { showFrameDetectionStatistics = true; }
    bool newFrameDetected(long long) override { return false; }
};
