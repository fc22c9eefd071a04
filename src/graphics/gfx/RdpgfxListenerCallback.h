#pragma once

#include "graphics/bulk/Zgfx.h"
#include "graphics/gfx/RdpgfxClient.h"
#include "graphics/gfx/RdpgfxPdus.h"
#include "rdp/core/DvcContract.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>

struct RDPGFX_PLUGIN;

struct RDPGFX_LISTENER_CALLBACK final : IWTSListenerCallback {
    RDPGFX_PLUGIN* plugin = nullptr;
    IWTSVirtualChannelManager* channel_mgr = nullptr;
};
