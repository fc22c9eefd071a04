#pragma once

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelReassembly.h"
#include "rdp/core/DvcContract.h"
#include "channels/framework/DvcmanListener.h"

#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class DVCMAN;

struct DVCMAN_CHANNEL final : IWTSVirtualChannel {
    // 0 once a listener accepted it.
    int status = -1;
    DVCMAN* manager = nullptr;
    uint32_t channelId = 0;
    QByteArray channelName;
    IWTSVirtualChannelCallback* callback = nullptr;  // the plugin's
    // The fragmented message being received.
    ChannelMessageAssembler reassembly;
    // Accepted by a listener of a plugin that hands its channels to the
    // browser: the browser may write on it.
    bool proxied = false;
};
