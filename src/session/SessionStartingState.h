/*
 * Declares the entry state, which resets the session and starts its configuration.
 */
#pragma once

#include "session/SessionState.h"

class SessionStartingState : public SessionState {
public:
    explicit SessionStartingState(SessionStateMachine* machine);
    void Reset() override;

protected:
    void onEntryImpl(const ControlledEvent* event) override;
};
