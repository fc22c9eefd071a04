/*
 * Reports the negotiated version and points the connection's dispClient at the display-control
 * context while that channel is connected; other channel names change nothing.
 */
#include "channels/framework/DrdynvcClientContext.h"

#include "channels/framework/ChannelConstants.h"
#include "channels/framework/Drdynvc.h"
#include "channels/framework/StaticChannels.h"

// ---- the client context ------------------------------------------------------------------

int DrdynvcClientContext::GetVersion() const {
    return m_plugin ? m_plugin->version() : 0;
}

void DrdynvcClientContext::OnChannelConnected(const QByteArray& name) {
    if (m_channels && channel_name_is(name, STR_DVC_CHANNEL_NAME_DISP))
        m_channels->dispClient = m_channels->dispContext;
}

void DrdynvcClientContext::OnChannelDisconnected(const QByteArray& name) {
    // Just dispClient is cleared; dispContext stays, so a later connect can set it again.
    if (m_channels && channel_name_is(name, STR_DVC_CHANNEL_NAME_DISP))
        m_channels->dispClient = nullptr;
}
