#include "session/SessionOwnerSupport.h"

#include "gateway/session/PortavoSession.h"
#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"

#include <QDebug>

namespace sessionowners {

void lockNotAcquired(int line, const char* function)
{
    qDebug().noquote() << "lock not acquired: " << "qwin" << line << function;
}

std::shared_ptr<rdpSettings> settingsOf(const std::shared_ptr<rdpContext>& context)
{
    return context && context->rdp() ? context->rdp()->settings() : nullptr;
}

std::shared_ptr<RdpApi> browserApi(const std::weak_ptr<PortavoSession>& weak)
{
    const std::shared_ptr<PortavoSession> browser = weak.lock();
    return browser ? browser->rdpApi() : nullptr;
}

} // namespace sessionowners
