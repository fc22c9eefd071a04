#pragma once

#include "session/SessionState.h"

#include <QTimer>

class SessionConnectedState : public SessionState {
public:
    explicit SessionConnectedState(SessionStateMachine* machine);
    // A silent browser is taken for a lost connection: reconnect.
    void HeartbeatLost() override;

protected:
    // Each stay in Connected is one active session of the status page.
    void onEntryImpl(const ControlledEvent* event) override;
    // Leaving for a new connection (reconnect, redirect, resize) also takes
    // back the browser's connected report: its input waits for the next
    // connection to complete.
    void onExitImpl(const ControlledEvent* event) override;
    // The host dropped the running connection: reconnect, unless the user
    // or the host ended the session or reconnection is switched off.
    void SocketDisconnectedImpl() override;
    // No timer runs on this state; one that did would end the session.
    void timerEvent(QTimerEvent* event) override;
};
