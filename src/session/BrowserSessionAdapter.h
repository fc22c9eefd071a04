#pragma once

// The browser session as the RDP core sees it (the core's contract
// IBrowserSession), over the browser session's families: what the client
// is, and the protocol and control families of its RdpApi. It lives inside
// its RdpSession and is handed out as a pointer that shares the session's
// life.

#include "rdp/core/IBrowserSession.h"

#include <memory>

class IBrowserClient;
class RdpApiControl;
class RdpApiProtocol;

namespace sessionadapters {

class BrowserSessionAdapter final : public IBrowserSession {
public:
    // References to the session's own members, valid as long as the session.
    struct View {
        const std::weak_ptr<IBrowserClient>& client;
        const std::weak_ptr<RdpApiProtocol>& protocol;
        const std::weak_ptr<RdpApiControl>& control;
    };

    explicit BrowserSessionAdapter(const View& view) : m_view(view) {}
    int ClientType() const override;
    int NativeRdpProtocol() const override;
    void NativeRdp(const QByteArray& pdu) override;
    void NativeRdpOrders(const QByteArray& orders) override;
    void ServerDataBlocks(const QByteArray& blocks) override;
    void AutoReconnectCookie(const QByteArray& cookie) override;
    void ControlError(const QString& text) override;

private:
    View m_view;
};

} // namespace sessionadapters
