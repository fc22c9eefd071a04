#pragma once

#include "graphics/bulk/Zgfx.h"
#include "graphics/gfx/RdpgfxClient.h"
#include "graphics/gfx/RdpgfxPdus.h"
#include "rdp/core/DvcContract.h"
#include "graphics/gfx/RdpgfxListenerCallback.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>

struct RDPGFX_PLUGIN;

// One opened channel; released by its own close.
struct RDPGFX_CHANNEL_CALLBACK final : IWTSVirtualChannelCallback {
    RDPGFX_CHANNEL_CALLBACK(RDPGFX_PLUGIN* plugin, IWTSVirtualChannelManager* manager, IWTSVirtualChannel* channel);

    RDPGFX_PLUGIN* plugin;
    IWTSVirtualChannelManager* channel_mgr;
    IWTSVirtualChannel* channel;
};
