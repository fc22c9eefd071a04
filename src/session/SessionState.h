#pragma once

// The states of a session's state machine. Each is a QObject whose object
// name is the state's name; its slots are what the host socket's signals
// and the states' own timers reach. Events are raised by direct calls; the
// event slots only forward to the machine.

#include "shell/SessionEnd.h"

#include <QObject>
#include <QString>
#include <QTimer>

class SessionStateMachine;
struct SessionStateView;
struct ControlledEvent;

class SessionState : public QObject {
    Q_OBJECT
public:
    // The socket timer of a connection attempt; its expiry has no effect.
    static constexpr int kSocketTimerMs = 300000;
    // The host socket's signals and the states' slots, in Qt's string form.
    static constexpr const char kConnectedSignal[] = "2connected()";
    static constexpr const char kErrorSignal[] = "2error(QAbstractSocket::SocketError)";
    static constexpr const char kDisconnectedSignal[] = "2disconnected()";
    static constexpr const char kSocketDisconnectedSlot[] = "1SocketDisconnected()";
    static constexpr const char kSocketConnectedSlot[] = "1SocketConnected()";
    static constexpr const char kSocketFailureSlot[] = "1SocketFailure()";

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
    // What the state drives: the machine's session's owners.
    const SessionStateView& view() const;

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
    // Where and how the host left in the middle of the connection sequence,
    // in the user's words: "The host closed the connection at the <step>
    // (<the socket's error>).", with the bytes of a PDU it began.
    QString hostLeftDetails() const;

private:
    // True when the RDP core is working on a PDU: the slot is then run once
    // that turn is over (still in this state), not from inside it.
    bool deferWhileCoreRuns(void (SessionState::*slot)());

    SessionStateMachine* m_machine;
    QTimer m_socketTimer;
    bool m_socketTimerStarted = false;
};
