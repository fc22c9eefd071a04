#include "session/SessionReconnectRetryState.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/SocketWrapper.h"
#include "session/SessionHeartbeat.h"
#include "session/SessionHostFacts.h"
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

SessionReconnectRetryState::SessionReconnectRetryState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("ReconnectRetry")), m_retryTimer(this)
{
    m_retryTimer.setSingleShot(true);
    QObject::connect(&m_retryTimer, &QTimer::timeout, this, &SessionReconnectRetryState::RetryDue);
}

void SessionReconnectRetryState::PreEntry()
{
    m_attempts = 0;
    // A reconnect for a silent browser counts its window from when the
    // silence was noticed, also when the host drops in that silence.
    const SessionHeartbeat& heartbeat = view().heartbeat;
    m_startMs = heartbeat.silenceRunning() ? heartbeat.silenceSinceMs() : view().monotonicMs();
    RenewSession(true);
}

void SessionReconnectRetryState::onEntryImpl(const ControlledEvent* event)
{
    const bool failedAttempt = event && event->type == SessionStateMachine::kFailureEvent;
    // The cause of the attempt that failed is the one the end tells, should
    // the reconnect end without a session.
    if (failedAttempt)
        Machine()->noteSessionLost();
    Machine()->ClearStateMessage();
    // A failed attempt is followed by the next one only after the failure's
    // delay, so a host that refuses is not dialled in a tight loop.
    if (failedAttempt) {
        const int delay = event->delayMs > 0 ? event->delayMs : kRetryDelayMs;
        m_retryDueMs = view().monotonicMs() + delay;
        m_retryTimer.start(delay);
        return;
    }
    m_retryDueMs = view().monotonicMs();
    RetryDue();
}

void SessionReconnectRetryState::onExitImpl(const ControlledEvent* event)
{
    m_retryTimer.stop();
    // An attempt that failed with no reason of its own (its connect
    // refused, a failed start, the host closing) is a failed connect, as
    // in the Connecting state: that is the cause its entry keeps.
    if (event && event->type == SessionStateMachine::kFailureEvent)
        Machine()->SetStateMessage(eConnectFailed, QString(), 0);
}

void SessionReconnectRetryState::RetryDue()
{
    m_retryTimer.stop();
    SessionStateMachine* machine = Machine();
    if (machine->currentState() != this)
        return;
    const qint64 elapsed = view().monotonicMs() - m_startMs;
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
    const QString client = view().hostFacts.CorvanFerrowClient();
    const QString details = QStringLiteral("%3 has been unable to reconnect for %4 %5.\n")
                                .arg(client, QString::number(5), QStringLiteral("minutes"));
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
    // attempt like a refused one, whose cause says where and how, as the
    // Connecting state words it (unless the host gave a reason first).
    Machine()->SetStateMessage(eConnectFailed, hostLeftDetails(), 0);
    Machine()->stateJumper()->clear();
    Machine()->Failure(kRetryDelayMs);
}
