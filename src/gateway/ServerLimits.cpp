#include "gateway/ServerLimits.h"

#include "shell/ServerConfiguration.h"

#include <QFile>

#include <sys/socket.h>

namespace {

constexpr quint32 kDefaultMaxConnections = 1000;
// Four times the largest browser message (64 MiB) plus a full item pool of
// one session (256 MiB) fits, on a server that runs many sessions.
constexpr quint32 kDefaultProcessBudgetMiB = 1024;
constexpr quint32 kDefaultUnconfiguredBudgetKiB = 1024;

int positiveSetting(const char* key, quint32 defaultValue)
{
    int value = 0;
    ServerConfiguration::GetValue(QStringLiteral("Server"), QLatin1String(key), value, defaultValue);
    return value > 0 ? value : int(defaultValue);
}

} // namespace

namespace ServerLimits {

int systemMaxBacklog()
{
    QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
    if (file.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int value = file.readAll().trimmed().toInt(&ok);
        if (ok && value > 0)
            return value;
    }
    return SOMAXCONN;
}

int listenBacklog()
{
    return positiveSetting("ListenBacklog", quint32(systemMaxBacklog()));
}

int maxConnections()
{
    return positiveSetting("MaxConnections", kDefaultMaxConnections);
}

qint64 processBudgetBytes()
{
    return qint64(positiveSetting("BrowserMemoryBudgetMiB", kDefaultProcessBudgetMiB)) * 1024 * 1024;
}

qint64 unconfiguredBudgetBytes()
{
    return qint64(positiveSetting("UnconfiguredConnectionBudgetKiB", kDefaultUnconfiguredBudgetKiB)) * 1024;
}

} // namespace ServerLimits
