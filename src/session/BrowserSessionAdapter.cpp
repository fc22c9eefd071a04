/*
 * Passes the session's calls on to the client, protocol and control families of its browser
 * session. Queries return a value with a fallback; the other calls return nothing, so a caller
 * cannot tell whether they were delivered.
 */
#include "session/BrowserSessionAdapter.h"

#include "gateway/session/IBrowserClient.h"
#include "gateway/session/RdpApiControl.h"
#include "gateway/session/RdpApiProtocol.h"
#include "session/BrowserSessionAccess.h"

namespace sessionadapters {

int BrowserSessionAdapter::ClientType() const
{
    // The fallback 0 also fixes the result type as int; a client that is gone reads the same as
    // one reporting 0.
    return withFamily(m_view.client, [](IBrowserClient& c) { return c.clientType(); }, 0);
}

int BrowserSessionAdapter::NativeRdpProtocol() const
{
    return withFamily(m_view.client, [](IBrowserClient& c) { return c.nativeRdpProtocol(); }, 0);
}

void BrowserSessionAdapter::NativeRdp(const QByteArray& pdu)
{
    // Capturing by reference is enough: the lambda runs, if at all, before withFamily returns.
    withFamily(m_view.protocol, [&pdu](RdpApiProtocol& protocol) { protocol.NativeRdp(pdu); });
}

void BrowserSessionAdapter::NativeRdpOrders(const QByteArray& orders)
{
    withFamily(m_view.protocol, [&orders](RdpApiProtocol& protocol) { protocol.NativeRdpOrders(orders); });
}

void BrowserSessionAdapter::ServerDataBlocks(const QByteArray& blocks)
{
    withFamily(m_view.protocol, [&blocks](RdpApiProtocol& protocol) { protocol.ServerDataBlocks(blocks); });
}

void BrowserSessionAdapter::AutoReconnectCookie(const QByteArray& cookie)
{
    withFamily(m_view.protocol, [&cookie](RdpApiProtocol& protocol) { protocol.AutoReconnectCookie(cookie); });
}

void BrowserSessionAdapter::ControlError(const QString& text)
{
    // With the control family gone, the error text is dropped.
    withFamily(m_view.control, [&text](RdpApiControl& control) { control.Error(text); });
}

} // namespace sessionadapters
