#pragma once

// The browser's heartbeat as one RDP session watches it: when the browser
// last sent one, and when the last check looked at it. A browser that goes
// silent for longer than the connection's settings allow is taken for a
// lost connection; the session's current state hears of it. It is the
// browser side's heartbeat (IBrowserHeartbeat).

#include "gateway/session/IBrowserHeartbeat.h"

#include <QtGlobal>

#include <memory>

class IBrowserLink;
class SessionStateMachine;
class rdpContext;

class SessionHeartbeat final : public IBrowserHeartbeat {
public:
    // What the heartbeat reads of its RDP session: the browser session's
    // link (whose clock times a heartbeat), the current context (whose
    // settings say how long a silence may last) and the state machine (whose
    // current state hears of a lost browser). References to the session's
    // own members, valid as long as the session.
    struct View {
        const std::weak_ptr<IBrowserLink>& browser;
        const std::shared_ptr<rdpContext>& context;
        SessionStateMachine* machine;
    };

    explicit SessionHeartbeat(const View& view) : m_view(view) {}
    SessionHeartbeat(const SessionHeartbeat&) = delete;
    SessionHeartbeat& operator=(const SessionHeartbeat&) = delete;

    // The browser sent a heartbeat: its time is the browser session's
    // elapsed milliseconds.
    void HeartbeatReceived() override;
    // The same with the browser session's time given. The browser is heard
    // from again: a silence that made the session reconnect is over.
    void HeartbeatReceivedAt(unsigned long long now)
    {
        m_lastHeartbeatTime = now;
        m_silenceSinceMs = -1;
    }
    // A browser that went silent for longer than the setup allows is taken
    // for a lost connection: the current state hears of it
    // (SessionState::HeartbeatLost). At most one check a second looks at
    // the heartbeat.
    void HeartbeatCheck(unsigned long long now) override;
    unsigned long long lastHeartbeatTime() const { return m_lastHeartbeatTime; }

    // A silence of the browser lasts until its next heartbeat. The first
    // time it is taken for a lost connection the session reconnects once,
    // and the reconnect's window is counted from then (the session's
    // monotonic clock): a reconnect that reaches the host does not bring a
    // silent browser back, so the silence neither starts another reconnect
    // nor a new window (a host that accepts every connection would
    // otherwise be logged on to once a second for as long as the browser
    // session lasts).
    bool silenceRunning() const { return m_silenceSinceMs >= 0; }
    qint64 silenceSinceMs() const { return m_silenceSinceMs; }
    void silenceBegan(qint64 nowMs) { m_silenceSinceMs = nowMs; }

private:
    View m_view;
    unsigned long long m_lastHeartbeatTime = 0;
    unsigned long long m_heartbeatGateTime = 0;
    qint64 m_silenceSinceMs = -1;
};
