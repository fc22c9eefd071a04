/*
 * Connects the two agent channels to the static channel framework. The entry functions have
 * svc_plugin_entry build one plugin per channel. Messages on "ZODAZOR" reach
 * zodazor_process_receive through the callback set in the constructor, and it passes them to the
 * session through the connection's links.
 */
#include "channels/agent/AgentChannels.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "runtime/Stream.h"
#include "channels/agent/RiruzadPlugin.h"

zodazorPlugin::zodazorPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints)
    : rdpSvcPlugin(entryPoints, QByteArray(STR_SVC_ZODAZOR), kZodazorChannelOptions)
{
    receive_callback = &zodazor_process_receive;
}

zodazorPlugin::~zodazorPlugin() = default;

int zodazor_process_receive(rdpSvcPlugin* plugin, wStreamView* message)
{
    // A plugin without a channel manager yields null links, which ends in the same logged 0 as an
    // unset or refusing seamlessReceive.
    const rdpChannelsLinks* links = plugin && plugin->channels ? &plugin->channels->links() : nullptr;
    if (!links || !links->seamlessReceive || !links->seamlessReceive(message)) {
        CHANNEL_LOG_LOCK_FAILED("zodazor_main", "zodazor_process_receive");
        return 0;
    }
    return 1;
}

int zodazor_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints)
{
    return svc_plugin_entry<zodazorPlugin>(entryPoints);
}

int riruzad_VirtualChannelEntry(CHANNEL_ENTRY_POINTS_EX* entryPoints)
{
    return svc_plugin_entry<riruzadPlugin>(entryPoints);
}
