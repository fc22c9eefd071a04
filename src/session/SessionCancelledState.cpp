#include "session/SessionCancelledState.h"

#include "rdp/core/Context.h"
#include "rdp/core/Rdp.h"
#include "rdp/core/Transport.h"
#include "session/SocketWrapper.h"
#include "session/SessionConnectionRecord.h"
#include "session/SessionHostConnection.h"
#include "session/SessionStateView.h"
#include "session/SessionWindow.h"
#include "session/SessionStateMachine.h"
#include "gateway/session/IBrowserLink.h"
#include "gateway/websocket/PortavoStatus.h"
#include "settings/ClientOptionEffects.h"
#include "settings/RdpConfiguration.h"
#include "rdp/settings/Settings.h"
#include "shell/Log.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>

#include <exception>

SessionCancelledState::SessionCancelledState(SessionStateMachine* machine)
    : SessionState(machine, QStringLiteral("Cancelled"))
{
}

void SessionCancelledState::onEntryImpl(const ControlledEvent*)
{
    unuseSocketSignal(kDisconnectedSignal);
    unuseSocketConnectedSignal();
    const SessionStateView& s = view();
    // What the host sent is still worked off, unless the cancel came from
    // inside the RDP core's own run over that data.
    if (SocketWrapper* main = s.hostConnection.mainSocket()) {
        if (!s.hostConnection.coreBusy() && !Machine()->dispatchingDeferred())
            main->dataReceived();
    }
    // Whether the browser was shown the session, before the window goes.
    const bool reachedBrowser = s.record.browserReported;
    // What the host drew last (the updates before its ultimatum) reaches
    // the browser before the session's end does.
    if (reachedBrowser) {
        if (const std::shared_ptr<IBrowserLink> browser = s.browser.lock()) {
            if (!browser->isClosed())
                browser->SendAllData();
        }
    }
    SocketClear();
    s.window.ui_destroy_window();
    s.window.ui_deinit();
    Machine()->ShowStateMessage();
    // A session the browser was shown ends there as after a host drop: the
    // protocol's Close (after the text, when the reason has one) and no
    // more passes of the tick, so that a page whose host logged off or
    // ended the connection does not keep a frozen desktop. A browser whose
    // WebSocket has gone is told nothing.
    if (reachedBrowser) {
        if (const std::shared_ptr<IBrowserLink> browser = s.browser.lock()) {
            if (!browser->isEnded())
                browser->Close(QString());
        }
    }
}
