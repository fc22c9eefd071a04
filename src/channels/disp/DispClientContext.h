#pragma once

#include "channels/disp/Disp.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/DvcContract.h"

#include <cstdint>

struct DISP_PLUGIN;

// What the session reaches of the display control channel.
class DispClientContext final : public IRdpDisplayControl {
public:
    explicit DispClientContext(DISP_PLUGIN* plugin) : handle(plugin) {}

    // Sends a monitor layout of `count` records (clamped in place to the
    // host's limits): 0 when it was written on the channel; otherwise
    // nothing went out (no channel, a layout the protocol forbids, or the
    // write failed).
    int SendMonitorLayout(uint32_t count, DISPLAYCONTROL_MONITOR_LAYOUT* monitors);
    bool AskForNewDesktopSize(int width, int height) override;

    DISP_PLUGIN* handle;
};
