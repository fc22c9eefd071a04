#pragma once

#include "channels/framework/SvcPlugin.h"
#include "rdp/core/DvcContract.h"

#include <QByteArray>
#include <QString>

struct DVC_PROXY_LISTENER_CALLBACK;

// A dynamic channel served by the browser: one listener for its channel
// name, which accepts every channel the host creates under it.
struct DVC_PLUGIN final : IWTSPlugin {
    DVC_PLUGIN(const QString& pluginName, const QString& channelName);
    ~DVC_PLUGIN() override;

    IWTSListener* listener = nullptr;  // the manager's
    DVC_PROXY_LISTENER_CALLBACK* listenerCallback = nullptr;  // owned
    QString pluginName;
    QString channelName;
    // The static manager of the connection, for the browser link.
    rdpChannels* channels = nullptr;
};
