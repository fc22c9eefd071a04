#pragma once

// A record of the dynamic virtual channel plugin API (DvcContract.h tells
// how the records work).

#include <cstdint>

// An open dynamic channel, made by the manager.
struct IWTSVirtualChannel {
    virtual ~IWTSVirtualChannel() = default;
    // Sends `size` bytes on the channel (fragmented as needed); 0 sent, 1
    // failed. An empty write closes the channel at the host.
    int (*Write)(IWTSVirtualChannel* channel, uint32_t size, const uint8_t* data, void* reserved) = nullptr;
    // Closes the channel on this side: the channel callback's OnClose runs,
    // then the channel is deleted.
    int (*Close)(IWTSVirtualChannel* channel) = nullptr;
};
