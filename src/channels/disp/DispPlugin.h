#pragma once

#include "channels/disp/Disp.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/DvcContract.h"
#include "channels/disp/DispClientContext.h"
#include "channels/disp/DispChannelCallback.h"
#include "channels/disp/DispListenerCallback.h"

#include <cstdint>

class rdpChannels;

struct DISP_PLUGIN final : IWTSPlugin {
    ~DISP_PLUGIN() override;

    IWTSListener* listener = nullptr;  // the manager's
    DISP_LISTENER_CALLBACK* listener_callback = nullptr;
    // MS-RDPEDISP 2.2.2.1: the host's limits, these until it sends its own.
    uint32_t MaxNumMonitors = 16;
    uint32_t MaxMonitorAreaFactorA = 8192;
    uint32_t MaxMonitorAreaFactorB = 8192;
    DispClientContext* context = nullptr;
    // The connection's static channel manager, whose display-control slot
    // holds the context.
    rdpChannels* channels = nullptr;
};
