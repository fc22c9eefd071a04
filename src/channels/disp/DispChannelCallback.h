/*
 * State of one open channel, created on the host's connection and deleted on close; its pointers
 * own nothing.
 */
#pragma once

#include "channels/disp/Disp.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/DvcContract.h"

#include <cstdint>

struct DISP_PLUGIN;

struct DISP_CHANNEL_CALLBACK final : IWTSVirtualChannelCallback {
    DISP_PLUGIN* plugin = nullptr;
    IWTSVirtualChannelManager* channel_mgr = nullptr;
    IWTSVirtualChannel* channel = nullptr;
};
