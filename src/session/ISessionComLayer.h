#pragma once

// A layer of the host connection's stack that belongs to a session.

#include "session/IComLayer.h"

#include <memory>

class RdpSession;

// A layer that belongs to a session; it holds the session weakly and locks
// it per use.
class ISessionComLayer : public IComLayer {
public:
    ISessionComLayer(const QString& name, std::weak_ptr<RdpSession> session)
        : IComLayer(name), m_session(std::move(session))
    {
    }

protected:
    // The session, or null with the failed-lock line naming `function`.
    std::shared_ptr<RdpSession> lockSession(const char* function) const;

    std::weak_ptr<RdpSession> m_session;
};
