#pragma once

#include "shell/SessionEnd.h"

#include "gateway/session/RdpSide.h"

#include <QByteArray>

#include <memory>

// The connection life cycle of one browser session: the session's state
// machine as the browser session drives it. It is also where every layer's
// end reasons go (ISessionCanceller).
class ISessionLifecycle : public ISessionCanceller {
public:
    // Takes the browser's setup; false when it is not taken.
    virtual bool Configure(const QByteArray& setup) = 0;
    virtual void Resize() = 0;
    // The RDP side of the session, its families; expired once it is gone.
    virtual RdpSide rdpSide() const = 0;
    // A reason other than none is recorded: the session is being ended.
    virtual bool isCancelled() const = 0;
};
