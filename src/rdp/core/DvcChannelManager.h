#pragma once

// A record of the dynamic virtual channel plugin API (DvcContract.h tells
// how the records work).

#include <cstdint>

struct IWTSListener;
struct IWTSListenerCallback;
struct IWTSVirtualChannel;

// The dynamic channel manager as plugins see it.
struct IWTSVirtualChannelManager {
    virtual ~IWTSVirtualChannelManager() = default;
    // Makes a listener for channels named `channelName` (matched byte for
    // byte); 1 when the manager holds its maximum of listeners.
    int (*CreateListener)(IWTSVirtualChannelManager* manager, const char* channelName, uint32_t flags,
                          IWTSListenerCallback* callback, IWTSListener** listener) = nullptr;
    uint32_t (*GetChannelId)(IWTSVirtualChannel* channel) = nullptr;
    // Null when no open channel has that id.
    IWTSVirtualChannel* (*FindChannelById)(IWTSVirtualChannelManager* manager, uint32_t channelId) = nullptr;
};
