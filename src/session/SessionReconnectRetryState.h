#pragma once

#include "session/SessionState.h"

#include <QTimer>

// Tries the same host again, one attempt per entry, for five minutes from
// the drop (or from when a silent browser was taken for a lost connection). A failed attempt re-enters the state; the next attempt starts
// after the failure's delay, on a single-shot timer that leaving the state
// stops.
class SessionReconnectRetryState : public SessionState {
    Q_OBJECT
public:
    // How long the host has to come back, from the drop; also how long a
    // silent browser is waited for.
    static constexpr qint64 kReconnectWindowMs = 300000;
    // The pause after a failed attempt.
    static constexpr int kRetryDelayMs = 2000;

    explicit SessionReconnectRetryState(SessionStateMachine* machine);
    bool isReconnecting() const override { return true; }
    // Starts the window and gives the session a new RDP context.
    void PreEntry() override;
    int attempts() const { return m_attempts; }
    const QTimer& retryTimer() const { return m_retryTimer; }
    // When the pause before the next attempt ends, on the session's clock.
    qint64 retryDueMs() const { return m_retryDueMs; }
    // The attempts are what finds out whether the host is back; a silent
    // browser neither restarts nor shortens their pause, and the window
    // ends them.
    void HeartbeatLost() override;

public slots:
    // The failure's delay has passed: the next attempt, or the end.
    void RetryDue();

protected:
    void onEntryImpl(const ControlledEvent* event) override;
    void onExitImpl(const ControlledEvent* event) override;
    void SocketFailureImpl() override;
    void SocketDisconnectedImpl() override;

private:
    qint64 m_startMs = -1;
    qint64 m_retryDueMs = 0;
    int m_attempts = 0;
    QTimer m_retryTimer;
};
