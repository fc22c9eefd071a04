#pragma once

#include "channels/framework/ChannelConstants.h"
#include "rdp/core/DvcContract.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

class DVCMAN;

struct DVCMAN_LISTENER final : IWTSListener {
    DVCMAN* manager = nullptr;
    QByteArray channelName;
    uint32_t flags = 0;
    IWTSListenerCallback* callback = nullptr;  // the plugin's
    // Made by a plugin that hands its channels to the browser.
    bool proxied = false;
};
