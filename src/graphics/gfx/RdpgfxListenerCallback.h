/*
 * Ties each newly accepted channel to its plugin and channel manager.
 */
#pragma once

#include "rdp/core/DvcContract.h"

struct RDPGFX_PLUGIN;

struct RDPGFX_LISTENER_CALLBACK final : IWTSListenerCallback {
    RDPGFX_PLUGIN* plugin = nullptr;
    IWTSVirtualChannelManager* channel_mgr = nullptr;
};
