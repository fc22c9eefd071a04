#include "session/SessionState.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/SocketWrapper.h"
#include "session/SessionBrowserReports.h"
#include "session/SessionConnectionRecord.h"
#include "session/SessionHostConnection.h"
#include "session/SessionStateView.h"
#include "session/SessionStateMachine.h"
#include "gateway/websocket/PortavoStatus.h"
#include "settings/ClientOptionEffects.h"
#include "settings/RdpConfiguration.h"
#include "rdp/settings/Settings.h"
#include "shell/Log.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

#include <exception>

SessionState::SessionState(SessionStateMachine* machine, const QString& name)
    : m_machine(machine), m_socketTimer(this)
{
    setObjectName(name);
}

SessionState::~SessionState()
{
    SocketTimerStop();
}

const SessionStateView& SessionState::view() const
{
    return m_machine->stateView();
}

void SessionState::onEntry(const ControlledEvent* event)
{
    const QString text = QStringLiteral("Session state entry: ") + objectName();
    qDebug().noquote() << text;
    m_machine->SetCurrentState(this);
    onEntryImpl(event);
}

void SessionState::onExit(const ControlledEvent* event)
{
    qDebug().noquote() << QStringLiteral("Session state exit: ") + objectName();
    // An attempt's timer ends with the state that made the attempt.
    SocketTimerStop();
    onExitImpl(event);
}

// ---- socket signals and the socket timer

void SessionState::unuseSocketSignal(const char* signal)
{
    if (QObject* socket = view().hostConnection.hostSocket())
        QObject::disconnect(socket, signal, nullptr, nullptr);
}

void SessionState::useSocketSignal(const char* signal, const char* slot)
{
    unuseSocketSignal(signal);
    if (QObject* socket = view().hostConnection.hostSocket())
        QObject::connect(socket, signal, this, slot);
}

void SessionState::unuseSocketConnectedSignal()
{
    SocketTimerStop();
    unuseSocketSignal(kConnectedSignal);
    unuseSocketSignal(kErrorSignal);
    unuseSocketSignal(kDisconnectedSignal);
}

void SessionState::useSocketConnectedSignal(const char* connectedSlot, const char* failureSlot)
{
    unuseSocketConnectedSignal();
    useSocketSignal(kConnectedSignal, connectedSlot);
    useSocketSignal(kErrorSignal, failureSlot);
    useSocketSignal(kDisconnectedSignal, failureSlot);
    SocketTimerStart();
}

void SessionState::SocketTimerStart()
{
    m_socketTimerStarted = true;
    QObject::connect(&m_socketTimer, &QTimer::timeout, this, &SessionState::SocketTimerExpired,
                     Qt::UniqueConnection);
    m_socketTimer.setSingleShot(true);
    m_socketTimer.start(kSocketTimerMs);
}

void SessionState::SocketTimerStop()
{
    m_socketTimer.stop();
    m_socketTimerStarted = false;
}

// ---- event slots: forwarded to the machine

void SessionState::Success()
{
    m_machine->Success();
}

void SessionState::Failure(int delayMs)
{
    m_machine->Failure(delayMs);
}

void SessionState::Failure()
{
    m_machine->Failure(0);
}

void SessionState::Cancel(SessionMessageType msgType, QString strData, int intData)
{
    m_machine->Cancel(msgType, strData, intData);
}

void SessionState::Cancel(SessionMessageType msgType, QString strData)
{
    m_machine->Cancel(msgType, strData, 0);
}

void SessionState::Cancel(SessionMessageType msgType)
{
    m_machine->Cancel(msgType, QString(), 0);
}

void SessionState::Cancel()
{
    m_machine->Cancel(eNoMessage, QString(), 0);
}

// ---- connection operations

void SessionState::ConnectToHost()
{
    const SessionStateView& s = view();
    // A step parked by an earlier attempt would take the new connection's
    // bytes, and the new attempt's sequence would never start.
    m_machine->stateJumper()->clear();
    s.record.connectionState = SessionConnectionRecord::InitializingRemoteConnection;
    s.reports.ReportRdpState(QStringLiteral("Connecting"));
    useSocketConnectedSignal(kSocketConnectedSlot, kSocketFailureSlot);
    if (const std::shared_ptr<ISessionSurface> surface = s.surfaces.surface) {
        surface->rfx_started(false);
        surface->nsc_used(false);
    }
    s.reports.setTitle();
    if (SocketWrapper* main = s.hostConnection.mainSocket())
        main->connect_to_host();
}

void SessionState::NotifySocketConnected()
{
    qDebug().noquote() << "Socket connected at state" << objectName();
    view().record.connectionState = SessionConnectionRecord::ConfiguringRemoteSession;
    unuseSocketConnectedSignal();
    useSocketSignal(kDisconnectedSignal, kSocketDisconnectedSlot);
    // The connection sequence gets the attempt's time again: a host that
    // goes silent in it, or never completes a PDU, ends the attempt as a
    // failed connect instead of holding the session for ever.
    SocketTimerStart();
}

void SessionState::RenewSession(bool keepHostPort)
{
    view().renewContext(keepHostPort);
}

void SessionState::SocketConnected()
{
    NotifySocketConnected();
    try {
        const std::shared_ptr<rdpContext> context = view().context;
        if (!context)
            return;
        StartRdp(context);
        // A browser that speaks RDP itself is connected once the socket is.
        if (context->rdp() && context->rdp()->passThrough)
            view().reports.mark_connected();
        // The host's answer to the first PDU is waited for a bounded time.
        view().hostConnection.watchHost();
    } catch (const std::exception& e) {
        qWarning().noquote() << "SocketConnected:" << e.what();
    }
}

bool SessionState::deferWhileCoreRuns(void (SessionState::*slot)())
{
    // A send of the core's own found the connection gone and the socket
    // reports it at once. What the state does about it may replace the
    // context, whose code is still running further up (a channel answering
    // a PDU, for one), so it waits for the end of that turn.
    if (!view().hostConnection.coreBusy())
        return false;
    QTimer::singleShot(0, this, [this, slot] {
        if (m_machine->currentState() == this)
            (this->*slot)();
    });
    return true;
}

void SessionState::SocketFailure()
{
    if (deferWhileCoreRuns(&SessionState::SocketFailure))
        return;
    qDebug().noquote() << "Socket connection failure at state" << objectName();
    // Our own close of the attempt is no drop by the host.
    if (SocketWrapper* main = view().hostConnection.mainSocket())
        main->abortConnection();
    unuseSocketSignal(kDisconnectedSignal);
    // The attempt is over: nothing of its sequence goes on.
    m_machine->stateJumper()->clear();
    SocketFailureImpl();
}

void SessionState::SocketDisconnected()
{
    if (deferWhileCoreRuns(&SessionState::SocketDisconnected))
        return;
    // A host that closes or resets mid-way is worth a line at the default
    // level; each attempt of a reconnection is not, nor the close that
    // follows the host's own reported end.
    const SessionStateView& s = view();
    QString detail;
    if (SocketWrapper* main = s.hostConnection.mainSocket())
        detail = main->tcpSocket().errorString();
    const QString step = s.hostConnection.hostStep();
    const QString text = QStringLiteral("Socket disconnected at state %1%2: %3")
                             .arg(objectName(), step.isEmpty() ? QString() : QStringLiteral(" (at the %1)").arg(step),
                                  detail);
    const SessionMessageType stored = m_machine->storedType();
    if (isReconnecting() || stored == eClosedByRdpProtocol || stored == eClosedByUser)
        qDebug().noquote() << text;
    else
        qWarning().noquote() << text;
    SocketDisconnectedImpl();
}

QString SessionState::hostLeftDetails() const
{
    const SessionStateView& s = view();
    const QString step = s.hostConnection.hostStep();
    SocketWrapper* const main = s.hostConnection.mainSocket();
    const QAbstractSocket* socket = main ? &main->tcpSocket() : nullptr;
    const QAbstractSocket::SocketError error = socket ? socket->error() : QAbstractSocket::UnknownSocketError;
    QString details = error == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("The host closed the connection")
                                                                      : QStringLiteral("The connection to the host ended");
    if (!step.isEmpty())
        details += QStringLiteral(" at the %1").arg(step);
    const std::shared_ptr<rdpContext> context = s.context;
    const std::shared_ptr<rdpTransport> transport =
        context && context->rdp() ? context->rdp()->transport() : nullptr;
    if (const size_t begun = transport ? transport->pendingBytes() : 0)
        details += QStringLiteral(", %1 bytes into a PDU").arg(begun);
    // Our own end of the connection (an abort) has no error of the socket's.
    const QString how = socket && error != QAbstractSocket::UnknownSocketError ? socket->errorString() : QString();
    details += how.isEmpty() ? QStringLiteral(".") : QStringLiteral(" (%1).").arg(how);
    return details;
}

void SessionState::SocketClear()
{
    const SessionStateView& s = view();
    m_machine->stateJumper()->clear();
    if (SocketWrapper* main = s.hostConnection.mainSocket())
        main->ClearBuffers();
    s.hostConnection.disconnectAllSockets();
    // The connection is dropped here, so nothing is waited for; its end is
    // ours, no drop by the host: no state hears of it and the browser
    // session stays open.
    if (SocketWrapper* main = s.hostConnection.mainSocket()) {
        if (main->socketOpen()) {
            qDebug("Waiting for socket to be ready...");
            main->abortConnection();
        }
    }
}

void SessionState::SocketTimerExpired()
{
    if (!m_socketTimerStarted)
        return;
    m_socketTimerStarted = false;
    qDebug().noquote() << "Socket timer expired at state" << objectName();
    SocketFailure();
}

void SessionState::SocketFailureImpl()
{
    m_machine->Failure(0);
}

void SessionState::SocketDisconnectedImpl()
{
    // The host closed the attempt: nothing of its sequence goes on.
    m_machine->stateJumper()->clear();
    m_machine->Failure(0);
}

void SessionState::HeartbeatLost()
{
    // Where a failure has no transition it is ignored, and so is the
    // reason: nothing would show it.
    if (!m_machine->transitionTarget(this, SessionStateMachine::kFailureEvent))
        return;
    qWarning().noquote() << "Browser heartbeat missing at state" << objectName();
    m_machine->SetStateMessage(eHeartbeat, QString(), 0);
    m_machine->Failure(0);
}
