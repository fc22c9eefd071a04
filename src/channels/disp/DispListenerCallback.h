#pragma once

#include "channels/disp/Disp.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/DvcContract.h"

#include <cstdint>

struct DISP_PLUGIN;
struct DISP_CHANNEL_CALLBACK;

struct DISP_LISTENER_CALLBACK final : IWTSListenerCallback {
    DISP_PLUGIN* plugin = nullptr;
    IWTSVirtualChannelManager* channel_mgr = nullptr;
    // The callback of the open channel, null while none is open.
    DISP_CHANNEL_CALLBACK* channel_callback = nullptr;
};
