#pragma once

// The machine identity the stored-password key is built from, as the
// session lifecycle knows it (session/ClientIdentity.h), for the setup code
// of the connection settings. src/server installs one at start
// (installSetupHost).

#include "settings/ISetupHost.h"

class SessionSetupHost final : public ISetupHost {
public:
    // The service's generic-configuration switch, fixed for the process.
    explicit SessionSetupHost(bool genericConfiguration = false) : m_generic(genericConfiguration) {}

    QString sysUser() const override;
    QString deviceId() const override;
    QString oldDeviceId() const override;
    bool isMobile() const override;
    bool isGenericConfiguration() const override { return m_generic; }
    // The active flag of the customer URL-scheme setup.
    bool customerSetupActive() const override;

private:
    bool m_generic;
};
