/*
 * Ties one open touch channel to its plugin, its manager and the channel object that frames are
 * written to.
 */
#pragma once

#include "channels/rdpei/Rdpei.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/DvcContract.h"

#include <cstdint>

struct RDPEI_PLUGIN;

struct RDPEI_CHANNEL_CALLBACK final : IWTSVirtualChannelCallback {
    /* Nulled by the plugin's destructor in the listener's current channel. */
    RDPEI_PLUGIN* plugin = nullptr;
    IWTSVirtualChannelManager* channel_mgr = nullptr;
    IWTSVirtualChannel* channel = nullptr;
};
