#include "session/SessionStates.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/RdpSession.h"
#include "session/SessionStateMachine.h"
#include "settings/RdpConfiguration.h"
#include "shell/Log.h"

#include <QDebug>

#include <exception>

namespace {

const char kConnectedSignal[] = "2connected()";
const char kErrorSignal[] = "2error(QAbstractSocket::SocketError)";
const char kDisconnectedSignal[] = "2disconnected()";
const char kSocketDisconnectedSlot[] = "1SocketDisconnected()";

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
    session().setConnectionState(RdpSession::InitializingRemoteConnection);
}

void SessionState::NotifySocketConnected()
{
    qDebug().noquote() << "Socket connected at state" << objectName();
    session().setConnectionState(RdpSession::ConfiguringRemoteSession);
    unuseSocketConnectedSignal();
    useSocketSignal(kDisconnectedSignal, kSocketDisconnectedSlot);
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
    } catch (const std::exception& e) {
        qWarning().noquote() << "SocketConnected:" << e.what();
    }
}

void SessionState::SocketFailure()
{
    qDebug().noquote() << "Socket connection failure at state" << objectName();
    unuseSocketSignal(kDisconnectedSignal);
    SocketFailureImpl();
}

void SessionState::SocketDisconnected()
{
    qDebug().noquote() << "Socket disconnected at state" << objectName();
    SocketDisconnectedImpl();
}

void SessionState::SocketClear() {}

void SessionState::SocketFailureImpl()
{
    m_machine->Failure(0);
}

void SessionState::SocketDisconnectedImpl()
{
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

SessionConnectedState::SessionConnectedState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Connected"))
{
}

SessionReconnectStartingState::SessionReconnectStartingState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("ReconnectStarting"))
{
}

SessionReconnectRetryState::SessionReconnectRetryState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("ReconnectRetry"))
{
}

SessionRedirectingState::SessionRedirectingState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Redirecting"))
{
}

SessionFallbackState::SessionFallbackState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Fallback"))
{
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
    s.ui_destroy_window();
    s.ui_deinit();
    Machine()->ShowStateMessage();
}
