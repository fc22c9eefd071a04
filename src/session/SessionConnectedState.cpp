#include "session/SessionConnectedState.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/SocketWrapper.h"
#include "session/SessionBrowserReports.h"
#include "session/SessionConnectionRecord.h"
#include "session/SessionHeartbeat.h"
#include "session/SessionHostConnection.h"
#include "session/SessionStateView.h"
#include "session/SessionWindow.h"
#include "session/SessionReconnectRetryState.h"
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

SessionConnectedState::SessionConnectedState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Connected"))
{
}

void SessionConnectedState::onEntryImpl(const ControlledEvent*)
{
    useSocketSignal(kDisconnectedSignal, kSocketDisconnectedSlot);
    PortavoStatus::IncreaseActiveSessionCount();
    // A reconnect or redirect that reached a host again: the browser is
    // drawn again, whatever ended the connection before.
    view().reports.ReopenBrowserSession(view().window.takePictureLost());
}

void SessionConnectedState::onExitImpl(const ControlledEvent* event)
{
    unuseSocketSignal(kDisconnectedSignal);
    PortavoStatus::DecreaseActiveSessionCount();
    // Pointer, synchronize and touch input must not reach the next context
    // during its connection sequence. (The cancelled state still works off
    // what the host sent first, then takes the report back itself.)
    if (event && event->type != SessionStateMachine::kCancelEvent)
        view().record.browserReported = false;
}

void SessionConnectedState::HeartbeatLost()
{
    const SessionStateView& s = view();
    SessionHeartbeat& heartbeat = s.heartbeat;
    const qint64 now = s.monotonicMs();
    if (!heartbeat.silenceRunning()) {
        // Like a dropped host connection: the reconnect starts, with no
        // reason stored, since the session goes on.
        qWarning().noquote() << "Browser heartbeat missing at state" << objectName() << ": reconnecting";
        heartbeat.silenceBegan(now);
        Machine()->Failure(0);
        return;
    }
    // The reconnect for this silence reached the host again and the browser
    // is still silent. The host connection stays as it is; once the
    // reconnect's window has passed since the silence was noticed, the
    // browser is lost and the session ends with that reason.
    const qint64 silent = now - heartbeat.silenceSinceMs();
    if (silent <= SessionReconnectRetryState::kReconnectWindowMs)
        return;
    qWarning().noquote() << QStringLiteral("Browser heartbeat missing for %1 ms after the reconnect: the session ends")
                                .arg(silent);
    Machine()->Cancel(eHeartbeat, QString(), 0);
}

void SessionConnectedState::SocketDisconnectedImpl()
{
    const SessionStateView& s = view();
    // What the host sent before it closed was worked off before the close
    // reached the state (the host socket drains its bytes first): the
    // host's own reason for closing, if it gave one, decides below.
    SessionStateMachine* machine = Machine();
    unuseSocketConnectedSignal();
    s.hostConnection.disconnectAllSockets();
    s.record.browserReported = false;
    const SessionMessageType stored = machine->storedType();
    if (stored != eClosedByUser && stored != eClosedByRdpProtocol && s.record.ferrow.reconnect)
        machine->Failure(0);
    else
        machine->Cancel(eClosedByWebSocket, QString(), 0);
}

void SessionConnectedState::timerEvent(QTimerEvent*)
{
    Machine()->Cancel(eSessionExpired, QString(), 0);
}
