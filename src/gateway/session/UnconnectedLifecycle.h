#pragma once

#include "gateway/session/ISessionLifecycle.h"
#include "gateway/session/UnconnectedRdpSide.h"

#include <memory>

// The life cycle of a server without the session lifecycle wired in: a
// configure is not taken, a cancel is only recorded, and its RDP side is
// an unconnected one.
class UnconnectedLifecycle final : public ISessionLifecycle {
public:
    void Cancel(SessionMessageType, const QString&, int) override {}
    void SetStateMessage(SessionMessageType, const QString&, int) override {}
    void ClearStateMessage() override {}
    bool Configure(const QByteArray&) override { return false; }
    void Resize() override {}
    RdpSide rdpSide() const override { return m_rdp.side(); }
    bool isCancelled() const override { return false; }

private:
    UnconnectedRdpSide m_rdp;
};
