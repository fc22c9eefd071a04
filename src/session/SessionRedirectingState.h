#pragma once

#include "session/SessionState.h"

class SessionRedirectingState : public SessionState {
public:
    explicit SessionRedirectingState(SessionStateMachine* machine);
    bool isReconnecting() const override { return true; }

protected:
    void onEntryImpl(const ControlledEvent* event) override;
    // A new connection that ends before its sequence completed, with no
    // reason of its own, is a failed connect, as in Connecting.
    void onExitImpl(const ControlledEvent* event) override;
    void SocketFailureImpl() override;
};
