#pragma once

// The states of a session's state machine. Each is a QObject whose object
// name is the state's name; its slots are what the host socket's signals
// and the states' own timers reach. Events are raised by direct calls; the
// event slots only forward to the machine.

#include "shell/SessionEnd.h"

#include <QObject>
#include <QString>
#include <QTimer>

class RdpSession;
class SessionStateMachine;
struct ControlledEvent;

class SessionState : public QObject {
    Q_OBJECT
public:
    // The socket timer of a connection attempt; its expiry has no effect.
    static constexpr int kSocketTimerMs = 300000;

    SessionState(SessionStateMachine* machine, const QString& name);
    ~SessionState() override;
    SessionState(const SessionState&) = delete;
    SessionState& operator=(const SessionState&) = delete;

    // Logs the entry, makes this state current, then runs its entry work.
    // event is null when Configure enters the state.
    void onEntry(const ControlledEvent* event);
    // Logs the exit, then runs its exit work.
    void onExit(const ControlledEvent* event);

    virtual void Reset() {}
    // Work a state asks of the state it is about to enter.
    virtual void PreEntry() {}
    virtual bool isReconnecting() const { return false; }
    virtual bool isCancelled() const { return false; }
    // The browser went silent for longer than its heartbeat settings allow.
    // A state with a failure transition fails with eHeartbeat stored;
    // Connected reconnects as on a drop, ReconnectRetry keeps its schedule.
    virtual void HeartbeatLost();
    SessionStateMachine* Machine() const { return m_machine; }
    RdpSession& session() const;

    // ---- the host socket's signals (Qt's string form, "2connected()")
    // Disconnects that signal of the host socket from every receiver.
    void unuseSocketSignal(const char* signal);
    // Connects the host socket's signal to this state's slot, once.
    void useSocketSignal(const char* signal, const char* slot);
    // Stops the socket timer and unwires connected, error and disconnected.
    void unuseSocketConnectedSignal();
    // Wires connected to connectedSlot, error and disconnected to
    // failureSlot, and starts the socket timer.
    void useSocketConnectedSignal(const char* connectedSlot, const char* failureSlot);

    void SocketTimerStart();
    void SocketTimerStop();
    bool SocketTimerStarted() const { return m_socketTimerStarted; }
    const QTimer& socketTimer() const { return m_socketTimer; }

    // ---- connection operations every state uses
    // Starts a connection attempt to the host.
    void ConnectToHost();
    // The bookkeeping of a successful connect.
    void NotifySocketConnected();
    // Gives the session a new RDP context for the next connection.
    void RenewSession(bool keepHostPort);
    void GotoGrayScale() {}

public slots:
    void Success();
    void Failure(int delayMs);
    void Failure();
    void Cancel(SessionMessageType msgType, QString strData, int intData);
    void Cancel(SessionMessageType msgType, QString strData);
    void Cancel(SessionMessageType msgType);
    void Cancel();
    // The host connection is up.
    void SocketConnected();
    // The connection attempt failed (error, or disconnected before it was up).
    void SocketFailure();
    // The connected host connection dropped.
    void SocketDisconnected();
    // Drops what is left of the previous connection.
    void SocketClear();
    // The attempt took too long: a socket failure.
    void SocketTimerExpired();

protected:
    virtual void onEntryImpl(const ControlledEvent*) {}
    virtual void onExitImpl(const ControlledEvent*) {}
    virtual void SocketFailureImpl();
    virtual void SocketDisconnectedImpl();

private:
    // True when the RDP core is working on a PDU: the slot is then run once
    // that turn is over (still in this state), not from inside it.
    bool deferWhileCoreRuns(void (SessionState::*slot)());

    SessionStateMachine* m_machine;
    QTimer m_socketTimer;
    bool m_socketTimerStarted = false;
};

class SessionStartingState : public SessionState {
public:
    explicit SessionStartingState(SessionStateMachine* machine);
    void Reset() override;

protected:
    void onEntryImpl(const ControlledEvent* event) override;
};

class SessionConnectingState : public SessionState {
public:
    explicit SessionConnectingState(SessionStateMachine* machine);
    void Reset() override;

protected:
    void onEntryImpl(const ControlledEvent* event) override;
    void onExitImpl(const ControlledEvent* event) override;
    // The next of the further gateways, else a failed connect.
    void SocketFailureImpl() override;
};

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

class SessionReconnectStartingState : public SessionState {
public:
    explicit SessionReconnectStartingState(SessionStateMachine* machine);
    bool isReconnecting() const override { return true; }

protected:
    void onEntryImpl(const ControlledEvent* event) override;
};

// Tries the same host again, one attempt per entry, for five minutes from
// the drop. A failed attempt re-enters the state; the next attempt starts
// after the failure's delay, on a single-shot timer that leaving the state
// stops.
class SessionReconnectRetryState : public SessionState {
    Q_OBJECT
public:
    // How long the host has to come back, from the drop.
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

class SessionCancelledState : public SessionState {
public:
    explicit SessionCancelledState(SessionStateMachine* machine);
    bool isCancelled() const override { return true; }
    // Cancelled stays cancelled: it never restarts the session itself.
    bool ShouldShowGui() const { return false; }

protected:
    void onEntryImpl(const ControlledEvent* event) override;
};
