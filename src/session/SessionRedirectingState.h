#pragma once

#include "session/SessionState.h"

class SessionRedirectingState : public SessionState {
public:
    // Redirects followed one after the other without the session reaching
    // Connected in between: a broker sends a session to its host, at most
    // through a second broker; two hosts that send the session to each
    // other would be dialled for ever.
    static constexpr int kMaxRedirectsInARow = 5;

    explicit SessionRedirectingState(SessionStateMachine* machine);
    bool isReconnecting() const override { return true; }
    void Reset() override { m_redirectsInARow = 0; }
    int redirectsInARow() const { return m_redirectsInARow; }

protected:
    void onEntryImpl(const ControlledEvent* event) override;
    // A new connection that ends before its sequence completed, with no
    // reason of its own, is a failed connect, as in Connecting.
    void onExitImpl(const ControlledEvent* event) override;
    void SocketFailureImpl() override;

private:
    int m_redirectsInARow = 0;
};
