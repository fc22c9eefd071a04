#pragma once

// A record of the dynamic virtual channel plugin API (DvcContract.h tells
// how the records work).

#include <cstdint>

// What a plugin does with one of its channels; made by the plugin's
// listener callback for each channel it accepts.
struct IWTSVirtualChannelCallback {
    virtual ~IWTSVirtualChannelCallback() = default;
    // One complete message of the channel; the bytes are valid during the
    // call only.
    int (*OnDataReceived)(IWTSVirtualChannelCallback* callback, uint32_t size, const uint8_t* data) = nullptr;
    // The channel is open: its create response has gone to the host.
    int (*OnOpen)(IWTSVirtualChannelCallback* callback) = nullptr;
    // The channel closed; the callback owner may delete the callback here.
    int (*OnClose)(IWTSVirtualChannelCallback* callback) = nullptr;
};
