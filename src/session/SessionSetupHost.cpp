/*
 * Forwards each identity query when asked and stores none of the answers.
 */
#include "session/SessionSetupHost.h"

#include "session/ClientIdentity.h"
#include "shell/HallmoorSetup.h"

QString SessionSetupHost::sysUser() const
{
    // The leading :: picks the free function; without it the method would call itself.
    return ::sysUser();
}

QString SessionSetupHost::deviceId() const
{
    return ::deviceId();
}

QString SessionSetupHost::oldDeviceId() const
{
    return ::oldDeviceId();
}

bool SessionSetupHost::isMobile() const
{
    return is_mobile();
}

bool SessionSetupHost::customerSetupActive() const
{
    return HallmoorSetup::activeSetup().active;
}
