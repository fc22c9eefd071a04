#pragma once

// The state machine as the session's parts report to it (their contract
// ISessionCanceller). It lives inside its RdpSession and is handed out as a
// pointer that shares the session's life.

#include "shell/SessionEnd.h"

#include <memory>

class RdpSession;

namespace sessionadapters {

class SessionCancellerAdapter final : public ISessionCanceller {
public:
    explicit SessionCancellerAdapter(RdpSession& session) : m_session(session) {}
    void Cancel(SessionMessageType type, const QString& details, int code) override;
    void SetStateMessage(SessionMessageType type, const QString& details, int code) override;
    void ClearStateMessage() override;

private:
    RdpSession& m_session;
};

} // namespace sessionadapters
