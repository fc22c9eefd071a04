/*
 * Passes through on entry: it prepares the retry state, then reports success unless that
 * preparation already left this state.
 */
#pragma once

#include "session/SessionState.h"

class SessionReconnectStartingState : public SessionState {
public:
    explicit SessionReconnectStartingState(SessionStateMachine* machine);
    bool isReconnecting() const override { return true; }

protected:
    void onEntryImpl(const ControlledEvent* event) override;
};
