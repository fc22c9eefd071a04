#pragma once

// The browser's heartbeat as one RDP session watches it: when the browser
// last sent one, and when the last check looked at it. A browser that goes
// silent for longer than the connection's settings allow is taken for a
// lost connection; the session's current state hears of it.

class RdpSession;

class SessionHeartbeat {
public:
    explicit SessionHeartbeat(RdpSession& session) : m_session(session) {}
    SessionHeartbeat(const SessionHeartbeat&) = delete;
    SessionHeartbeat& operator=(const SessionHeartbeat&) = delete;

    // The browser sent a heartbeat: its time is the browser session's
    // elapsed milliseconds.
    void HeartbeatReceived();
    // The same with the browser session's time given.
    void HeartbeatReceivedAt(unsigned long long now) { m_lastHeartbeatTime = now; }
    // A browser that went silent for longer than the setup allows is taken
    // for a lost connection: the current state hears of it
    // (SessionState::HeartbeatLost). At most one check a second looks at
    // the heartbeat.
    void HeartbeatCheck(unsigned long long now);
    unsigned long long lastHeartbeatTime() const { return m_lastHeartbeatTime; }

private:
    RdpSession& m_session;
    unsigned long long m_lastHeartbeatTime = 0;
    unsigned long long m_heartbeatGateTime = 0;
};
