#include "channels/agent/AgentSendingChannel.h"

#include "channels/framework/ChannelConstants.h"
#include "runtime/Stream.h"

#include <memory>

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
