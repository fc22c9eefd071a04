#include "session/SessionStates.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/HostConnection.h"
#include "session/RdpSession.h"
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

namespace {

const char kConnectedSignal[] = "2connected()";
const char kErrorSignal[] = "2error(QAbstractSocket::SocketError)";
const char kDisconnectedSignal[] = "2disconnected()";
const char kSocketDisconnectedSlot[] = "1SocketDisconnected()";
const char kSocketConnectedSlot[] = "1SocketConnected()";
const char kSocketFailureSlot[] = "1SocketFailure()";

} // namespace

SessionState::SessionState(SessionStateMachine* machine, const QString& name)
    : m_machine(machine), m_socketTimer(this)
{
    setObjectName(name);
}

SessionState::~SessionState()
{
    SocketTimerStop();
}

RdpSession& SessionState::session() const
{
    return *m_machine->session();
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
    if (QObject* socket = session().hostSocket())
        QObject::disconnect(socket, signal, nullptr, nullptr);
}

void SessionState::useSocketSignal(const char* signal, const char* slot)
{
    unuseSocketSignal(signal);
    if (QObject* socket = session().hostSocket())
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
    RdpSession& s = session();
    // A step parked by an earlier attempt would take the new connection's
    // bytes, and the new attempt's sequence would never start.
    m_machine->stateJumper()->clear();
    s.setConnectionState(RdpSession::InitializingRemoteConnection);
    s.ReportRdpState(QStringLiteral("Connecting"));
    useSocketConnectedSignal(kSocketConnectedSlot, kSocketFailureSlot);
    if (const std::shared_ptr<SessionSurface> surface = s.surface()) {
        surface->rfx_started(false);
        surface->nsc_used(false);
    }
    s.initMainWindow();
    if (SocketWrapper* main = s.mainSocket())
        main->connect_to_host();
}

void SessionState::NotifySocketConnected()
{
    qDebug().noquote() << "Socket connected at state" << objectName();
    session().setConnectionState(RdpSession::ConfiguringRemoteSession);
    unuseSocketConnectedSignal();
    useSocketSignal(kDisconnectedSignal, kSocketDisconnectedSlot);
    // The connection sequence gets the attempt's time again: a host that
    // goes silent in it, or never completes a PDU, ends the attempt as a
    // failed connect instead of holding the session for ever.
    SocketTimerStart();
}

void SessionState::RenewSession(bool keepHostPort)
{
    session().RenewContext(keepHostPort);
}

void SessionState::SocketConnected()
{
    NotifySocketConnected();
    try {
        const std::shared_ptr<rdpContext> context = session().context();
        if (!context)
            return;
        StartRdp(context);
        // A browser that speaks RDP itself is connected once the socket is.
        if (context->rdp() && context->rdp()->passThrough)
            session().mark_connected();
        // The host's answer to the first PDU is waited for a bounded time.
        session().watchHost();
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
    if (!session().coreBusy())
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
    if (SocketWrapper* main = session().mainSocket())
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
    RdpSession& s = session();
    QString detail;
    if (SocketWrapper* main = s.mainSocket())
        detail = main->tcpSocket().errorString();
    const QString step = s.hostStep();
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

void SessionState::SocketClear()
{
    RdpSession& s = session();
    m_machine->stateJumper()->clear();
    if (SocketWrapper* main = s.mainSocket())
        main->ClearBuffers();
    s.disconnectAllSockets();
    // The connection is dropped here, so nothing is waited for; its end is
    // ours, no drop by the host: no state hears of it and the browser
    // session stays open.
    if (SocketWrapper* main = s.mainSocket()) {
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

// ---- the states

SessionStartingState::SessionStartingState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Starting"))
{
}

void SessionStartingState::Reset()
{
    RdpSession& s = session();
    s.init_all_globals();
    s.DestroyContext();
    s.reset_R_R();
}

void SessionStartingState::onEntryImpl(const ControlledEvent*)
{
    SessionStateMachine* machine = Machine();
    machine->Reset();
    const std::shared_ptr<RdpConfiguration> configuration = machine->configuration();
    // A start that already cancelled with its own reason has moved the
    // machine to Cancelled; the cancel below is then ignored there.
    if (configuration && configuration->start())
        machine->Success();
    else
        machine->Cancel(eClosedByUser, QString(), 0);
}

SessionConnectingState::SessionConnectingState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Connecting"))
{
}

void SessionConnectingState::Reset()
{
    session().setConnectionState(RdpSession::InitializingRemoteConnection);
}

void SessionConnectingState::onEntryImpl(const ControlledEvent*)
{
    ConnectToHost();
}

void SessionConnectingState::onExitImpl(const ControlledEvent* event)
{
    // A connection that ends before its sequence completed, with no reason
    // of its own (a failed start, the host closing), is a failed connect.
    if (event && event->type == SessionStateMachine::kFailureEvent)
        Machine()->SetStateMessage(eConnectFailed, QString(), 0);
}

void SessionConnectingState::SocketFailureImpl()
{
    RdpSession& s = session();
    const std::shared_ptr<rdpSettings> settings = s.settings();
    if (!settings) {
        Machine()->Cancel(eConnectFailed, QString(), 0);
        return;
    }
    if (s.is_wardlink_gw_mode() && !settings->WardlinkGatewayHostnames.isEmpty()) {
        // Each further gateway is tried once, in the list's order.
        settings->GatewayHostname = settings->WardlinkGatewayHostnames.takeFirst();
        unsigned port = settings->GatewayPort;
        parse_server_and_port(settings->GatewayHostname, port, RdpSession::sm_default_cwl_port);
        settings->GatewayPort = port;
        s.setWardlinkMode();
        ConnectToHost();
        return;
    }
    Machine()->Cancel(eConnectFailed, QString(), 0);
}

SessionConnectedState::SessionConnectedState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Connected"))
{
}

void SessionConnectedState::onEntryImpl(const ControlledEvent*)
{
    useSocketSignal(kDisconnectedSignal, kSocketDisconnectedSlot);
    PortavoStatus::IncreaseActiveSessionCount();
    // A reconnect that reached the host again after a drop.
    session().ReopenBrowserSession();
}

void SessionConnectedState::onExitImpl(const ControlledEvent* event)
{
    unuseSocketSignal(kDisconnectedSignal);
    PortavoStatus::DecreaseActiveSessionCount();
    // Pointer, synchronize and touch input must not reach the next context
    // during its connection sequence. (The cancelled state still works off
    // what the host sent first, then takes the report back itself.)
    if (event && event->type != SessionStateMachine::kCancelEvent)
        session().setBrowserReported(false);
}

void SessionConnectedState::HeartbeatLost()
{
    // Like a dropped host connection: the reconnect starts, with no reason
    // stored, since the session goes on.
    qWarning().noquote() << "Browser heartbeat missing at state" << objectName() << ": reconnecting";
    Machine()->Failure(0);
}

void SessionConnectedState::SocketDisconnectedImpl()
{
    RdpSession& s = session();
    // What the host sent before it closed is still worked off; that may be
    // the host's own reason for closing, which then decides below.
    if (SocketWrapper* main = s.mainSocket()) {
        if (!s.coreBusy())
            main->dataReceived();
    }
    SessionStateMachine* machine = Machine();
    if (machine->currentState() != this)
        return;
    unuseSocketConnectedSignal();
    s.disconnectAllSockets();
    s.setBrowserReported(false);
    const SessionMessageType stored = machine->storedType();
    if (stored != eClosedByUser && stored != eClosedByRdpProtocol && s.ferrowSettings().reconnect)
        machine->Failure(0);
    else
        machine->Cancel(eClosedByWebSocket, QString(), 0);
}

void SessionConnectedState::timerEvent(QTimerEvent*)
{
    Machine()->Cancel(eSessionExpired, QString(), 0);
}

SessionReconnectStartingState::SessionReconnectStartingState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("ReconnectStarting"))
{
}

void SessionReconnectStartingState::onEntryImpl(const ControlledEvent*)
{
    SessionStateMachine* machine = Machine();
    SessionState* retry = machine->transitionTarget(this, SessionStateMachine::kSuccessEvent);
    if (retry)
        retry->PreEntry();
    GotoGrayScale();
    // A cancel raised while the new context was made has left this state;
    // a success now would restart the cancelled session.
    if (machine->currentState() == this)
        machine->Success();
}

SessionReconnectRetryState::SessionReconnectRetryState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("ReconnectRetry")), m_retryTimer(this)
{
    m_retryTimer.setSingleShot(true);
    QObject::connect(&m_retryTimer, &QTimer::timeout, this, &SessionReconnectRetryState::RetryDue);
}

void SessionReconnectRetryState::PreEntry()
{
    m_attempts = 0;
    m_startMs = session().monotonicMs();
    RenewSession(true);
}

void SessionReconnectRetryState::onEntryImpl(const ControlledEvent* event)
{
    Machine()->ClearStateMessage();
    // A failed attempt is followed by the next one only after the failure's
    // delay, so a host that refuses is not dialled in a tight loop.
    if (event && event->type == SessionStateMachine::kFailureEvent) {
        const int delay = event->delayMs > 0 ? event->delayMs : kRetryDelayMs;
        m_retryDueMs = session().monotonicMs() + delay;
        m_retryTimer.start(delay);
        return;
    }
    m_retryDueMs = session().monotonicMs();
    RetryDue();
}

void SessionReconnectRetryState::onExitImpl(const ControlledEvent*)
{
    m_retryTimer.stop();
}

void SessionReconnectRetryState::RetryDue()
{
    m_retryTimer.stop();
    SessionStateMachine* machine = Machine();
    if (machine->currentState() != this)
        return;
    const qint64 elapsed = session().monotonicMs() - m_startMs;
    if (elapsed < kReconnectWindowMs + 1) {
        ++m_attempts;
        qDebug().noquote() << QStringLiteral("Trying to connect %1").arg(m_attempts);
        SocketClear();
        // A context runs one connection sequence: the attempt before this
        // one may have gone part of the way (MCS joins, keys, licensing),
        // so a further attempt starts on a new context.
        if (m_attempts > 1) {
            RenewSession(true);
            if (machine->currentState() != this)
                return;
        }
        ConnectToHost();
        return;
    }
    const QString details = QStringLiteral("%3 has been unable to reconnect for %4 %5.\n")
                                .arg(session().CorvanFerrowClient(), QString::number(5), QStringLiteral("minutes"));
    machine->Cancel(eReconnectFailed, details, 0);
}

void SessionReconnectRetryState::SocketFailureImpl()
{
    Machine()->Failure(kRetryDelayMs);
}

void SessionReconnectRetryState::HeartbeatLost()
{
    qDebug().noquote() << "Browser heartbeat missing while reconnecting: attempt" << m_attempts << "goes on";
}

void SessionReconnectRetryState::SocketDisconnectedImpl()
{
    // The host closed an attempt during its connection sequence: a failed
    // attempt like a refused one.
    Machine()->stateJumper()->clear();
    Machine()->Failure(kRetryDelayMs);
}

namespace {

QString targetText(const rdpSettings* settings)
{
    if (!settings)
        return QStringLiteral("(none)");
    const int port = settings->ServerPort > 0 ? settings->ServerPort : int(RdpSession::sm_default_rdp_port);
    return settings->ServerHostname + QLatin1Char(':') + QString::number(port);
}

} // namespace

SessionRedirectingState::SessionRedirectingState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Redirecting"))
{
}

void SessionRedirectingState::onEntryImpl(const ControlledEvent* event)
{
    RdpSession& s = session();
    unuseSocketSignal(kDisconnectedSignal);
    // Nothing of the old connection may be read by the new one.
    if (SocketWrapper* main = s.mainSocket())
        main->ClearBuffers();
    const std::shared_ptr<rdpSettings> old = s.settings();
    if (old)
        old->AutoLogonEnabled = true;
    const bool resize = event && event->type == SessionStateMachine::kResizeEvent;
    if (resize) {
        if (const std::shared_ptr<SessionSurface> surface = s.surface())
            surface->initFrameDetection(false, -1);
    }
    // The core has already written the redirection's target into the
    // settings; where the session came from is the connection it leaves.
    QString from = targetText(old.get());
    if (SocketWrapper* main = s.mainSocket()) {
        const QTcpSocket& socket = main->tcpSocket();
        if (socket.state() == QAbstractSocket::ConnectedState) {
            const QString name = socket.peerName().isEmpty() ? socket.peerAddress().toString() : socket.peerName();
            from = name + QLatin1Char(':') + QString::number(socket.peerPort());
        }
    }
    RenewSession(true);
    if (Machine()->currentState() != this)
        return;
    // The new connection logs on with the credentials it carried over.
    if (const std::shared_ptr<rdpSettings> renewed = s.settings())
        renewed->AutoLogonEnabled = true;
    // Every redirect the host asks for is logged with both ends, never with
    // the credentials it carries.
    if (!resize)
        qInfo().noquote() << QStringLiteral("Redirecting session from %1 to %2").arg(from, targetText(s.settings().get()));
    ConnectToHost();
}

void SessionRedirectingState::onExitImpl(const ControlledEvent* event)
{
    if (event && event->type == SessionStateMachine::kSuccessEvent)
        return;
    if (event && event->type == SessionStateMachine::kFailureEvent)
        Machine()->SetStateMessage(eConnectFailed, QString(), 0);
    if (SocketWrapper* main = session().mainSocket())
        main->ClearBuffers();
}

void SessionRedirectingState::SocketFailureImpl()
{
    Machine()->Cancel(eConnectFailed, QString(), 0);
}

SessionFallbackState::SessionFallbackState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Fallback"))
{
}

void SessionFallbackState::onEntryImpl(const ControlledEvent*)
{
    RdpSession& s = session();
    if (const std::shared_ptr<rdpSettings> settings = s.settings())
        settings->ImageQuality = 0;
    RenewSession(true);
    if (Machine()->currentState() == this)
        ConnectToHost();
}

void SessionFallbackState::onExitImpl(const ControlledEvent* event)
{
    if (event && event->type == SessionStateMachine::kSuccessEvent)
        Machine()->SetStateMessage(eFallbackSucceeded, QString(), 0);
}

void SessionFallbackState::SocketFailureImpl()
{
    Machine()->Cancel(eFallbackFailed, QString(), 0);
}

SessionCancelledState::SessionCancelledState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Cancelled"))
{
}

void SessionCancelledState::onEntryImpl(const ControlledEvent*)
{
    unuseSocketSignal(kDisconnectedSignal);
    unuseSocketConnectedSignal();
    RdpSession& s = session();
    // What the host sent is still worked off, unless the cancel came from
    // inside the RDP core's own run over that data.
    if (SocketWrapper* main = s.mainSocket()) {
        if (!s.coreBusy() && !Machine()->dispatchingDeferred())
            main->dataReceived();
    }
    SocketClear();
    s.ui_destroy_window();
    s.ui_deinit();
    Machine()->ShowStateMessage();
}
