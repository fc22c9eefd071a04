/*
 * Prints a debug line for a failed lock and reaches a context's settings through its core, testing
 * each pointer on the way.
 */
#include "session/SessionOwnerSupport.h"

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

} // namespace sessionowners
