/*
 * Wipes what an earlier run left in the session, then starts the configuration and turns the
 * result into an event: success leads on to connecting, anything else to a cancel. A missing
 * configuration counts as a failed start.
 */
#include "session/SessionStartingState.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/SocketWrapper.h"
#include "session/SessionConnectionRecord.h"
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

SessionStartingState::SessionStartingState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Starting"))
{
}

void SessionStartingState::Reset()
{
    const SessionStateView& s = view();
    s.record.init_all_globals();
    s.destroyContext();
    s.record.reset_R_R();
}

void SessionStartingState::onEntryImpl(const ControlledEvent*)
{
    SessionStateMachine* machine = Machine();
    // Has to come before start(): it clears the stored reason and resets every state, this one
    // included, so run later it would erase a reason that start() had stored.
    machine->Reset();
    const std::shared_ptr<RdpConfiguration> configuration = machine->configuration();
    // A start that already cancelled with its own reason has moved the
    // machine to Cancelled; the cancel below is then ignored there.
    if (configuration && configuration->start())
        machine->Success();
    else
        machine->Cancel(eClosedByUser, QString(), 0);
}
