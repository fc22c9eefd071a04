#pragma once

#include "session/SessionState.h"

class SessionConnectingState : public SessionState {
public:
    explicit SessionConnectingState(SessionStateMachine* machine);
    void Reset() override;

protected:
    void onEntryImpl(const ControlledEvent* event) override;
    void onExitImpl(const ControlledEvent* event) override;
    // The next of the further gateways, else a failed connect.
    void SocketFailureImpl() override;
    // A failed connect whose details name the step and how the host left.
    void SocketDisconnectedImpl() override;
};
