/*
 * Turns a layer's weak session reference into a strong one, logging failure.
 */
#include "session/ISessionComLayer.h"

#include <QDebug>

namespace {

void lockNotAcquired(const char* source, int line, const char* function)
{
    qDebug().noquote() << "lock not acquired: " << source << line << function;
}

} // namespace

// Callers must check for null; a held result keeps the session alive.
std::shared_ptr<RdpSession> ISessionComLayer::lockSession(const char* function) const
{
    std::shared_ptr<RdpSession> session = m_session.lock();
    if (!session)
        lockNotAcquired("ComLayers", __LINE__, function);
    return session;
}
