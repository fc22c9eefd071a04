#pragma once

#include "rdp/core/DvcContract.h"

struct RDPGFX_PLUGIN;

// One opened channel; released by its own close.
struct RDPGFX_CHANNEL_CALLBACK final : IWTSVirtualChannelCallback {
    RDPGFX_CHANNEL_CALLBACK(RDPGFX_PLUGIN* plugin, IWTSVirtualChannelManager* manager, IWTSVirtualChannel* channel);

    RDPGFX_PLUGIN* plugin;
    IWTSVirtualChannelManager* channel_mgr;
    IWTSVirtualChannel* channel;
};
