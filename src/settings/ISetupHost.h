#pragma once

// What the setup code needs of the layers above it (session lifecycle and
// the service): the machine identity the stored-password key is built from,
// the generic-configuration switch and whether the customer setup variant is
// active. The server installs the real one at start; until then, and in
// tests, a default with empty identities answers.

#include <QString>

#include <memory>

class ISetupHost {
public:
    virtual ~ISetupHost() = default;
    // The fixed local user name of the server.
    virtual QString sysUser() const = 0;
    // The client's device id, and the older one made from the first
    // adapter's MAC address.
    virtual QString deviceId() const = 0;
    virtual QString oldDeviceId() const = 0;
    // Always false in the server.
    virtual bool isMobile() const { return false; }
    // The service's generic-configuration switch.
    virtual bool isGenericConfiguration() const = 0;
    // The active flag of the customer URL-scheme setup.
    virtual bool customerSetupActive() const = 0;
};

// Installs the host for the process; null restores the default.
void installSetupHost(std::shared_ptr<const ISetupHost> host);
// Never null.
std::shared_ptr<const ISetupHost> setupHost();
