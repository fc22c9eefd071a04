/*
 * Announces the "RIRUZAD" plugin to the session as its sending channel. The framework's connect
 * callback does it, so the session does not get the plugin at construction.
 */
#include "channels/agent/RiruzadPlugin.h"

#include "channels/agent/AgentChannels.h"
#include "channels/framework/StaticChannels.h"

namespace {

void riruzad_process_connect(rdpSvcPlugin* plugin)
{
    if (!plugin->channels)
        return;
    if (const auto& set = plugin->channels->links().setSeamlessChannel)
        set(plugin);
}

}  // namespace

riruzadPlugin::riruzadPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints)
    : rdpSvcPlugin(entryPoints, QByteArray(STR_SVC_RIRUZAD), kRiruzadChannelOptions)
{
    connect_callback = &riruzad_process_connect;
}

riruzadPlugin::~riruzadPlugin() = default;
