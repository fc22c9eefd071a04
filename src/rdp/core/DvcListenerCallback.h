#pragma once

// A record of the dynamic virtual channel plugin API (DvcContract.h tells
// how the records work).

#include <cstdint>

struct IWTSVirtualChannel;
struct IWTSVirtualChannelCallback;

// Decides on each channel the host creates under a listener's name.
struct IWTSListenerCallback {
    virtual ~IWTSListenerCallback() = default;
    // *accept starts true; leaving it true and answering 0 accepts the
    // channel, whose callback the plugin hands back in *channelCallback.
    int (*OnNewChannelConnection)(IWTSListenerCallback* callback, IWTSVirtualChannel* channel, const uint8_t* data,
                                  int* accept, IWTSVirtualChannelCallback** channelCallback) = nullptr;
};
