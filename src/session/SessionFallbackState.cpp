/*
 * Retries the connection with ImageQuality set to 0: entry changes the setting, renews the session
 * and then connects to the host. Leaving on the success event stores eFallbackSucceeded, while a
 * socket failure cancels the session with eFallbackFailed.
 */
#include "session/SessionFallbackState.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/SocketWrapper.h"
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

SessionFallbackState::SessionFallbackState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Fallback"))
{
}

void SessionFallbackState::onEntryImpl(const ControlledEvent*)
{
    const SessionStateView& s = view();
    if (const std::shared_ptr<rdpSettings> settings = s.settings())
        settings->ImageQuality = 0;
    RenewSession(true);
    // The renewal may have moved the machine to another state, and a state that is no longer
    // current must not connect.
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
