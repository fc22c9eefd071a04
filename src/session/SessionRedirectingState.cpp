/*
 * Moves a session to the host a redirect named, or connects it anew for a resize. Entry clears the
 * old connection's buffers, renews the session and connects with automatic logon; exit settles the
 * redirect count, or clears the buffers again when the connection did not succeed. The count
 * outlives a single entry, which is how a chain of redirects is bounded.
 */
#include "session/SessionRedirectingState.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/SocketWrapper.h"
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

namespace {

// A port of 0 or below becomes the default one, so the text names a usable port even when the
// settings hold none.
QString targetText(const rdpSettings* settings)
{
    if (!settings)
        return QStringLiteral("(none)");
    const int port =
        settings->ServerPort > 0 ? settings->ServerPort : int(SessionConnectionRecord::sm_default_rdp_port);
    return settings->ServerHostname + QLatin1Char(':') + QString::number(port);
}

} // namespace

SessionRedirectingState::SessionRedirectingState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Redirecting"))
{
}

void SessionRedirectingState::onEntryImpl(const ControlledEvent* event)
{
    const SessionStateView& s = view();
    unuseSocketSignal(kDisconnectedSignal);
    // Nothing of the old connection may be read by the new one.
    if (SocketWrapper* main = s.hostConnection.mainSocket())
        main->ClearBuffers();
    const std::shared_ptr<rdpSettings> old = s.settings();
    if (old)
        old->AutoLogonEnabled = true;
    const bool resize = event && event->type == SessionStateMachine::kResizeEvent;
    // The resize test comes first, so a resize leaves the count alone. With the limit of 5, the
    // fifth redirect in a row still goes on; the sixth makes the count 6 and is refused before
    // anything is renewed or dialled.
    if (!resize && ++m_redirectsInARow > kMaxRedirectsInARow) {
        qWarning().noquote() << QStringLiteral("Redirect to %1 refused: the session was redirected %2 times in a row")
                                    .arg(targetText(old.get()))
                                    .arg(kMaxRedirectsInARow);
        m_redirectsInARow = 0;
        Machine()->Cancel(eConnectFailed,
                          QStringLiteral("The host redirected the session %1 times in a row.").arg(kMaxRedirectsInARow),
                          0);
        return;
    }
    if (resize) {
        if (const std::shared_ptr<ISessionSurface> surface = s.surfaces.surface)
            surface->initFrameDetection(false, -1);
    }
    // The core has already written the redirection's target into the
    // settings; where the session came from is the connection it leaves.
    QString from = targetText(old.get());
    if (SocketWrapper* main = s.hostConnection.mainSocket()) {
        const QTcpSocket& socket = main->tcpSocket();
        if (socket.state() == QAbstractSocket::ConnectedState) {
            const QString name = socket.peerName().isEmpty() ? socket.peerAddress().toString() : socket.peerName();
            from = name + QLatin1Char(':') + QString::number(socket.peerPort());
        }
    }
    RenewSession(true);
    // Renewing can itself leave this state; going on would then dial on behalf of a state that is
    // no longer current.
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
    // Success ends the chain, so the next redirect counts from 1. The early return also spares the
    // buffers, which now serve the running connection.
    if (event && event->type == SessionStateMachine::kSuccessEvent) {
        m_redirectsInARow = 0;
        return;
    }
    if (event && event->type == SessionStateMachine::kFailureEvent)
        Machine()->SetStateMessage(eConnectFailed, QString(), 0);
    if (SocketWrapper* main = view().hostConnection.mainSocket())
        main->ClearBuffers();
}

void SessionRedirectingState::SocketFailureImpl()
{
    // The cause is passed along here because onExitImpl supplies it only for a failure event.
    Machine()->Cancel(eConnectFailed, QString(), 0);
}
