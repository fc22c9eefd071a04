/*
 * Declares the adapter through which the RDP core works on one RdpSession, seeing only its own
 * contract. Calls pass straight through to the session, and the pointers handed back refer to data
 * the session keeps.
 */
#pragma once

// The session as the RDP core sees it (the core's contract IRdpSession). It
// lives inside its RdpSession and is handed out as a pointer that shares the
// session's life.

#include "rdp/core/IRdpSession.h"

#include <memory>

// A forward declaration is enough, since the header uses the session only by reference.
class RdpSession;

namespace sessionadapters {

class RdpSessionAdapter final : public IRdpSession {
public:
    // Only binds the reference and calls nothing on the session, which may itself still be under
    // construction.
    explicit RdpSessionAdapter(RdpSession& session) : m_session(session) {}

    StateJumper& stateJumper() override;
    ISessionCanceller& canceller() override;
    bool closedByRdpProtocol() const override;
    void rdp_error(const QString& text) override;
    void Redirect() override;
    bool stateChangePending() const override;
    bool reconnectAllowed() const override;

    void setRdpContext(std::shared_ptr<rdpContext> context) override;
    // This pointer and the two below it point into the session's record; the caller owns none of
    // them.
    rdpState* displayState() override;
    rdpRedirection* redirection() override;
    rdpArcCookie* autoReconnectCookie() override;
    void reset_R_R() override;
    int seamlessType() const override;
    void setSeamlessType(int type) override;
    void setServerLacksExtendedClientData(bool lacks) override;
    QString CorvanFerrowClient() const override;
    QString SharedUUID() const override;
    QString GetFerrowFolder() override;
    // Both codes are dropped on purpose of the empty body: a logon error reported here changes
    // nothing in the session.
    void LogonErrorInfo(uint32_t, uint32_t) override {}

    IHostLink* hostLink() override;
    QString tcp_get_address() override;
    std::shared_ptr<IBrowserSession> browserSession() override;

    void sendServerSettings() override;
    void setTitle() override;
    bool can_resize_local_screen() override;

    int rdpc_client_start(std::shared_ptr<rdpContext> context) override;
    void PreConnect(rdpContext& context) override;
    void mark_connected() override;
    void PostConnectInternalChannels(rdpContext& context) override;
    void OnDisconnect(rdpContext& context) override;
    void ReleaseResources(rdpContext& context) override;

private:
    // A plain reference, because the session contains the adapter; an owning pointer would be a
    // cycle.
    RdpSession& m_session;
};

} // namespace sessionadapters
