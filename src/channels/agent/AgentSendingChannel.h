#pragma once

#include "channels/framework/SvcPlugin.h"

#include <cstdint>

// The session's sending channel: a non-owning reference to the "RIRUZAD"
// plugin of the current connection, set when that channel opens and cleared
// whenever a static plugin of the session terminates. src/server keeps one
// per session and wires set/clear into each connection's links and send
// into the session's IAgentSession::sendOnAgentChannel.
class AgentSendingChannel {
public:
    void set(rdpSvcPlugin* plugin) { m_plugin = plugin; }
    void clear() { m_plugin = nullptr; }
    rdpSvcPlugin* plugin() const { return m_plugin; }
    // Sends the bytes as one channel message; false without a channel or
    // when the channel refused them.
    bool send(const char* data, unsigned int length);

private:
    rdpSvcPlugin* m_plugin = nullptr;
};
