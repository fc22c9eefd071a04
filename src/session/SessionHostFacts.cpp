/*
 * Answers what other parts of a session ask about the client and the host it connects to. The
 * settings are looked up again on each call, so an answer follows a replaced context, and without
 * settings the host getters fall back to an empty string or -1. Variable queries return nothing to
 * the caller: their answer leaves through the seamless protocol. Folder lookups create what they
 * name and keep the home path for later calls.
 */
#include "session/SessionHostFacts.h"
#include "session/SessionOwnerSupport.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/settings/Settings.h"
#include "session/ClientIdentity.h"
#include "session/SessionConnectionRecord.h"
#include "session/SessionHostConnection.h"

#include <QDebug>
#include <QDir>

using sessionowners::lockNotAcquired;

std::shared_ptr<rdpSettings> SessionHostFacts::settings() const
{
    return sessionowners::settingsOf(m_view.context);
}

QString SessionHostFacts::CorvanFerrowClient() const
{
    return _CorvanFerrowClient();
}

void SessionHostFacts::QueryLvVar(const QString& name)
{
    // Names match exactly, case included, so "$CLIENT_IP" would go to the setup's variables.
    QString value;
    if (name == QLatin1String("$client_full_name"))
        value = sysUser();
    else if (name == QLatin1String("%USERDOMAIN"))
        value = localDomainName();
    else if (name == QLatin1String("$client_ip"))
        value = m_view.hostConnection.firstHostAddress();
    else if (name == QLatin1String("$client_os"))
        value = osInfo();
    else
        value = m_view.record.setup.GetLvVar(name);
    // While there is no protocol object the answer is dropped, not queued.
    if (m_view.seamless.protocol)
        m_view.seamless.protocol->SendLvVar(name, value);
}

QString SessionHostFacts::SharedUUID() const
{
    // The browser session never learns a shared client UUID.
    if (m_view.browser.expired())
        lockNotAcquired(__LINE__, "SharedUUID");
    return QString();
}

QString SessionHostFacts::hostName() const
{
    const std::shared_ptr<rdpSettings> s = settings();
    return s ? s->ServerHostname : QString();
}

QString SessionHostFacts::GetFerrowConnectAddress() const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s)
        return QString();
    // Only the value 2 selects the gateway. GetFerrowConnectPort() makes the same test; change
    // both together, or the gateway's address would be paired with the host's port.
    return s->GatewayUsageMethod == 2 ? s->GatewayHostname : s->ServerHostname;
}

int SessionHostFacts::GetFerrowConnectPort() const
{
    const std::shared_ptr<rdpSettings> s = settings();
    if (!s) {
        lockNotAcquired(__LINE__, "GetFerrowConnectPort");
        return -1;
    }
    return s->GatewayUsageMethod == 2 ? int(s->GatewayPort) : int(s->ServerPort);
}

QString SessionHostFacts::GetDataFolder(const QString& name)
{
    if (m_homeFolder.isEmpty())
        m_homeFolder = QDir::homePath();
    const QString sub = QStringLiteral("Corvan/.") + name;
    QDir home(m_homeFolder);
    if (home.exists(sub) || home.mkpath(sub))
        return QDir(home.absoluteFilePath(sub)).absolutePath();
    return QString();
}

QString SessionHostFacts::GetFerrowFolder()
{
    // An empty result is not remembered as made, so a failed creation is tried again on the next
    // call.
    if (m_ferrowFolder.isEmpty())
        m_ferrowFolder = GetDataFolder(QStringLiteral("Ferrow"));
    return m_ferrowFolder;
}
