#pragma once

#include "channels/rdpei/Rdpei.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/DvcContract.h"

#include <cstdint>

struct RDPEI_PLUGIN;

struct RDPEI_LISTENER_CALLBACK final : IWTSListenerCallback {
    RDPEI_PLUGIN* plugin = nullptr;
    IWTSVirtualChannelManager* channel_mgr = nullptr;
    // The most recently opened channel; null while none is open.
    RDPEI_CHANNEL_CALLBACK* channel_callback = nullptr;
};
