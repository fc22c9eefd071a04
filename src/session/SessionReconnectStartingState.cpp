#include "session/SessionReconnectStartingState.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/SocketWrapper.h"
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

SessionReconnectStartingState::SessionReconnectStartingState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("ReconnectStarting"))
{
}

void SessionReconnectStartingState::onEntryImpl(const ControlledEvent*)
{
    SessionStateMachine* machine = Machine();
    // The reason the host gave for the loss, before the attempts clear it.
    machine->noteSessionLost();
    SessionState* retry = machine->transitionTarget(this, SessionStateMachine::kSuccessEvent);
    if (retry)
        retry->PreEntry();
    GotoGrayScale();
    // A cancel raised while the new context was made has left this state;
    // a success now would restart the cancelled session.
    if (machine->currentState() == this)
        machine->Success();
}
