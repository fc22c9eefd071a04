#pragma once

// The RDP data pump of one browser session: the RDP stack of a session has
// no thread of its own; the host connection's driver runs it over arrived
// host data, and the connection's 20 ms tick runs a pass of its own (host
// bytes that wait are handed to the driver), on the connection thread. The
// pump's passes wrap each parse (IHostPduPass) and send the frames it
// finishes. The pump keeps what decides its passes beyond the session's
// other parts: the times of the user's last input, which choose the frame
// age limit, and the browser's touches held down, which the pass refreshes.

#include "gateway/session/IHostPduPass.h"

#include <QtGlobal>

#include <memory>

class IDebugSwitches;
class ISessionParts;
class PortavoSession;

class DataPump final : public IHostPduPass {
public:
    explicit DataPump(PortavoSession& session) : m_session(session) {}
    DataPump(const DataPump&) = delete;
    DataPump& operator=(const DataPump&) = delete;

    // One pass (the tick's, or one of a test): host bytes that wait are
    // parsed in it by the host connection's driver; then the socket is told
    // whether another one is pending.
    void OnRdpData(bool fromSocket, int available);
    bool passPending();
    void scheduleNextPass();

    // The pass around the driver's parse.
    bool hostPdusAhead(bool fromHost, int available) override;
    void hostPdusParsed(int consumed) override;
    bool hostPdusFailed(std::exception_ptr failure) override;
    void hostPdusParsedOutsidePass() override { scheduleNextPass(); }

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
    // The pass's work after the parse (or without one): the frames, the
    // send, the statistics.
    void finishPass();
    // A pass's work before the parse; true when the parse is to follow.
    bool beginPass(bool fromSocket, int available);

    // What a pass keeps from its work before the parse to its work after.
    struct Pass {
        std::shared_ptr<ISessionParts> rdp;
        IDebugSwitches* flags = nullptr;
        qint64 now = 0;
        int maxAge = 0;
        int available = 0;
    };
    Pass m_pass;

    PortavoSession& m_session;
    qint64 m_lastMouseInputTime = 0;
    qint64 m_lastKeyboardInputTime = 0;
    // The browser's touches held down, by id; the touch channel keeps no
    // more contacts than this.
    static constexpr int kMaxTouchesHeld = 10;
    short m_touchesHeld[kMaxTouchesHeld] = {};
    int m_touchCount = 0;
};
