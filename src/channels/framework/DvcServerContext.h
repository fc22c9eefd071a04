#pragma once

#include "channels/framework/SvcPlugin.h"
#include "rdp/core/DvcContract.h"

#include <QByteArray>
#include <QString>

struct DVC_PLUGIN;

// The record a proxied dynamic channel keeps of itself.
class DvcServerContext {
public:
    explicit DvcServerContext(DVC_PLUGIN* plugin) : m_plugin(plugin) {}
    DVC_PLUGIN* plugin() const { return m_plugin; }

private:
    DVC_PLUGIN* m_plugin;
};
