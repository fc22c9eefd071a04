/*
 * Answers the RDP core's session contract by passing each call to the RdpSession it refers to, or
 * to one of its parts: state machine, record, host facts, host connection, reports or window. The
 * adapter holds no state of its own, so whatever the core sets here is read back from the session.
 * The connection's life shows in three calls: post-connect sets up the RemoteApp state and starts
 * the internal channels, disconnect tells the channels, and release frees what the connection
 * held.
 */
#include "session/RdpSessionAdapter.h"

#include "rdp/core/ChannelContract.h"
#include "rdp/core/Context.h"
#include "rdp/core/IRdpGraphicsFactory.h"
#include "rdp/core/Rdp.h"
#include "session/RdpSession.h"
#include "session/SessionStateMachine.h"
#include "session/SocketWrapper.h"

namespace sessionadapters {

StateJumper& RdpSessionAdapter::stateJumper()
{
    // Neither the machine nor its jumper is tested for null, so the core may ask only while both
    // exist.
    return *m_session.stateMachine()->stateJumper();
}

ISessionCanceller& RdpSessionAdapter::canceller()
{
    return *m_session.stateMachine();
}

bool RdpSessionAdapter::closedByRdpProtocol() const
{
    return m_session.closedByRdpProtocol();
}

void RdpSessionAdapter::rdp_error(const QString& text)
{
    m_session.rdp_error(text);
}

void RdpSessionAdapter::Redirect()
{
    m_session.stateMachine()->Redirect();
}

bool RdpSessionAdapter::stateChangePending() const
{
    const SessionStateMachine* machine = m_session.stateMachine();
    // A session without a machine has nothing deferred and answers false.
    return machine && machine->hasDeferredEvents();
}

bool RdpSessionAdapter::reconnectAllowed() const
{
    return m_session.record().ferrow.reconnect;
}

void RdpSessionAdapter::setRdpContext(std::shared_ptr<rdpContext> context)
{
    m_session.setRdpContext(std::move(context));
}

rdpState* RdpSessionAdapter::displayState()
{
    // The address lies inside the session's record: the core changes the state in place and must
    // not keep the pointer beyond the session.
    return &m_session.record().displayState;
}

rdpRedirection* RdpSessionAdapter::redirection()
{
    return &m_session.record().redirection;
}

rdpArcCookie* RdpSessionAdapter::autoReconnectCookie()
{
    return &m_session.record().autoReconnectCookie;
}

void RdpSessionAdapter::reset_R_R()
{
    m_session.record().reset_R_R();
}

int RdpSessionAdapter::seamlessType() const
{
    return m_session.record().seamlessType;
}

void RdpSessionAdapter::setSeamlessType(int type)
{
    m_session.record().seamlessType = type;
}

void RdpSessionAdapter::setServerLacksExtendedClientData(bool lacks)
{
    // The record files this fact under multi-monitor support; it is the same flag, not negated.
    m_session.record().hostLacksMultiMonitor = lacks;
}

QString RdpSessionAdapter::CorvanFerrowClient() const
{
    return m_session.hostFacts().CorvanFerrowClient();
}

QString RdpSessionAdapter::SharedUUID() const
{
    return m_session.hostFacts().SharedUUID();
}

QString RdpSessionAdapter::GetFerrowFolder()
{
    return m_session.hostFacts().GetFerrowFolder();
}


IHostLink* RdpSessionAdapter::hostLink()
{
    SocketWrapper* main = m_session.hostConnection().mainSocket();
    // Null until there is a main socket, so the caller has to test the result.
    return main ? main->hostLink() : nullptr;
}

QString RdpSessionAdapter::tcp_get_address()
{
    return m_session.hostConnection().firstHostAddress();
}

std::shared_ptr<IBrowserSession> RdpSessionAdapter::browserSession()
{
    return m_session.browserSessionAdapter();
}

void RdpSessionAdapter::sendServerSettings()
{
    m_session.reports().sendServerSettings();
}

void RdpSessionAdapter::setTitle()
{
    m_session.reports().setTitle();
}

bool RdpSessionAdapter::can_resize_local_screen()
{
    return m_session.window().can_resize_local_screen();
}

int RdpSessionAdapter::rdpc_client_start(std::shared_ptr<rdpContext> context)
{
    return m_session.hostConnection().rdpc_client_start(std::move(context));
}

void RdpSessionAdapter::PreConnect(rdpContext& context)
{
    m_session.PreConnect(context);
}

void RdpSessionAdapter::mark_connected()
{
    m_session.reports().mark_connected();
}

void RdpSessionAdapter::PostConnectInternalChannels(rdpContext& context)
{
    // The connection's RemoteApp window state first, then the channels.
    const auto& makeRail = m_session.services().channels.makeRail;
    RdpSession::ConnectionRail& rail = m_session.connectionRail();
    // Marks which connection the rail belongs to; ReleaseResources compares this address before it
    // clears anything.
    rail.context = &context;
    SessionRailView view;
    // The callback holds the session weakly: it may be kept in the rail state, which the session
    // itself holds, and a strong pointer there would keep the session alive for good. After the
    // session's end the call does nothing.
    view.enableRemoteDesktopResize = [session = m_session.weakSelf()](bool enable) {
        if (const std::shared_ptr<RdpSession> s = session.lock())
            s->record().remoteResizeEnabled = enable;
    };
    // Assigned in either case, so without a factory or an rdp the state of an earlier connection
    // is replaced by null.
    rail.state = makeRail && context.rdp() ? makeRail(std::move(view), context.rdp()->settings()) : nullptr;
    if (context.channels)
        context.channels->rdpc_channels_post_connect(INIT_EVENT_INTERNAL_CHANNELS);
}

void RdpSessionAdapter::OnDisconnect(rdpContext& context)
{
    if (context.channels)
        context.channels->rdpc_channels_on_disconnect();
}

void RdpSessionAdapter::ReleaseResources(rdpContext& context)
{
    RdpSession::ConnectionRail& rail = m_session.connectionRail();
    // A context released late must not wipe its successor's rail. If B has post-connected,
    // rail.context is &B, and releasing A leaves the rail alone.
    if (rail.context == &context)
        rail = RdpSession::ConnectionRail();
    if (IRdpConnectionGraphics* graphics = context.connectionGraphics())
        graphics->cache_free();
    // The manager is emptied (its plugins told and deleted) but stays with
    // the context, so that what still reaches it finds no channel rather
    // than no manager.
    if (context.channels)
        context.channels->rdpc_channels_free();
    context.rdpei.reset();
}

} // namespace sessionadapters
