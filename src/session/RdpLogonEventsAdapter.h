#pragma once

// The session as the connection's channels tell it about the host (the
// core's contract IRdpLogonEvents). It lives inside its RdpSession and is
// handed out as a pointer that shares the session's life.

#include "rdp/core/ChannelContract.h"

#include <memory>

class RdpSession;

namespace sessionadapters {

class RdpLogonEventsAdapter final : public IRdpLogonEvents {
public:
    explicit RdpLogonEventsAdapter(RdpSession& session) : m_session(session) {}
    void mark_logged_in() override;

private:
    RdpSession& m_session;
};

} // namespace sessionadapters
