#pragma once

// The RDP data pump of one browser session: the RDP stack of a session has
// no thread of its own, so arrived host data and the connection's 20 ms
// tick both drive it from here, on the connection thread, and send the
// frames it finishes. The pump keeps what decides its passes beyond the
// session's other parts: the times of the user's last input, which choose
// the frame age limit, and the browser's touches held down, which the pass
// refreshes.

#include <QtGlobal>

class PortavoSession;

class DataPump {
public:
    explicit DataPump(PortavoSession& session) : m_session(session) {}
    DataPump(const DataPump&) = delete;
    DataPump& operator=(const DataPump&) = delete;

    // One pass, then the socket is told whether another one is pending.
    void OnRdpData(bool fromSocket, int available);
    bool passPending();
    void scheduleNextPass();

    // Times of the user's last input on the session clock.
    void setLastMouseInputTime(qint64 time) { m_lastMouseInputTime = time; }
    void setLastKeyboardInputTime(qint64 time) { m_lastKeyboardInputTime = time; }
    qint64 lastMouseInputTime() const { return m_lastMouseInputTime; }
    qint64 lastKeyboardInputTime() const { return m_lastKeyboardInputTime; }

    // A browser touch began (down) or ended.
    void noteTouch(short id, bool down);

    // The age limit of a frame in ms: short while the user types or moves
    // the mouse, longer once both have been idle for a while.
    static int frameAgeLimit(qint64 now, qint64 lastKeyboardInput, qint64 lastMouseInput);

private:
    void runPass(bool fromSocket, int available);

    PortavoSession& m_session;
    qint64 m_lastMouseInputTime = 0;
    qint64 m_lastKeyboardInputTime = 0;
    // The browser's touches held down, by id; the touch channel keeps no
    // more contacts than this.
    static constexpr int kMaxTouchesHeld = 10;
    short m_touchesHeld[kMaxTouchesHeld] = {};
    int m_touchCount = 0;
};
