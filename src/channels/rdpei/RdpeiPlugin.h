#pragma once

#include "channels/rdpei/Rdpei.h"
#include "rdp/core/ChannelContract.h"
#include "rdp/core/DvcContract.h"
#include "channels/rdpei/RdpeiClientContext.h"
#include "channels/rdpei/RdpeiChannelCallback.h"
#include "channels/rdpei/RdpeiListenerCallback.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class rdpChannels;

struct RDPEI_PLUGIN final : IWTSPlugin {
    RDPEI_PLUGIN();
    ~RDPEI_PLUGIN() override;

    IWTSListener* listener = nullptr;  // the manager's
    RDPEI_LISTENER_CALLBACK* listener_callback = nullptr;
    bool ready = false;
    int version = 1;
    uint16_t maxTouchContacts = 10;
    uint64_t currentFrameTime = 0;
    uint64_t previousFrameTime = 0;
    RDPINPUT_TOUCH_FRAME frame;
    RDPINPUT_CONTACT_DATA contacts[512];
    std::vector<RDPINPUT_CONTACT_SLOT> contactSlots;
    std::shared_ptr<RdpeiClientContext> context;
    // The connection's static channel manager (its context and links).
    rdpChannels* channels = nullptr;
    // The system tick count in milliseconds; tests hand in their own clock.
    std::function<uint64_t()> tickCount;
};
