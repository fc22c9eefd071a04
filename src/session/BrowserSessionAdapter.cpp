#include "session/BrowserSessionAdapter.h"

#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"
#include "session/BrowserSessionAccess.h"

namespace sessionadapters {

int BrowserSessionAdapter::ClientType() const
{
    return withBrowser(m_session, [](PortavoSession& s) { return int(s.clientType()); }, 0);
}

int BrowserSessionAdapter::NativeRdpProtocol() const
{
    return withBrowser(m_session, [](PortavoSession& s) { return int(s.profile().nativeRdpProtocol()); }, 0);
}

void BrowserSessionAdapter::NativeRdp(const QByteArray& pdu)
{
    withApi(m_session, [&pdu](RdpApi& api) { api.protocol.NativeRdp(pdu); });
}

void BrowserSessionAdapter::NativeRdpOrders(const QByteArray& orders)
{
    withApi(m_session, [&orders](RdpApi& api) { api.protocol.NativeRdpOrders(orders); });
}

void BrowserSessionAdapter::ServerDataBlocks(const QByteArray& blocks)
{
    withApi(m_session, [&blocks](RdpApi& api) { api.protocol.ServerDataBlocks(blocks); });
}

void BrowserSessionAdapter::AutoReconnectCookie(const QByteArray& cookie)
{
    withApi(m_session, [&cookie](RdpApi& api) { api.protocol.AutoReconnectCookie(cookie); });
}

void BrowserSessionAdapter::ControlError(const QString& text)
{
    withApi(m_session, [&text](RdpApi& api) { api.control.Error(text); });
}

} // namespace sessionadapters
