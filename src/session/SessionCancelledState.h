#pragma once

#include "session/SessionState.h"

class SessionCancelledState : public SessionState {
public:
    explicit SessionCancelledState(SessionStateMachine* machine);
    bool isCancelled() const override { return true; }
    // Cancelled stays cancelled: it never restarts the session itself.
    bool ShouldShowGui() const { return false; }

protected:
    void onEntryImpl(const ControlledEvent* event) override;
};
