#pragma once

#include "channels/framework/SvcPlugin.h"

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class drdynvcPlugin;

// What the other channel plugins reach of the dynamic channel plugin.
class DrdynvcClientContext {
public:
    DrdynvcClientContext(drdynvcPlugin* plugin, rdpChannels* channels) : m_plugin(plugin), m_channels(channels) {}
    // The version of the capability exchange.
    int GetVersion() const;
    // A channel opened or closed: the display-control channel makes the
    // manager's display-control context the connection's display-control
    // client while it is open.
    void OnChannelConnected(const QByteArray& name);
    void OnChannelDisconnected(const QByteArray& name);

private:
    drdynvcPlugin* m_plugin;
    rdpChannels* m_channels;
};
