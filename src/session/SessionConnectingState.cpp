#include "session/SessionConnectingState.h"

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

SessionConnectingState::SessionConnectingState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Connecting"))
{
}

void SessionConnectingState::Reset()
{
    view().record.connectionState = SessionConnectionRecord::InitializingRemoteConnection;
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
    const SessionStateView& s = view();
    const std::shared_ptr<rdpSettings> settings = s.settings();
    if (!settings) {
        Machine()->Cancel(eConnectFailed, QString(), 0);
        return;
    }
    if (s.record.is_wardlink_gw_mode() && !settings->WardlinkGatewayHostnames.isEmpty()) {
        // Each further gateway is tried once, in the list's order.
        settings->GatewayHostname = settings->WardlinkGatewayHostnames.takeFirst();
        unsigned port = settings->GatewayPort;
        parse_server_and_port(settings->GatewayHostname, port, SessionConnectionRecord::sm_default_cwl_port);
        settings->GatewayPort = port;
        s.record.setWardlinkMode();
        ConnectToHost();
        return;
    }
    Machine()->Cancel(eConnectFailed, QString(), 0);
}

void SessionConnectingState::SocketDisconnectedImpl()
{
    // The host left in the middle of the sequence: the user's text says
    // where and how, below the connect text (unless the host reported a
    // reason of its own before it left, which stays first).
    Machine()->SetStateMessage(eConnectFailed, hostLeftDetails(), 0);
    SessionState::SocketDisconnectedImpl();
}
