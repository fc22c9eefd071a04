#pragma once

// The browser session as the RDP core sees it (the core's contract
// IBrowserSession). It lives inside its RdpSession and is handed out as a
// pointer that shares the session's life.

#include "rdp/core/IBrowserSession.h"

#include <memory>

class PortavoSession;

namespace sessionadapters {

class BrowserSessionAdapter final : public IBrowserSession {
public:
    explicit BrowserSessionAdapter(std::weak_ptr<PortavoSession> session) : m_session(std::move(session)) {}
    int ClientType() const override;
    int NativeRdpProtocol() const override;
    void NativeRdp(const QByteArray& pdu) override;
    void NativeRdpOrders(const QByteArray& orders) override;
    void ServerDataBlocks(const QByteArray& blocks) override;
    void AutoReconnectCookie(const QByteArray& cookie) override;
    void ControlError(const QString& text) override;

private:
    std::weak_ptr<PortavoSession> m_session;
};

} // namespace sessionadapters
