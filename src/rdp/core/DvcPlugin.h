#pragma once

// A record of the dynamic virtual channel plugin API (DvcContract.h tells
// how the records work).

#include <QByteArray>

#include <cstdint>

struct IWTSVirtualChannelManager;

// A dynamic channel plugin. The manager calls Initialize once the static
// channel is connected and Terminated when it frees itself; a plugin
// deletes itself in Terminated.
struct IWTSPlugin {
    virtual ~IWTSPlugin() = default;
    int (*Initialize)(IWTSPlugin* plugin, IWTSVirtualChannelManager* manager) = nullptr;
    int (*Connected)(IWTSPlugin* plugin) = nullptr;
    int (*Disconnected)(IWTSPlugin* plugin, uint32_t code) = nullptr;
    int (*Terminated)(IWTSPlugin* plugin) = nullptr;
    // The name it was registered under (set by the register operation).
    QByteArray name;
};
