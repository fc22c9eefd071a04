#pragma once

// The per-session tuning and debug switches and the display statistics of
// one RDP session. The session makes one when it is made and keeps it for
// its whole life, across reconnections and redirections; the frame
// detectors, the flow control and the browser session reach it through the
// session. The switches the browser's debug commands toggle and the
// counters the browser session keeps are the gateway's (IDebugSwitches);
// this record reads the server configuration into them and computes the
// statistics from the counters.
// Everything runs on the session's connection thread.

#include "display/analysis/CompressionSegmentation.h"
#include "gateway/session/DisplayContract.h"
#include "shell/CommandLine.h"

#include <functional>

class SessionDebugFlags final : public IDebugSwitches {
public:
    // Reads one integer setting: (section, key, default).
    using SettingReader = std::function<int(SettingLocation::Section, const wchar_t*, unsigned int)>;

    // Reads [General] "debugRdp" and [Server] "debugPacketSizeLogLevel",
    // "UseFlowControl", "UseFlowControlAlways" and "FlowControlMaxFps" once,
    // through `read` (the server configuration by default).
    explicit SessionDebugFlags(const SettingReader& read = GetSettingLong);

    // Once per statistics interval of the session clock (ms), while the
    // statistics are shown: the frame rates of the interval, traced with the
    // counters; a detected rate above 0 is kept for the browser session to
    // send.
    void calcFrameDetectionStatistics(long long now) override;
    // Switches the statistics on, every `seconds` (below 1 counts as 1).
    void setShowFps(int seconds) override;
    // Counts a detected frame while the statistics are shown and, once per
    // interval, keeps the detected-frame rate of the interval; answers
    // whether the statistics are shown. now: the session clock, ms.
    bool newFrameDetected(long long now) override;

    // The configuration keys, in their sections.
    static constexpr const wchar_t* kDebugRdpKey = L"debugRdp";
    static constexpr const wchar_t* kPacketSizeLogLevelKey = L"debugPacketSizeLogLevel";
    static constexpr const wchar_t* kUseFlowControlKey = L"UseFlowControl";
    static constexpr const wchar_t* kUseFlowControlAlwaysKey = L"UseFlowControlAlways";
    static constexpr const wchar_t* kFlowControlMaxFpsKey = L"FlowControlMaxFps";

private:
    // Whether an interval has passed since the last statistics, in 64 bits.
    bool intervalPassed(long long now) const;
};

// The switches of a session's flags that the region classification reads.
ClassificationSettings classificationSettings(const IDebugSwitches& flags);
