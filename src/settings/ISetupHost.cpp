/*
 * Holds the one process-wide setup host behind a mutex, starting with a default whose identities
 * are empty and whose switches are off.
 */
#include "settings/ISetupHost.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

class DefaultSetupHost final : public ISetupHost {
public:
    QString sysUser() const override { return QString(); }
    QString deviceId() const override { return QString(); }
    QString oldDeviceId() const override { return QString(); }
    bool isGenericConfiguration() const override { return false; }
    bool customerSetupActive() const override { return false; }
};

QMutex s_mutex;

std::shared_ptr<const ISetupHost>& current()
{
    // Built on the first call; callers hold s_mutex before they read or replace it.
    static std::shared_ptr<const ISetupHost> host = std::make_shared<DefaultSetupHost>();
    return host;
}

} // namespace

void installSetupHost(std::shared_ptr<const ISetupHost> host)
{
    QMutexLocker lock(&s_mutex);
    current() = host ? std::move(host) : std::make_shared<DefaultSetupHost>();
}

// The caller's copy keeps its host alive even when another is installed meanwhile.
std::shared_ptr<const ISetupHost> setupHost()
{
    QMutexLocker lock(&s_mutex);
    return current();
}
