/*
 * Builds the static channel list from the requested names, cut to seven bytes and listed once, and
 * refuses every request once the list is full.
 */
#include "session/UnconnectedChannels.h"

bool UnconnectedChannels::rdpc_client_load_static_channel_addin(const QStringList& description)
{
    if (description.isEmpty() || m_channels.size() >= kMaxChannels)
        return false;
    const QByteArray name = description.first().toLatin1().left(7);
    if (name.isEmpty())
        return false;
    for (const rdpChannelDef& c : m_channels)
        if (c.name == name)
            return true;
    rdpChannelDef def;
    def.name = name;
    m_channels.append(def);
    return true;
}
