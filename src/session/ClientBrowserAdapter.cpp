#include "session/ClientBrowserAdapter.h"

#include "gateway/session/IBrowserSocket.h"
#include "gateway/session/PortavoSession.h"
#include "gateway/session/RdpApi.h"
#include "session/BrowserSessionAccess.h"

namespace sessionadapters {

bool ClientBrowserAdapter::present() const
{
    return !m_session.expired();
}

QString ClientBrowserAdapter::jsUserAgent() const
{
    return withBrowser(m_session, [](PortavoSession& s) { return s.profile().userAgent(); }, QString());
}

QString ClientBrowserAdapter::wsUserAgent() const
{
    return withBrowser(m_session, [](PortavoSession& s) { return s.socket().GetWebSocketUserAgent(); }, QString());
}

QString ClientBrowserAdapter::wsCookie(const QString& name) const
{
    return withBrowser(m_session, [&name](PortavoSession& s) { return s.profile().cookie(name); }, QString());
}

int ClientBrowserAdapter::clientType() const
{
    return withBrowser(m_session, [](PortavoSession& s) { return int(s.clientType()); }, 0);
}

int ClientBrowserAdapter::downloadTimeoutSeconds() const
{
    return withBrowser(m_session, [](PortavoSession& s) { return s.secureFileTimeout(); }, 5);
}

int ClientBrowserAdapter::secureSetupLog() const
{
    return withBrowser(m_session, [](PortavoSession& s) { return s.secureFileLog(); }, 0);
}

void ClientBrowserAdapter::writeToLog(const QString& line)
{
    if (const std::shared_ptr<PortavoSession> s = m_session.lock())
        s->socket().writeLog(line);
}

void ClientBrowserAdapter::echoConfig(const QByteArray& text)
{
    withApi(m_session, [&text](RdpApi& api) { api.control.Config(text); });
}

void ClientBrowserAdapter::SetInfo()
{
    if (const std::shared_ptr<PortavoSession> s = m_session.lock())
        s->SetInfo();
}

void ClientBrowserAdapter::Close(const QString& reason)
{
    if (const std::shared_ptr<PortavoSession> s = m_session.lock())
        s->Close(reason);
}

} // namespace sessionadapters
