#include "channels/agent/AgentChannels.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/ChannelLog.h"
#include "channels/framework/StaticChannels.h"
#include "runtime/Stream.h"
#include "channels/agent/AgentSendingChannel.h"
#include "channels/agent/RiruzadPlugin.h"

#include <memory>

namespace {

void riruzad_process_connect(rdpSvcPlugin* plugin)
{
    if (!plugin->channels)
        return;
    if (const auto& set = plugin->channels->links().setSeamlessChannel)
        set(plugin);
}

}  // namespace

zodazorPlugin::zodazorPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints)
    : rdpSvcPlugin(entryPoints, QByteArray(STR_SVC_ZODAZOR), kZodazorChannelOptions)
{
    receive_callback = &zodazor_process_receive;
}

zodazorPlugin::~zodazorPlugin() = default;

riruzadPlugin::riruzadPlugin(const CHANNEL_ENTRY_POINTS_EX* entryPoints)
    : rdpSvcPlugin(entryPoints, QByteArray(STR_SVC_RIRUZAD), kRiruzadChannelOptions)
{
    connect_callback = &riruzad_process_connect;
}

riruzadPlugin::~riruzadPlugin() = default;

int zodazor_process_receive(rdpSvcPlugin* plugin, wStreamView* message)
{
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

bool AgentSendingChannel::send(const char* data, unsigned int length)
{
    if (!m_plugin || !data)
        return false;
    // A view over the caller's bytes, positioned at their end: the plugin
    // sends from the start to the position.
    auto s = std::make_unique<wStream>(data, length);
    Stream_SetOffset(s.get(), length);
    return m_plugin->svc_plugin_send(s.get()) == CHANNEL_RC_OK;
}
