/*
 * Passes what the connection settings ask of the browser session, or tell it, on to the family
 * object that handles it. Apart from present(), each method gives withFamily() one weak pointer of
 * the View, the call to make and, for a question, the value to fall back on. These fallbacks are
 * an empty text, 0, or 5 for the download timeout. The adapter keeps no answer, so a repeated
 * question is asked anew.
 */
#include "session/ClientBrowserAdapter.h"

#include "gateway/session/IBrowserClient.h"
#include "gateway/session/IBrowserConnection.h"
#include "gateway/session/IBrowserLink.h"
#include "gateway/session/RdpApiControl.h"
#include "session/BrowserSessionAccess.h"

namespace sessionadapters {

bool ClientBrowserAdapter::present() const
{
    // Looks only at the life pointer, not at the families, and holds just for this moment: the
    // last owner may let go right after.
    return !m_view.life.expired();
}

QString ClientBrowserAdapter::jsUserAgent() const
{
    return withFamily(m_view.client, [](IBrowserClient& c) { return c.userAgent(); }, QString());
}

QString ClientBrowserAdapter::wsUserAgent() const
{
    return withFamily(m_view.connection, [](IBrowserConnection& c) { return c.GetWebSocketUserAgent(); }, QString());
}

QString ClientBrowserAdapter::wsCookie(const QString& name) const
{
    return withFamily(m_view.client, [&name](IBrowserClient& c) { return c.cookie(name); }, QString());
}

int ClientBrowserAdapter::clientType() const
{
    return withFamily(m_view.client, [](IBrowserClient& c) { return c.clientType(); }, 0);
}

int ClientBrowserAdapter::downloadTimeoutSeconds() const
{
    return withFamily(m_view.link, [](IBrowserLink& l) { return l.secureFileTimeout(); }, 5);
}

int ClientBrowserAdapter::secureSetupLog() const
{
    return withFamily(m_view.link, [](IBrowserLink& l) { return l.secureFileLog(); }, 0);
}

void ClientBrowserAdapter::writeToLog(const QString& line)
{
    withFamily(m_view.connection, [&line](IBrowserConnection& c) { c.writeLog(line); });
}

void ClientBrowserAdapter::echoConfig(const QByteArray& text)
{
    withFamily(m_view.control, [&text](RdpApiControl& control) { control.Config(text); });
}

void ClientBrowserAdapter::SetInfo()
{
    withFamily(m_view.link, [](IBrowserLink& l) { l.SetInfo(); });
}

void ClientBrowserAdapter::Close(const QString& reason)
{
    withFamily(m_view.link, [&reason](IBrowserLink& l) { l.Close(reason); });
}

} // namespace sessionadapters
