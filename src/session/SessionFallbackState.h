#pragma once

#include "session/SessionState.h"

// Retries a failed connection without the accelerated client mode.
class SessionFallbackState : public SessionState {
public:
    explicit SessionFallbackState(SessionStateMachine* machine);
    bool isReconnecting() const override { return true; }

protected:
    void onEntryImpl(const ControlledEvent* event) override;
    void onExitImpl(const ControlledEvent* event) override;
    void SocketFailureImpl() override;
};
